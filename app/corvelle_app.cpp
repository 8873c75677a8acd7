#include "app/corvelle_app.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <shellapi.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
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

wxIMPLEMENT_APP_NO_MAIN(CorvelleApp);

namespace {
// How long the end waits for a device's stream that is still being closed, beyond the window's
// own wait for it.
constexpr int kExitCloseWaitMs = 500;

// What the command line asked for, read before the toolkit starts.
CommandLine g_commandLine;

#ifdef _WIN32
// A program of the Windows subsystem has no standard output or error unless its starter gave it
// some (a redirect); started from a console, it writes into that console for a moment, without
// staying attached to it (the console's Ctrl+C would end it unlike every other end).
void Write(FILE* stream, DWORD which, const std::string& text) {
    if (text.empty()) return;
    if (GetStdHandle(which)) {
        std::fputs(text.c_str(), stream);
        std::fflush(stream);
        return;
    }
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(console);
    }
    FreeConsole();
}
void WriteOut(const std::string& text) { Write(stdout, STD_OUTPUT_HANDLE, text); }
void WriteError(const std::string& text) { Write(stderr, STD_ERROR_HANDLE, text); }
#else
void WriteOut(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}
void WriteError(const std::string& text) { std::fputs(text.c_str(), stderr); }
#endif

// Reads the command line and answers what ends at once: the help (status 0) or an --input that
// cannot be done (status 2). -1: the window is wanted.
int ReadTheCommandLine(const std::vector<std::string>& arguments) {
    g_commandLine = ReadCommandLine(arguments);
    switch (g_commandLine.ends) {
        case CommandLine::Ends::Help:
            WriteOut(UsageText());
            return 0;
        case CommandLine::Ends::Wrong:
            WriteError(g_commandLine.wrong + "\n\n" + UsageText());
            return 2;
        case CommandLine::Ends::No:
            break;
    }
    WriteError(IgnoredLine(g_commandLine));
    return -1;
}
}  // namespace

#ifdef _WIN32
// The toolkit keeps its own copy of Windows' command line, but nothing reads it there any more:
// the words are Corvelle's to read, here.
extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int show) {
    wxDISABLE_DEBUG_SUPPORT();
    std::vector<std::string> arguments;
    int count = 0;
    if (LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) arguments.push_back(wxString(words[i]).utf8_str().data());
        LocalFree(words);
    }
    const int end = ReadTheCommandLine(arguments);
    if (end >= 0) return end;
    return wxEntry(instance, previous, nullptr, show);
}
#else
// The toolkit, and GTK under it, get the program's name alone: GTK's own options (--display,
// --name, ...) would make a start with them unlike one without.
int main(int argc, char** argv) {
    wxDISABLE_DEBUG_SUPPORT();
    const int end = ReadTheCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (end >= 0) return end;
    int nameOnly = 1;
    char* name[] = {argv[0], nullptr};
    return wxEntry(nameOnly, name);
}
#endif

CorvelleApp::~CorvelleApp() {}

bool CorvelleApp::OnInit() {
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
    // Before the window, which says in its log which way keys go.
    OpenInput(g_commandLine.input);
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
#else
    // The reading thread let go of everything held as it ended: the virtual device, if there is
    // one, goes only now.
    CloseInput();
#endif
    return PromptEventsApp::OnExit();
}
