#include "app/corvelle_app.h"

#include "app/exit_signals.h"
#include "midi/wxMidi.h"
#include "ui/corvelle_frame.h"

wxIMPLEMENT_APP(CorvelleApp);

CorvelleApp::~CorvelleApp() {}

bool CorvelleApp::OnInit() {
    // The base OnInit is not called: the command line means nothing to Corvelle.
    CloseOnExitSignals();
    m_frame = new CorvelleFrame();
    m_frame->Show(true);
    SetTopWindow(m_frame);
    MidiService::Instance();
    return true;
}

int CorvelleApp::OnExit() {
    // The window, its device and the device's polling thread are gone by now.
    delete MidiService::Instance();
    return PromptEventsApp::OnExit();
}
