#include "gui_support.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <chrono>
#include <thread>

bool WaitFor(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void RunLoopFor(double seconds) {
    WaitFor([] { return false; }, seconds);
}

std::vector<std::string> FrameProbe::Rows() const {
    std::vector<std::string> rows;
    for (long i = 0; i < m_mappingList->GetItemCount(); ++i) {
        rows.push_back((m_mappingList->GetItemText(i, 0) + " " + m_mappingList->GetItemText(i, 1))
                           .ToStdString());
    }
    return rows;
}

void FrameProbe::Click(int id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(FindWindow(id));
    ProcessWindowEvent(event);
}

void FrameProbe::ListKeyDown(int key) {
    wxListEvent event(wxEVT_LIST_KEY_DOWN, ID_MAPPING_LIST);
    event.SetKeyCode(key);
    event.SetEventObject(m_mappingList);
    m_mappingList->GetEventHandler()->ProcessEvent(event);
}

int BoxCatcher::Enter(wxDialog* dialog) {
    // As UTF-8: the C library's conversion knows no character above 127 in the "C" locale.
    captions.push_back(std::string(dialog->GetTitle().utf8_str()));
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
        messages.push_back(std::string(box->GetMessage().utf8_str()));
    } else {
        messages.push_back("");
    }
    return wxID_OK;
}

FrameTest::FrameTest() { fake_pm_reset(); }

FrameTest::~FrameTest() {
    CloseFrame();
    delete MidiService::Instance();
}

FrameProbe& FrameTest::MakeFrame() {
    frame = new FrameProbe();
    frame->Show(true);
    WaitFor([&] { return frame->IsShownOnScreen(); });
    return *frame;
}

void FrameTest::CloseFrame() {
    if (!frame) return;
    delete frame;
    frame = nullptr;
    wxTheApp->ProcessPendingEvents();
}

void FrameTest::Send(int dev, unsigned status, unsigned data1, unsigned data2) {
    fake_pm_send_short(dev, status, data1, data2);
    Drain(dev);
}

void FrameTest::Drain(int dev) {
    ASSERT_TRUE(WaitFor([&] { return fake_pm_pending(dev) == 0; })) << "nothing reads the keytar";
    // The pass that read the last message has ended once the next one has: what it played has
    // been handed over to the window by then.
    const unsigned long passes = frame->m_keytar->Passes();
    ASSERT_TRUE(WaitFor([&] { return frame->m_keytar->Passes() >= passes + 2; }));
    ASSERT_TRUE(WaitFor([&] { return frame->m_keytar->AllShown(); }));
}
