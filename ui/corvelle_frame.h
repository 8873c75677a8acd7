// The program's one window: its state, its pages and every handler of its event table.
#pragma once

#include <cstdint>
#include <string>

#include "core/buttons.h"
#include "ui/generated_frame.h"

class wxMidiInDevice;
class wxMidiShortMessage;
class wxHtmlLinkEvent;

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

    wxMidiInDevice* m_inputDevice;
    uint8_t m_lastNote;
    uint8_t m_lastVelocity;
    CodeMap m_codeMap;

private:
    void FillMidiInputChoice();
    void FitDeleteHint();
    void SizePagesToTheNotebook();
    void LightenLogDrawing();
    void CloseInputDevice();
    // Plays every message waiting on the device; returns their log lines, which only the Input
    // page gets.
    std::string PlayWaitingMessages(int page);
    void PlayMessage(const wxMidiShortMessage& message, int page, std::string& log);

    wxDECLARE_EVENT_TABLE();
};
