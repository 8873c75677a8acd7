// The main window's layout, kept as a form designer would generate it: it only creates and
// arranges the controls. CorvelleFrame adds the state, the page contents and the behaviour.
#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

enum {
    ID_NOTEBOOK = 1000,
    ID_MIDI_INPUT_CHOICE = 1001,
    ID_ASSIGN_BUTTON = 1002,
    ID_MAPPING_LIST = 1003,
    ID_RESET_BUTTON = 1004,
};

// Notebook pages, in the order they are added.
enum {
    kInputPage = 0,
    kOutputPage = 1,
    kHelpPage = 2,
    kAboutPage = 3,
    kLicensePage = 4,
};

class GeneratedFrame : public wxFrame {
public:
    GeneratedFrame(const wxString& title, const wxSize& size);
    ~GeneratedFrame() override;

protected:
    wxNotebook* m_notebook;
    wxPanel* m_inputPanel;
    wxStaticText* m_midiInputLabel;
    wxChoice* m_midiInputChoice;
    wxStaticText* m_inputLogLabel;
    wxTextCtrl* m_inputLog;
    wxPanel* m_outputPanel;
    wxStaticText* m_midiCodeLabel;
    wxTextCtrl* m_midiCode;
    wxStaticText* m_buttonLabel;
    wxChoice* m_buttonChoice;
    wxButton* m_assignButton;
    wxListCtrl* m_mappingList;
    wxStaticText* m_deleteHint;
    wxButton* m_resetButton;
    wxPanel* m_helpPanel;
    wxHtmlWindow* m_helpHtml;
    wxPanel* m_aboutPanel;
    wxStaticBitmap* m_aboutBitmap;
    wxHtmlWindow* m_aboutHtml;
    wxPanel* m_licensePanel;
    wxHtmlWindow* m_licenseHtml;
};
