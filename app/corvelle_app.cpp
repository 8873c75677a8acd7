#include "app/corvelle_app.h"

#include "app/exit_signals.h"
#include "app/single_instance.h"
#ifdef _WIN32
#include "app/sticky_keys.h"
#endif
#include "midi/wxMidi.h"
#ifndef _WIN32
#include "output/win32_input.h"
#endif
#include "ui/corvelle_frame.h"

wxIMPLEMENT_APP(CorvelleApp);

namespace {
// How long the end waits for a device's stream that is still being closed, beyond the window's
// own wait for it.
constexpr int kExitCloseWaitMs = 500;
}  // namespace

CorvelleApp::~CorvelleApp() {}

bool CorvelleApp::OnInit() {
    // The base OnInit is not called: the command line means nothing to Corvelle.
    // First of all, so that a signal at any later moment ends the program in order. Each way out
    // below returns true without a window, and OnRun then ends with status 0.
    ListenForExitSignals();
    if (ExitRequested()) return true;
    // Before the window and MIDI: a second Corvelle of the session only says so and ends.
    if (!ClaimTheSession()) {
        ShowAlreadyRunning();
        return true;
    }
#ifdef _WIN32
    // Orange is left Shift: five in a row must not raise the Sticky Keys prompt over the game.
    // Put back in OnExit, which every orderly end runs, the end of the session included.
    SwitchOffStickyKeysShortcut();
#else
    // Says at once, not at the first note, when there is no X display to send input to.
    OpenInputDisplay();
#endif
    m_frame = new CorvelleFrame();
    m_midiStarted = true;
    if (ExitRequested()) {
        // The signal came while the window was being made, or while its start-up box showed: the
        // window goes without showing, as a closed one does (its device closed first).
        m_frame->Destroy();
        DeletePendingObjects();
        m_frame = nullptr;
        return true;
    }
    m_frame->Show(true);
    SetTopWindow(m_frame);
#ifdef __WXMSW__
    // Asked whether the session may end, Corvelle says yes and plays on, since another program
    // may still cancel the end (the toolkit would close the window here). When the session does
    // end, the toolkit's WM_ENDSESSION handling destroys the window, which closes the device and
    // lets go of what the keytar holds, and runs OnExit, which ends PortMidi, all before the
    // message returns: Windows may end the process as soon as it has.
    Bind(wxEVT_QUERY_END_SESSION, [](wxCloseEvent&) {});
#endif
    MidiService::Instance();
    return true;
}

int CorvelleApp::OnRun() { return m_frame ? PromptEventsApp::OnRun() : 0; }

int CorvelleApp::OnExit() {
    // The window, its device and the device's polling thread are gone by now. PortMidi was started
    // by the window, if one was made.
    if (m_midiStarted) {
        // A gone device can keep the close of its stream waiting for seconds on Windows: the
        // program does not wait for it beyond a moment, and that close ends with the process.
        MidiService* midi = MidiService::Instance();
        if (midi->WaitForCloses(kExitCloseWaitMs)) delete midi;
    }
#ifdef _WIN32
    RestoreStickyKeysShortcut();
#endif
    return PromptEventsApp::OnExit();
}
