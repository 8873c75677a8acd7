#include "ui/corvelle_frame.h"

#include <wx/html/htmlwin.h>
#include <wx/iconbndl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <cstdint>
#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif
#include <sstream>

#include "core/interpret.h"
#ifndef _WIN32
#include "output/input_linux.h"
#endif
#include "resources/resource_images.h"
#include "settings/settings_file.h"
#include "ui/browser.h"
#include "ui/page_texts.h"

// clang-format off
wxBEGIN_EVENT_TABLE(CorvelleFrame, GeneratedFrame)
    EVT_HTML_LINK_CLICKED(wxID_ANY, CorvelleFrame::OnHtmlLinkClicked)
    EVT_NOTEBOOK_PAGE_CHANGING(ID_NOTEBOOK, CorvelleFrame::OnNotebookPageChanging)
    EVT_CHOICE(ID_MIDI_INPUT_CHOICE, CorvelleFrame::OnMidiInputChoice)
    EVT_BUTTON(ID_ASSIGN_BUTTON, CorvelleFrame::OnAssign)
    EVT_BUTTON(ID_RESET_BUTTON, CorvelleFrame::OnResetToDefault)
    EVT_LIST_KEY_DOWN(ID_MAPPING_LIST, CorvelleFrame::OnMappingListKeyDown)
wxEND_EVENT_TABLE()
    // clang-format on

    CorvelleFrame::CorvelleFrame()
    : GeneratedFrame("Corvelle", wxSize(500, 310)),
      m_keytar(new Keytar(static_cast<KeytarView&>(*this))),
      m_lastNote(0),
      m_lastVelocity(0) {
    wxIconBundle icons;
    for (int size : kIconSizes) {
        const wxIcon icon = LoadResourceIcon(kIconResource, size);
        if (icon.IsOk()) icons.AddIcon(icon);
    }
    if (!icons.IsEmpty()) SetIcons(icons);

    const wxBitmap picture = LoadResourceBitmap(kAboutBitmapResource, 334, 233);
    if (picture.IsOk()) m_aboutBitmap->SetBitmap(picture);

    SizePagesToTheNotebook();
    m_helpHtml->SetPage(kHelpText);
    m_aboutHtml->SetPage(kAboutText);
    m_licenseHtml->SetPage(kLicenseText);

    m_notebook->SetSelection(kInputPage);
    FitDeleteHint();
    LightenLogDrawing();
#ifndef _WIN32
    // Once, first: which way keys and clicks go, or why they cannot.
    if (!InputWayNotice().empty()) AppendToLog(InputWayNotice() + "\n");
#endif

    // Lists the inputs and opens the one the player picked at an earlier start, or the first
    // device; the keytar plays from then on, also while a box about the bindings shows below.
    {
        CodeMap unused;
        wxString input;
        LoadBindings(SettingsFilePath(), unused, nullptr, &input);
        m_keytar->Remember(input);
    }
    m_keytar->Start();

    m_midiCode->SetValue("0");

    for (const char* name : kButtonNames) m_buttonChoice->Append(name);
    m_buttonChoice->SetSelection(0);

    if (!LoadSettings()) SetDefaultBindings();
    RefreshMappingList();

    FitTheText();
    // Moved to a screen of another scale, the window is laid out for it anew.
    Bind(wxEVT_DPI_CHANGED, [this](wxDPIChangedEvent& event) {
        event.Skip();
        CallAfter([this] { FitTheText(); });
    });
}

CorvelleFrame::~CorvelleFrame() {
    // Its reading thread lets go of everything held, then the device is closed.
    m_keytar.reset();
}

void CorvelleFrame::FitDeleteHint() {
    // With the toolkit's larger default fonts the hint is wider than its place beside the
    // button in the fixed-size window; it wraps instead of being cut.
    // The page is not laid out yet: its row is the notebook's width less the button and the
    // borders of both.
    const int width = m_notebook->GetClientSize().GetWidth() -
                      m_resetButton->GetBestSize().GetWidth() - 4 * 5 - 2 * 5;
    if (width > 0 && m_deleteHint->GetBestSize().GetWidth() > width) {
        m_deleteHint->Wrap(width);
        m_outputPanel->Layout();
    }
}

void CorvelleFrame::FitTheText() {
    // What may be narrower than its content takes what the others leave: a long device name, a
    // code, the log and the list scroll or are cut at their end. Labels, buttons and the Button
    // choice must show their whole text.
    m_midiInputChoice->SetMinSize(wxSize(FromDIP(120), -1));
    m_midiCode->SetMinSize(wxSize(FromDIP(60), -1));
    m_inputLog->SetMinSize(FromDIP(wxSize(120, 40)));
    m_mappingList->SetMinSize(FromDIP(wxSize(120, 40)));
    // A control's least size is otherwise what it needed when it was made: the Button choice
    // before its names were added, the hint before it wrapped.
    for (wxWindow* whole : std::initializer_list<wxWindow*>{
             m_midiInputLabel, m_inputLogLabel, m_midiCodeLabel, m_buttonLabel, m_buttonChoice,
             m_assignButton, m_deleteHint, m_resetButton}) {
        whole->SetMinSize(wxDefaultSize);
    }
    // Sharing the row's room in proportion would make the code field claim as much as the Button
    // choice needs: the choice takes its own width, the field the rest.
    if (wxSizerItem* item = m_buttonChoice->GetContainingSizer()->GetItem(m_buttonChoice)) {
        item->SetProportion(0);
    }
    for (size_t page = 0; page < m_notebook->GetPageCount(); ++page) {
        m_notebook->GetPage(page)->InvalidateBestSize();
    }
    m_notebook->InvalidateBestSize();
    const wxSize fixed = FromDIP(wxSize(500, 310));
    // The whole window's need: what the layout's least size adds to the room inside the frame.
    wxSize size = fixed;
    const wxSize inside = GetClientSize();
    const wxSize needed = GetSizer()->GetMinSize();
    const wxSize frame = GetSize();
    size.IncTo(wxSize(frame.x - inside.x + needed.x, frame.y - inside.y + needed.y));
    SetSizeHints(size, size);
    SetSize(size);
    Layout();
}

void CorvelleFrame::SizePagesToTheNotebook() {
    // The layout fits each page to what its sizer needs, and a page that holds only an HTML window
    // needs next to nothing: its HTML window is left one pixel square until the notebook sizes
    // the page. At the first show GTK lays that window out with the scroll bar its text needs,
    // which cannot fit ("gtk_box_gadget_distribute: assertion 'size >= 0' failed in
    // GtkScrollbar"). The pages start at the notebook's size instead; the notebook still gives
    // each its exact size when it shows it, so nothing looks different.
    const wxSize size = m_notebook->GetClientSize();
    for (size_t page = 0; page < m_notebook->GetPageCount(); ++page) {
        m_notebook->GetPage(page)->SetSize(size);
    }
}

void CorvelleFrame::LightenLogDrawing() {
    // While notes arrive the log is redrawn at every frame, on the thread that sends the next
    // note's input; these keep those frames short without changing a pixel.
#ifdef __WXGTK__
    // Each line added resizes the log's scrollbar, and GTK would lay out the whole window
    // again for it, asking the X server where the window is at every frame. The log's size
    // never depends on its text, so the layout stops at its scrolled window.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_container_set_resize_mode(GTK_CONTAINER(m_inputLog->GetHandle()), GTK_RESIZE_QUEUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
#endif
    // Nothing here handles erase events, so the windows behind the log get the theme's
    // background either way; the erasing style would build a device context per frame to offer
    // it to a handler that does not exist.
    SetBackgroundStyle(wxBG_STYLE_SYSTEM);
    m_inputPanel->SetBackgroundStyle(wxBG_STYLE_SYSTEM);
}

// ---------------------------------------------------------------------------------------------
// MIDI input

void CorvelleFrame::ShowInputs(const std::vector<wxString>& entries, int playing) {
    // Made again only when it changed: an open drop-down stays open while nothing changes.
    bool same = static_cast<size_t>(m_midiInputChoice->GetCount()) == entries.size();
    for (size_t i = 0; same && i < entries.size(); ++i) {
        same = m_midiInputChoice->GetString(static_cast<unsigned>(i)) == entries[i];
    }
    if (!same) {
        m_midiInputChoice->Clear();
        for (const wxString& entry : entries) m_midiInputChoice->Append(entry);
    }
    if (m_midiInputChoice->GetSelection() != playing) m_midiInputChoice->SetSelection(playing);
}

void CorvelleFrame::OnMidiInputChoice(wxCommandEvent& event) {
    const wxString before = m_keytar->Wanted();
    m_keytar->Choose(event.GetSelection());
    // Kept for the next start with the bindings.
    if (m_keytar->Wanted() != before) SaveSettings();
}

void CorvelleFrame::ShowPlayed(const std::vector<Shown>& shown) {
    // What the page shows is decided now; the input went out when each message was read.
    const int page = m_notebook->GetSelection();
    std::string log;
    const MessageEffect* lastNote = nullptr;
    for (const Shown& item : shown) {
        if (!item.notice.empty()) {
            if (page == kInputPage) log += item.notice + "\n";
            continue;
        }
        if (item.effect.meaning == MessageMeaning::NoteOn) {
            m_lastNote = item.effect.data1;
            m_lastVelocity = item.effect.data2;
            lastNote = &item.effect;
        }
        if (page == kInputPage) log += LogLinesOf(item.effect);
    }
    // The lines reach the log in one append: an append costs the text view far more than the
    // text itself.
    if (!log.empty()) AppendToLog(log);
    if (page == kOutputPage && lastNote)
        m_midiCode->SetValue(CodeText(lastNote->data1, lastNote->data2));
}

void CorvelleFrame::AppendToLog(const std::string& lines) {
    // Emptied by someone else: nothing of what was counted is there any more.
    if (m_inputLog->IsEmpty()) m_logLineLengths.clear();
    const size_t before = m_logLineLengths.size();
    for (size_t start = 0; start < lines.size();) {
        size_t end = lines.find('\n', start);
        end = end == std::string::npos ? lines.size() : end + 1;
        m_logLineLengths.push_back(end - start);
        start = end;
    }
    if (m_logLineLengths.size() - before >= kInputLogLines) {
        // A drain as long as the log replaces it: only its last lines would stay, the rest is
        // never shown.
        m_inputLog->Clear();
        m_logLineLengths.erase(m_logLineLengths.begin(),
                               m_logLineLengths.begin() + static_cast<std::ptrdiff_t>(before));
        size_t skipped = 0;
        while (m_logLineLengths.size() > kInputLogLines) {
            skipped += m_logLineLengths.front();
            m_logLineLengths.pop_front();
        }
        m_inputLog->AppendText(lines.substr(skipped));
        return;
    }
    m_inputLog->AppendText(lines);
    if (m_logLineLengths.size() <= kInputLogLines) return;
#ifdef __WXMSW__
    // Windows' edit control holds each line break as "\r\n" and counts both.
    constexpr long kBreakExtra = 1;
#else
    constexpr long kBreakExtra = 0;
#endif
    long cut = 0;
    while (m_logLineLengths.size() > kInputLogLines) {
        cut += static_cast<long>(m_logLineLengths.front()) + kBreakExtra;
        m_logLineLengths.pop_front();
    }
    m_inputLog->Remove(0, cut);
}

void CorvelleFrame::ClearLog() {
    m_inputLog->Clear();
    m_logLineLengths.clear();
}

// ---------------------------------------------------------------------------------------------
// Bindings

void CorvelleFrame::SetDefaultBindings() { ::SetDefaultBindings(m_codeMap); }

void CorvelleFrame::RefreshMappingList() {
    m_mappingList->Freeze();
    m_mappingList->ClearAll();
    m_mappingList->InsertColumn(0, "MIDI", wxLIST_FORMAT_LEFT);
    m_mappingList->InsertColumn(1, "Button", wxLIST_FORMAT_LEFT);
    m_mappingList->SetColumnWidth(1, wxLIST_AUTOSIZE_USEHEADER);
#ifndef __WXMSW__
    // Windows stretches a last column sized by its header to the list's edge; the generic list
    // control stops at the header, which cuts names such as "StrumDown".
    const int rest = m_mappingList->GetClientSize().GetWidth() - m_mappingList->GetColumnWidth(0);
    if (rest > m_mappingList->GetColumnWidth(1)) m_mappingList->SetColumnWidth(1, rest);
#endif
    long row = 0;
    for (const auto& [note, button] : m_codeMap) {
        m_mappingList->InsertItem(row, wxString::Format("%X", unsigned{note}));
        m_mappingList->SetItem(row, 1, kButtonNames[button]);
        ++row;
    }
    m_mappingList->Thaw();
    if (m_keytar) m_keytar->SetBindings(m_codeMap);
    SaveSettings();
}

void CorvelleFrame::OnAssign(wxCommandEvent&) {
    // The note just played is the one to bind, even if it is not shown yet.
    if (m_keytar) m_keytar->ShowNow();
    const int selected = m_buttonChoice->GetSelection();
    if (selected < 0 || selected >= kButtonCount) return;
    m_codeMap[m_lastNote] = static_cast<GameButton>(selected);
    RefreshMappingList();
}

void CorvelleFrame::OnResetToDefault(wxCommandEvent&) {
    SetDefaultBindings();
    RefreshMappingList();
}

void CorvelleFrame::OnMappingListKeyDown(wxListEvent& event) {
    if (event.GetKeyCode() != WXK_DELETE) {
        event.Skip();
        return;
    }
    const long row = m_mappingList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row != -1) {
        std::istringstream in(m_mappingList->GetItemText(row, 0).ToStdString());
        unsigned value = 0;
        if (in >> std::hex >> value) m_codeMap.erase(static_cast<uint8_t>(value & 0xFF));
    }
    RefreshMappingList();
}

// ---------------------------------------------------------------------------------------------
// Settings file

bool CorvelleFrame::LoadSettings() {
    const wxString path = SettingsFilePath();
    // What saves killed half-way left behind; a finished save leaves nothing.
    RemoveLeftoverTemporaries(path);
    wxString reason;
    const SettingsLoad outcome = LoadBindings(path, m_codeMap, &reason);
    // The keytar already plays: what was read counts from now on, also while a box below shows.
    if (m_keytar) m_keytar->SetBindings(m_codeMap);
    if (outcome == SettingsLoad::Unreadable) {
        // A folder, a pipe, a device, or a file another user left: nothing of it may be lost, so
        // nothing is written there this run.
        m_settingsGuard = SettingsGuard::Unreadable;
        m_settingsGuardShown = true;
        wxMessageBox(wxString::Format("Unable to read file '%s': %s.\n\nThe default bindings are "
                                      "used, and changes are not saved to it.",
                                      path, reason),
                     "Error", wxCENTRE, this);
    } else if (outcome == SettingsLoad::Unusable || outcome == SettingsLoad::Partial) {
        // The start-up save is about to overwrite what could not be read: a complete copy of it
        // must exist first.
        wxString backupReason;
        if (!BackUpSettingsFile(path, &backupReason)) {
            m_settingsGuard = SettingsGuard::NeedsBackup;
            m_settingsGuardShown = true;
            wxMessageBox(wxString::Format("Unable to keep a copy of file '%s' as '%s.bak': %s.\n\n"
                                          "The file is left as it is, and changes are not saved "
                                          "until a copy can be made.",
                                          path, path, backupReason),
                         "Error", wxCENTRE, this);
        }
    }
    return !m_codeMap.empty();
}

void CorvelleFrame::SaveSettings() {
    const wxString path = SettingsFilePath();
    if (m_settingsGuardShown) {
        // The box that said why was just shown.
        m_settingsGuardShown = false;
        return;
    }
    if (m_settingsGuard == SettingsGuard::NeedsBackup && BackUpSettingsFile(path)) {
        m_settingsGuard = SettingsGuard::None;
    }
    if (m_settingsGuard != SettingsGuard::None || !SaveBindings(path, m_codeMap, m_keytar->Wanted())) {
        wxMessageBox(wxString::Format("Unable to save to file '%s'", path), "Error", wxCENTRE,
                     this);
    }
}

// ---------------------------------------------------------------------------------------------
// Pages

void CorvelleFrame::OnHtmlLinkClicked(wxHtmlLinkEvent& event) {
    // Not skipped: the page keeps showing its text instead of loading the link.
    LaunchBrowser(event.GetLinkInfo().GetHref(), 0);
}

void CorvelleFrame::OnNotebookPageChanging(wxNotebookEvent&) {
    // The log shows only what arrived during the current visit to the Input page.
    if (m_notebook->GetSelection() == kInputPage) ClearLog();
}
