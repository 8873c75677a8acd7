// The program's one window: its state, its pages and every handler of its event table.
#pragma once

#include <wx/timer.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "core/buttons.h"
#include "ui/generated_frame.h"

class wxMidiInDevice;
class wxMidiShortMessage;
class wxHtmlLinkEvent;

// The timer that looks for MIDI devices while none is open.
enum { ID_LOOK_TIMER = 1005 };

// The Input Log keeps this many of the most recent lines: a whammy sends hundreds of messages a
// second, and an unbounded log would grow by megabytes a minute for as long as the page is shown.
constexpr size_t kInputLogLines = 1000;

class CorvelleFrame : public GeneratedFrame {
public:
    CorvelleFrame();
    ~CorvelleFrame() override;

    // Bindings and settings file
    void SetDefaultBindings();
    bool LoadSettings();
    void SaveSettings();
    void RefreshMappingList();

    // MIDI input device
    bool OpenInputDevice(int deviceNumber);

protected:
    void OnHtmlLinkClicked(wxHtmlLinkEvent& event);
    void OnMidiInput(wxCommandEvent& event);
    void OnNotebookPageChanging(wxNotebookEvent& event);
    void OnMidiInputChoice(wxCommandEvent& event);
    void OnAssign(wxCommandEvent& event);
    void OnResetToDefault(wxCommandEvent& event);
    void OnMappingListKeyDown(wxListEvent& event);
    void OnMidiDeviceError(wxCommandEvent& event);
    void OnLookForDevices(wxTimerEvent& event);

    wxMidiInDevice* m_inputDevice;
    uint8_t m_lastNote;
    uint8_t m_lastVelocity;
    CodeMap m_codeMap;

private:
    // Fills the MIDI Input choice and opens the device last opened when it is listed, else the
    // first input.
    void FillMidiInputChoice();
    // While no device is open, PortMidi is asked again every few seconds for the devices there
    // are, so a keytar plugged in later, or back in, is found and opened.
    void KeepLookingUnlessOpen();
    void DropFailedDevice();
    void FitDeleteHint();
    void SizePagesToTheNotebook();
    void LightenLogDrawing();
    void CloseInputDevice();
    // Plays every message waiting on the device; returns their log lines, which only the Input
    // page gets.
    // `failed` tells that the device reported an error.
    std::string PlayWaitingMessages(int page, bool& failed);
    void PlayMessage(const wxMidiShortMessage& message, int page, std::string& log);
    // Adds a drain's lines to the log and lets its oldest lines go beyond kInputLogLines.
    void AppendToLog(const std::string& lines);
    void ClearLog();

    // The "name [interface]" entry of the device last opened, to open again when it comes back.
    wxString m_wantedDevice;
    wxTimer m_lookTimer;
    // The length of each line in the log, oldest first (the lines are ASCII: one character a
    // byte), so the oldest can be cut off without asking the text control where lines begin.
    std::deque<size_t> m_logLineLengths;

    // Why the settings file must not be written this run.
    enum class SettingsGuard {
        None,
        // Something at its path could not be read: it is left exactly as it is.
        Unreadable,
        // It could not be used and no complete copy of it exists yet; each save tries to make
        // the copy first.
        NeedsBackup,
    };
    SettingsGuard m_settingsGuard = SettingsGuard::None;
    // The start-up save right after the box that told why the file is not written says nothing.
    bool m_settingsGuardShown = false;

    wxDECLARE_EVENT_TABLE();
};
