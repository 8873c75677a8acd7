// The window at any text size: its fixed size in device-independent pixels, grown only where the
// fonts need more room, and no control narrower than what it must show. ctest runs this file a
// second time with the desktop's large text (GDK_DPI_SCALE=1.5, as an Xft.dpi of 144 gives).
#include <gtest/gtest.h>
#include <wx/sizer.h>

#include <initializer_list>

#include "gui_support.h"

namespace {

class TextSize : public FrameTest {};

TEST_F(TextSize, EveryControlGetsTheRoomItsTextNeedsAndTheWindowGrowsOnlyForThat) {
    // A long device name does not count: its entry may be cut at its end.
    Plug("in:A keytar with a long name, as some USB devices have");
    MakeFrame();
    const wxSize fixed = frame->FromDIP(wxSize(500, 310));
    const wxSize size = frame->GetSize();
    const wxSize needed = frame->GetSizer()->GetMinSize() + size - frame->GetClientSize();
    EXPECT_EQ(size.x, std::max(fixed.x, needed.x));
    EXPECT_EQ(size.y, std::max(fixed.y, needed.y));
    EXPECT_EQ(frame->GetMinSize(), size) << "the window's size is fixed";
    EXPECT_EQ(frame->GetMaxSize(), size) << "the window's size is fixed";

    for (int page : {kInputPage, kOutputPage}) {
        frame->m_notebook->SetSelection(page);
        RunLoopFor(0.05);
        const wxSize room = frame->m_notebook->GetPage(page)->GetClientSize();
        for (wxWindow* control : frame->m_notebook->GetPage(page)->GetChildren()) {
            const wxRect rect = control->GetRect();
            EXPECT_LE(rect.GetRight(), room.x) << control->GetName() << " leaves its page";
            EXPECT_LE(rect.GetBottom(), room.y) << control->GetName() << " leaves its page";
        }
    }
    for (wxWindow* whole : std::initializer_list<wxWindow*>{
             frame->m_midiInputLabel, frame->m_inputLogLabel, frame->m_midiCodeLabel,
             frame->m_buttonLabel, frame->m_buttonChoice, frame->m_assignButton,
             frame->m_deleteHint, frame->m_resetButton}) {
        EXPECT_GE(whole->GetSize().x, whole->GetBestSize().x) << whole->GetName() << " is cut";
        EXPECT_GE(whole->GetSize().y, whole->GetBestSize().y) << whole->GetName() << " is cut";
    }
}

}  // namespace
