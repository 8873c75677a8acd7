/*
 * Builds the main window's tree of controls: a frame with a notebook of five pages, each a panel
 * with its own controls and sizer. Each page goes through the same steps: a panel is made as a
 * child of the notebook, its controls as children of that panel, the sizer arranges them and is
 * handed to the panel, and the panel is added to the notebook. The control pointers stay in
 * protected members for the derived class to fill and react to, since no handler is bound here.
 */
#include "ui/generated_frame.h"

#include <wx/settings.h>
#include <wx/sizer.h>

// Takes the size in unscaled units, so a caller must not scale it first: at 150% scaling, 600 by
// 400 becomes 900 by 600. The style has no resize border and no maximize box.
GeneratedFrame::GeneratedFrame(const wxString& title, const wxSize& size)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxTAB_TRAVERSAL) {
    // In device-independent pixels: the same window on a scaled screen, drawn sharp.
    SetSizeHints(FromDIP(size), FromDIP(size));
    // The hints above make the minimum and maximum equal but only set limits, so the size itself
    // is still set here. Code that later grows the window has to raise those limits too.
    SetSize(FromDIP(size));
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_3DLIGHT));

    wxBoxSizer* frameSizer = new wxBoxSizer(wxVERTICAL);
    m_notebook = new wxNotebook(this, ID_NOTEBOOK, wxDefaultPosition, wxDefaultSize, 0);

    // Input page
    m_inputPanel =
        new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* inputSizer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* inputRow = new wxBoxSizer(wxHORIZONTAL);
    m_midiInputLabel = new wxStaticText(m_inputPanel, wxID_ANY, wxT("MIDI Input"),
                                        wxDefaultPosition, wxDefaultSize, 0);
    m_midiInputLabel->Wrap(-1);
    inputRow->Add(m_midiInputLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Starts with no entries, so they have to be added after construction. The fixed id lets an
    // event table pick out this control.
    m_midiInputChoice = new wxChoice(m_inputPanel, ID_MIDI_INPUT_CHOICE, wxDefaultPosition,
                                     wxDefaultSize, 0, nullptr, 0);
    m_midiInputChoice->SetSelection(0);
    inputRow->Add(m_midiInputChoice, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Proportion 0 keeps the row at its own height while wxEXPAND stretches it across the page.
    // The 5 adds no border here, because no side flag such as wxALL is given.
    inputSizer->Add(inputRow, 0, wxEXPAND, 5);
    m_inputLogLabel = new wxStaticText(m_inputPanel, wxID_ANY, wxT("Input Log:"), wxDefaultPosition,
                                       wxDefaultSize, 0);
    m_inputLogLabel->Wrap(-1);
    inputSizer->Add(m_inputLogLabel, 0, wxALL, 5);
    // Read-only stops typing by the user, while the program can still append and remove text.
    m_inputLog = new wxTextCtrl(m_inputPanel, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY);
    inputSizer->Add(m_inputLog, 1, wxEXPAND | wxALL, 5);
    // The panel owns its sizer from here on, and the sizer owns the row nested in it, so neither
    // is deleted by hand.
    m_inputPanel->SetSizer(inputSizer);
    m_inputPanel->Layout();
    inputSizer->Fit(m_inputPanel);
    // The order of the AddPage calls sets the page indexes and must match kInputPage to
    // kLicensePage: a page inserted before this one would shift them all.
    m_notebook->AddPage(m_inputPanel, wxT("Input"), false);

    // Output page
    m_outputPanel =
        new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* outputSizer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* codeRow = new wxBoxSizer(wxHORIZONTAL);
    m_midiCodeLabel = new wxStaticText(m_outputPanel, wxID_ANY, wxT("MIDI Code:"),
                                       wxDefaultPosition, wxDefaultSize, 0);
    m_midiCodeLabel->Wrap(-1);
    codeRow->Add(m_midiCodeLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_midiCode = new wxTextCtrl(m_outputPanel, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                wxDefaultSize, wxTE_READONLY);
    codeRow->Add(m_midiCode, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_buttonLabel = new wxStaticText(m_outputPanel, wxID_ANY, wxT("Button:"), wxDefaultPosition,
                                     wxDefaultSize, 0);
    m_buttonLabel->Wrap(-1);
    codeRow->Add(m_buttonLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_buttonChoice =
        new wxChoice(m_outputPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0);
    m_buttonChoice->SetSelection(0);
    codeRow->Add(m_buttonChoice, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_assignButton = new wxButton(m_outputPanel, ID_ASSIGN_BUTTON, wxT("Assign"), wxDefaultPosition,
                                  wxDefaultSize, 0);
    codeRow->Add(m_assignButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    outputSizer->Add(codeRow, 0, wxEXPAND, 5);
    // Report view shows rows only once columns are inserted, and none are added here. Without
    // wxLC_SINGLE_SEL, several rows can be selected at once.
    m_mappingList = new wxListCtrl(m_outputPanel, ID_MAPPING_LIST, wxDefaultPosition, wxDefaultSize,
                                   wxLC_REPORT);
    outputSizer->Add(m_mappingList, 1, wxEXPAND | wxALL, 5);
    wxBoxSizer* hintRow = new wxBoxSizer(wxHORIZONTAL);
    m_deleteHint = new wxStaticText(
        m_outputPanel, wxID_ANY,
        wxT("Select a row above and hit the Delete key to remote a button mapping."),
        wxDefaultPosition, wxDefaultSize, 0);
    m_deleteHint->Wrap(-1);
    // Proportion 1 gives the hint the row's spare width, which keeps the reset button at the right
    // edge.
    hintRow->Add(m_deleteHint, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_resetButton = new wxButton(m_outputPanel, ID_RESET_BUTTON, wxT("Reset to Default"),
                                 wxDefaultPosition, wxDefaultSize, 0);
    hintRow->Add(m_resetButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    outputSizer->Add(hintRow, 0, wxEXPAND, 5);
    m_outputPanel->SetSizer(outputSizer);
    m_outputPanel->Layout();
    outputSizer->Fit(m_outputPanel);
    m_notebook->AddPage(m_outputPanel, wxT("Output"), false);

    // Help page
    m_helpPanel =
        new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* helpSizer = new wxBoxSizer(wxVERTICAL);
    m_helpHtml = new wxHtmlWindow(m_helpPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxHW_SCROLLBAR_AUTO);
    helpSizer->Add(m_helpHtml, 1, wxEXPAND | wxALL, 5);
    m_helpPanel->SetSizer(helpSizer);
    m_helpPanel->Layout();
    helpSizer->Fit(m_helpPanel);
    m_notebook->AddPage(m_helpPanel, wxT("Help"), false);

    // About page
    m_aboutPanel =
        new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* aboutSizer = new wxBoxSizer(wxHORIZONTAL);
    // The null bitmap draws nothing until a picture is set; the explicit size holds its place
    // beside the text.
    m_aboutBitmap = new wxStaticBitmap(m_aboutPanel, wxID_ANY, wxNullBitmap, wxDefaultPosition,
                                       wxSize(334, 233), 0);
    aboutSizer->Add(m_aboutBitmap, 0, wxALL, 5);
    m_aboutHtml = new wxHtmlWindow(m_aboutPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   wxHW_SCROLLBAR_NEVER | wxHW_SCROLLBAR_AUTO);
    aboutSizer->Add(m_aboutHtml, 1, wxEXPAND | wxALL, 5);
    m_aboutPanel->SetSizer(aboutSizer);
    m_aboutPanel->Layout();
    aboutSizer->Fit(m_aboutPanel);
    // Passing true makes this the page shown at start. Handlers of the derived class can't run for
    // the page change it causes, since that part of the object isn't constructed yet.
    m_notebook->AddPage(m_aboutPanel, wxT("About"), true);

    // License page
    m_licensePanel =
        new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* licenseSizer = new wxBoxSizer(wxVERTICAL);
    m_licenseHtml = new wxHtmlWindow(m_licensePanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxHW_SCROLLBAR_AUTO);
    licenseSizer->Add(m_licenseHtml, 1, wxEXPAND | wxALL, 5);
    m_licensePanel->SetSizer(licenseSizer);
    m_licensePanel->Layout();
    licenseSizer->Fit(m_licensePanel);
    m_notebook->AddPage(m_licensePanel, wxT("License"), false);

    frameSizer->Add(m_notebook, 1, wxEXPAND | wxALL, 5);
    SetSizer(frameSizer);
    // Layout fits the notebook to the frame; calling Fit instead would resize the frame to its
    // contents and lose the size set above.
    Layout();
}

// Nothing to delete: wxWidgets destroys child windows with their parent, and each window deletes
// its sizer.
GeneratedFrame::~GeneratedFrame() {}
