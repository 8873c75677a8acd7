#include <gtest/gtest.h>
#include <wx/sizer.h>

#include <string>
#include <vector>

#include "ui/generated_frame.h"

namespace {

class LayoutProbe : public GeneratedFrame {
public:
    LayoutProbe() : GeneratedFrame("Corvelle", wxSize(500, 310)) {}
    using GeneratedFrame::m_aboutBitmap;
    using GeneratedFrame::m_aboutHtml;
    using GeneratedFrame::m_assignButton;
    using GeneratedFrame::m_buttonChoice;
    using GeneratedFrame::m_buttonLabel;
    using GeneratedFrame::m_deleteHint;
    using GeneratedFrame::m_helpHtml;
    using GeneratedFrame::m_inputLog;
    using GeneratedFrame::m_inputLogLabel;
    using GeneratedFrame::m_licenseHtml;
    using GeneratedFrame::m_mappingList;
    using GeneratedFrame::m_midiCode;
    using GeneratedFrame::m_midiCodeLabel;
    using GeneratedFrame::m_midiInputChoice;
    using GeneratedFrame::m_midiInputLabel;
    using GeneratedFrame::m_notebook;
    using GeneratedFrame::m_resetButton;
};

class Layout : public testing::Test {
protected:
    ~Layout() override { delete frame; }
    LayoutProbe* frame = new LayoutProbe();
};

TEST_F(Layout, WindowHasOneFixedSizeAndNoResizeOrMinMaxBoxes) {
    EXPECT_EQ(frame->GetTitle(), "Corvelle");
    EXPECT_EQ(frame->GetSize(), wxSize(500, 310));
    EXPECT_EQ(frame->GetMinSize(), wxSize(500, 310));
    EXPECT_EQ(frame->GetMaxSize(), wxSize(500, 310));
    const long style = frame->GetWindowStyleFlag();
    EXPECT_TRUE(style & wxCAPTION);
    EXPECT_TRUE(style & wxCLOSE_BOX);
    EXPECT_TRUE(style & wxSYSTEM_MENU);
    EXPECT_FALSE(style & wxMINIMIZE_BOX);
    EXPECT_FALSE(style & wxMAXIMIZE_BOX);
    EXPECT_FALSE(style & wxRESIZE_BORDER);
    frame->SetSize(800, 600);
    EXPECT_EQ(frame->GetSize(), wxSize(500, 310));
}

TEST_F(Layout, FivePagesInOrderWithAboutSelected) {
    wxNotebook* book = frame->m_notebook;
    EXPECT_EQ(book->GetId(), ID_NOTEBOOK);
    ASSERT_EQ(book->GetPageCount(), 5u);
    const std::vector<std::string> labels = {"Input", "Output", "Help", "About", "License"};
    for (size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(book->GetPageText(i), labels[i]);
    EXPECT_EQ(book->GetSelection(), kAboutPage);
}

TEST_F(Layout, ControlsSitOnTheirPagesWithTheirIdsAndLabels) {
    struct Case {
        wxWindow* control;
        int page;
        int id;
        const char* label;
    };
    const Case cases[] = {
        {frame->m_midiInputLabel, kInputPage, wxID_ANY, "MIDI Input"},
        {frame->m_midiInputChoice, kInputPage, ID_MIDI_INPUT_CHOICE, nullptr},
        {frame->m_inputLogLabel, kInputPage, wxID_ANY, "Input Log:"},
        {frame->m_inputLog, kInputPage, wxID_ANY, nullptr},
        {frame->m_midiCodeLabel, kOutputPage, wxID_ANY, "MIDI Code:"},
        {frame->m_midiCode, kOutputPage, wxID_ANY, nullptr},
        {frame->m_buttonLabel, kOutputPage, wxID_ANY, "Button:"},
        {frame->m_buttonChoice, kOutputPage, wxID_ANY, nullptr},
        {frame->m_assignButton, kOutputPage, ID_ASSIGN_BUTTON, "Assign"},
        {frame->m_mappingList, kOutputPage, ID_MAPPING_LIST, nullptr},
        {frame->m_deleteHint, kOutputPage, wxID_ANY,
         "Select a row above and hit the Delete key to remote a button mapping."},
        {frame->m_resetButton, kOutputPage, ID_RESET_BUTTON, "Reset to Default"},
        {frame->m_helpHtml, kHelpPage, wxID_ANY, nullptr},
        {frame->m_aboutBitmap, kAboutPage, wxID_ANY, nullptr},
        {frame->m_aboutHtml, kAboutPage, wxID_ANY, nullptr},
        {frame->m_licenseHtml, kLicensePage, wxID_ANY, nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.control, nullptr);
        EXPECT_EQ(c.control->GetParent(), frame->m_notebook->GetPage(c.page))
            << c.control->GetName();
        if (c.id != wxID_ANY) {
            EXPECT_EQ(c.control->GetId(), c.id);
        } else {
            EXPECT_LT(c.control->GetId(), 0) << "auto id expected";
        }
        if (c.label) {
            EXPECT_EQ(c.control->GetLabel(), c.label);
        }
        // Every control is placed by its page's sizer.
        EXPECT_NE(c.control->GetContainingSizer(), nullptr) << c.control->GetName();
    }
    EXPECT_TRUE(frame->m_inputLog->IsMultiLine());
    EXPECT_FALSE(frame->m_inputLog->IsEditable());
    EXPECT_TRUE(frame->m_midiCode->IsSingleLine());
    EXPECT_FALSE(frame->m_midiCode->IsEditable());
    EXPECT_TRUE(frame->m_mappingList->InReportView());
    EXPECT_FALSE(frame->m_mappingList->HasFlag(wxLC_SINGLE_SEL));
}

TEST_F(Layout, StartsEmpty) {
    EXPECT_EQ(frame->m_midiInputChoice->GetCount(), 0u);
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(frame->m_buttonChoice->GetCount(), 0u);
    EXPECT_EQ(frame->m_buttonChoice->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(frame->m_mappingList->GetColumnCount(), 0);
    EXPECT_EQ(frame->m_mappingList->GetItemCount(), 0);
    EXPECT_TRUE(frame->m_inputLog->IsEmpty());
    EXPECT_TRUE(frame->m_midiCode->IsEmpty());
    for (wxHtmlWindow* html : {frame->m_helpHtml, frame->m_aboutHtml, frame->m_licenseHtml}) {
        EXPECT_EQ(html->ToText(), "");
    }
    EXPECT_FALSE(frame->m_aboutBitmap->GetBitmap().IsOk());
    EXPECT_EQ(frame->m_aboutBitmap->GetSize(), wxSize(334, 233));
    // The empty picture still holds its place: the About text starts to the right of it.
    frame->m_notebook->GetPage(kAboutPage)->Layout();
    EXPECT_GE(frame->m_aboutHtml->GetPosition().x, 334 + 2 * 5);
}

}  // namespace
