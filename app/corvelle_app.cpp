#include "app/corvelle_app.h"

#include <wx/cmdline.h>

#include <cstdio>

#include "app/exit_signals.h"
#include "app/single_instance.h"
#ifdef _WIN32
#include "app/sticky_keys.h"
#endif
#include "midi/wxMidi.h"
#ifndef _WIN32
#include "output/input_linux.h"
#endif
#include "ui/corvelle_frame.h"

wxIMPLEMENT_APP(CorvelleApp);

namespace {
// How long the end waits for a device's stream that is still being closed, beyond the window's
// own wait for it.
constexpr int kExitCloseWaitMs = 500;
}  // namespace

CorvelleApp::~CorvelleApp() {}

void CorvelleApp::OnInitCmdLine(wxCmdLineParser& parser) {
    // Only these: the toolkit's own (--verbose and the like) mean nothing to Corvelle.
    parser.AddSwitch("h", "help", "show this help and end", wxCMD_LINE_OPTION_HELP);
#ifndef _WIN32
    parser.AddOption("", "input",
                     "how keys and clicks reach the game: xtest (through the X server) or uinput "
                     "(a virtual input device); by default chosen by the session",
                     wxCMD_LINE_VAL_STRING);
#endif
    // Words that are not options are passed over, as they always were.
    parser.AddParam("", wxCMD_LINE_VAL_STRING,
                    wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE | wxCMD_LINE_HIDDEN);
    parser.SetLogo("corvelle - play a PC guitar game with a MIDI keytar");
}

bool CorvelleApp::OnCmdLineParsed(wxCmdLineParser& parser) {
#ifndef _WIN32
    wxString input;
    if (parser.Found("input", &input)) {
        if (input != "xtest" && input != "uinput") {
            std::fprintf(stderr, "corvelle: --input must be xtest or uinput, not \"%s\"\n",
                         static_cast<const char*>(input.utf8_str()));
            m_exitStatus = 2;
            return true;
        }
        m_input = input.utf8_str();
    }
#else
    (void)parser;
#endif
    m_runs = true;
    return true;
}

bool CorvelleApp::OnCmdLineHelp(wxCmdLineParser& parser) {
    std::fputs(parser.GetUsageString().utf8_str(), stdout);
    return true;
}

bool CorvelleApp::OnCmdLineError(wxCmdLineParser& parser) {
    // The parser has said what was wrong.
    std::fputs(parser.GetUsageString().utf8_str(), stderr);
    m_exitStatus = 2;
    return true;
}

bool CorvelleApp::OnInit() {
    // First of all, so that a signal at any later moment ends the program in order. Each way out
    // below returns true without a window, and OnRun then ends with m_exitStatus.
    ListenForExitSignals();
    if (ExitRequested()) return true;
    // --help and a wrong option end here, with the usage said.
    if (!wxApp::OnInit() || !m_runs) return true;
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
    // Before the window, which says in its log which way keys go.
    OpenInput(m_input);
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

int CorvelleApp::OnRun() { return m_frame ? PromptEventsApp::OnRun() : m_exitStatus; }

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
#else
    // The reading thread let go of everything held as it ended: the virtual device, if there is
    // one, goes only now.
    CloseInput();
#endif
    return PromptEventsApp::OnExit();
}
