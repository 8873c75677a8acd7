// The program's one window: its state, its pages and every handler of its event table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/buttons.h"
#include "play/keytar.h"
#include "ui/generated_frame.h"

class wxHtmlLinkEvent;

// The Input Log keeps this many of the most recent lines: a whammy sends hundreds of messages a
// second, and an unbounded log would grow by megabytes a minute for as long as the page is shown.
constexpr size_t kInputLogLines = 1000;

class CorvelleFrame : public GeneratedFrame, private KeytarView {
public:
    CorvelleFrame();
    ~CorvelleFrame() override;

    // Bindings and settings file
    void SetDefaultBindings();
    bool LoadSettings();
    void SaveSettings();
    void RefreshMappingList();

protected:
    void OnHtmlLinkClicked(wxHtmlLinkEvent& event);
    void OnNotebookPageChanging(wxNotebookEvent& event);
    void OnMidiInputChoice(wxCommandEvent& event);
    void OnAssign(wxCommandEvent& event);
    void OnResetToDefault(wxCommandEvent& event);
    void OnMappingListKeyDown(wxListEvent& event);

    // KeytarView: what the keytar's reading thread played, and the inputs there are.
    void ShowInputs(const std::vector<wxString>& entries, int playing) override;
    void ShowPlayed(const std::vector<Shown>& shown) override;

    // The keytar: reads, plays and follows the MIDI input on a thread of its own.
    std::unique_ptr<Keytar> m_keytar;
    uint8_t m_lastNote;
    uint8_t m_lastVelocity;
    CodeMap m_codeMap;

private:
    void FitDeleteHint();
    // Grows the window where its fonts need more room than its fixed size gives.
    void FitTheText();
    void SizePagesToTheNotebook();
    void LightenLogDrawing();
    // Adds a drain's lines to the log and lets its oldest lines go beyond kInputLogLines.
    void AppendToLog(const std::string& lines);
    void ClearLog();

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
