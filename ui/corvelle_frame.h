// The program's one window: its state, its pages and every handler of its event table.
#pragma once

#include <wx/timer.h>

#include <cstdint>
#include <string>

#include "core/buttons.h"
#include "ui/generated_frame.h"

class wxMidiInDevice;
class wxMidiShortMessage;
class wxHtmlLinkEvent;

// The timer that looks for MIDI devices while none is open.
enum { ID_LOOK_TIMER = 1005 };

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

    // The "name [interface]" entry of the device last opened, to open again when it comes back.
    wxString m_wantedDevice;
    wxTimer m_lookTimer;

    wxDECLARE_EVENT_TABLE();
};
