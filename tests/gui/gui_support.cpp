#include "gui_support.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

std::vector<std::string> SequencerLog() {
    std::vector<std::string> lines;
    const std::string text = fake_alsa_log();
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

long CountSequencerLines(const std::string& start) {
    const std::vector<std::string> lines = SequencerLog();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// The program's own connection for the list of inputs stays open for the whole process, so the
// sequencer is reset while that one handle is open: it only ever asks for the list.
FrameTest::FrameTest() { fake_alsa_reset(); }

FrameTest::~FrameTest() {
    CloseFrame();
    delete MidiService::Instance();
}

void FrameTest::TearDown() {
    CloseFrame();
    EXPECT_EQ(fake_alsa_violations(), 0) << fake_alsa_log();
}

void FrameTest::Plug(const std::string& kindAndName) {
    fake_alsa_command(("plug " + kindAndName).c_str());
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

void FrameTest::Feed(std::initializer_list<std::string> commands) {
    for (const std::string& command : commands) fake_alsa_command(command.c_str());
    Drain();
}

void FrameTest::Send(unsigned status, unsigned data1, unsigned data2, const std::string& device) {
    char line[96];
    std::snprintf(line, sizeof line, "short %s %X %X %X", device.c_str(), status, data1, data2);
    Feed({line});
}

bool FrameTest::ReaderCaughtUp() const {
    // Nothing left in the sequencer first, then the thread asleep: the pass that took the last
    // of it has ended since.
    return fake_alsa_unread() == 0 && frame->m_keytar->ReaderAsleep();
}

void FrameTest::Drain() {
    ASSERT_TRUE(WaitFor([&] { return ReaderCaughtUp() && frame->m_keytar->AllShown(); }))
        << "nothing reads the keytar";
}
