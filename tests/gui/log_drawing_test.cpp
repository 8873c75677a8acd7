// The log is redrawn while notes arrive, on the thread that handles the next note: how that
// work is scheduled and how much of the window it touches.
#include <gtk/gtk.h>

#include <thread>

#include "gui_support.h"

namespace {

class LogDrawing : public FrameTest {
protected:
    LogDrawing() { Plug("in:Keytar"); }
};

void CountAllocation(GtkWidget*, GdkRectangle*, gpointer count) { ++*static_cast<int*>(count); }

TEST_F(LogDrawing, LinesScrollTheLogWithoutLayingOutTheWindowAgain) {
    FrameProbe& frame = MakeFrame();
    GtkWidget* window = static_cast<GtkWidget*>(frame.GetHandle());
    int allocations = 0;
    const gulong handler =
        g_signal_connect(window, "size-allocate", G_CALLBACK(CountAllocation), &allocations);
    // The window's own first layouts are over once a while passes without one (slow under the
    // sanitizers).
    for (int tries = 0; tries < 20; ++tries) {
        allocations = 0;
        RunLoopFor(0.3);
        if (allocations == 0) break;
    }
    ASSERT_EQ(allocations, 0) << "the window never stopped laying itself out";

    // Enough lines to scroll, with frames drawn in between as when playing.
    for (int i = 0; i < 30; ++i) {
        Send(0x90, 0x4D, i % 2 ? 0 : 0x64);  // Green: the note and its press or release
        RunLoopFor(0.02);
    }
    RunLoopFor(0.2);
    g_signal_handler_disconnect(window, handler);

    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frame.m_inputLog->GetNumberOfLines(), 61);  // two lines a note, and the empty last
    // Still following the newest line.
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(
        GTK_SCROLLED_WINDOW(frame.m_inputLog->GetHandle()));
    EXPECT_GT(gtk_adjustment_get_upper(adjustment), gtk_adjustment_get_page_size(adjustment));
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(adjustment),
                     gtk_adjustment_get_upper(adjustment) -
                         gtk_adjustment_get_page_size(adjustment));
}

gboolean KeepBusy(gpointer) { return G_SOURCE_CONTINUE; }

TEST(EventScheduling, PostedEventsAreHandledAheadOfRedraws) {
    // A source at GTK's redraw priority that is always ready, like a window redrawn at every
    // frame without end.
    const guint redraws = g_idle_add_full(G_PRIORITY_HIGH_IDLE + 20, KeepBusy, nullptr, nullptr);
    wxEvtHandler handler;
    bool handled = false;
    handler.Bind(wxEVT_THREAD, [&](wxThreadEvent&) { handled = true; });

    std::thread([&] { handler.QueueEvent(new wxThreadEvent); }).join();
    for (int i = 0; i < 100 && !handled; ++i) g_main_context_iteration(nullptr, FALSE);
    g_source_remove(redraws);

    EXPECT_TRUE(handled);
}

}  // namespace
