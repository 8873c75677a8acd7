#include <gtest/gtest.h>
#include <time.h>
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_portmidi.h"
#include "midi/wxMidi.h"

namespace {

using namespace std::chrono_literals;

// Counts the MidiInputEvents posted to it.
class Receiver : public wxEvtHandler {
public:
    Receiver() {
        Bind(MidiInputEvent, [this](wxCommandEvent& e) { ++count, lastId = e.GetId(); });
    }
    int count = 0;
    int lastId = -1;
};

// Hands every event queued so far to its handler, as the main loop would.
void Deliver(Receiver&) { wxAppConsole::GetInstance()->ProcessPendingEvents(); }

// Processes the receiver's pending events until `done` or two seconds pass.
template <typename Done>
bool WaitFor(Receiver& receiver, Done done) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
        Deliver(receiver);
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

double ProcessCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

class MidiKit : public testing::Test {
protected:
    void SetUp() override { fake_pm_reset(); }
    void TearDown() override {
        device.reset();
        delete MidiService::Instance();
    }

    // Creates the service and opens `number` with its filter set.
    void Open(int number) {
        MidiService::Instance();
        device = std::make_unique<wxMidiInDevice>(number);
        device->OpenInput();
        device->SetInputFilter();
    }

    std::unique_ptr<wxMidiMessage> Read() {
        wxMidiError error = -1;
        std::unique_ptr<wxMidiMessage> message(device->ReadMessage(&error));
        EXPECT_EQ(error == wxMIDI_NO_ERROR, message != nullptr);
        return message;
    }

    wxInitializer wx;
    std::unique_ptr<wxMidiInDevice> device;
};

TEST_F(MidiKit, ServiceStartsTimeBeforeMidiAndStopsTimeFirst) {
    MidiService* service = MidiService::Instance();
    EXPECT_EQ(MidiService::Instance(), service);
    EXPECT_EQ(Lines(fake_pm_calls()), (std::vector<std::string>{"Pt_Start 1", "Pm_Initialize"}));
    delete service;
    EXPECT_EQ(Lines(fake_pm_calls()),
              (std::vector<std::string>{"Pt_Start 1", "Pm_Initialize", "Pt_Stop", "Pm_Terminate"}));
}

TEST_F(MidiKit, DevicesReportTheirInfoAndOpenWithQueueOfFiftyAndFilters) {
    fake_pm_add_device("Synth", "ALSA", FAKE_PM_OUTPUT);
    fake_pm_add_device("Keytar", "MMSystem", FAKE_PM_INPUT);
    EXPECT_EQ(MidiService::Instance()->DeviceCount(), 2);
    wxMidiDevice output(0), input(1), missing(7);
    EXPECT_FALSE(output.IsInput());
    EXPECT_TRUE(input.IsInput());
    EXPECT_FALSE(missing.IsInput());
    EXPECT_EQ(input.Name(), "Keytar");
    EXPECT_EQ(input.InterfaceName(), "MMSystem");

    Open(1);
    EXPECT_EQ(Lines(fake_pm_calls()),
              (std::vector<std::string>{"Pt_Start 1", "Pm_Initialize", "Pm_OpenInput 1 50",
                                        "Pm_SetFilter 1 0x4100"}));
    // Active Sensing and Timing Clock never reach the reader.
    fake_pm_send_short(1, 0xFE, 0, 0);
    fake_pm_send_short(1, 0xF8, 0, 0);
    fake_pm_send_short(1, 0x90, 0x4D, 0x64);
    ASSERT_EQ(device->PollInput(), 1);
    auto note = Read();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->Status(), 0x90);
    EXPECT_EQ(device->PollInput(), 0);

    EXPECT_EQ(device->CloseInput(), wxMIDI_NO_ERROR);
    EXPECT_FALSE(fake_pm_is_open(1));
}

TEST_F(MidiKit, ReadsShortAndSystemExclusiveMessages) {
    fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
    Open(0);
    fake_pm_send_short(0, 0xE0, 0x12, 0x60);
    const unsigned char sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x4D, 0x64, 0x10, 0x20, 0xF7};
    fake_pm_send_sysex(0, sysex, sizeof sysex);
    fake_pm_send_short(0, 0x90, 0x4D, 0x00);

    auto bend = Read();
    ASSERT_TRUE(bend);
    EXPECT_EQ(bend->Kind(), wxMIDI_SHORT_MSG);
    const auto& bendShort = static_cast<const wxMidiShortMessage&>(*bend);
    EXPECT_EQ(bendShort.Status(), 0xE0);
    EXPECT_EQ(bendShort.Data1(), 0x12);
    EXPECT_EQ(bendShort.Data2(), 0x60);

    // Three events of sysex, each a sysex message: none of the pieces reads as a short message.
    const std::vector<std::vector<uint8_t>> pieces = {
        {0xF0, 0x7E, 0x7F, 0x09}, {0x01, 0x4D, 0x64, 0x10}, {0x20, 0xF7}};
    for (const auto& piece : pieces) {
        auto message = Read();
        ASSERT_TRUE(message);
        EXPECT_EQ(message->Kind(), wxMIDI_SYSEX_MSG);
        EXPECT_EQ(message->Status(), 0xF0);
        EXPECT_EQ(static_cast<const wxMidiSysExMessage&>(*message).Bytes(), piece);
    }

    auto release = Read();
    ASSERT_TRUE(release);
    EXPECT_EQ(release->Kind(), wxMIDI_SHORT_MSG);
    EXPECT_EQ(release->Status(), 0x90);
    EXPECT_EQ(static_cast<const wxMidiShortMessage&>(*release).Data2(), 0x00);
}

TEST_F(MidiKit, SysExCutShortByAStatusByteEndsThereAndRealTimeDoesNotEndIt) {
    fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
    Open(0);
    const unsigned char start[] = {0xF0, 0x01, 0x02, 0x03};
    const unsigned char more[] = {0x04, 0x05, 0xF7};
    fake_pm_send_sysex(0, start, sizeof start);
    fake_pm_send_short(0, 0xFA, 0, 0);  // real time (Start), between the pieces
    fake_pm_send_sysex(0, more, sizeof more);
    fake_pm_send_sysex(0, start, sizeof start);
    fake_pm_send_short(0, 0x90, 0x4D, 0x64);  // a status byte: the sysex is over

    const std::vector<std::pair<int, int>> expected = {{wxMIDI_SYSEX_MSG, 0xF0},
                                                       {wxMIDI_SHORT_MSG, 0xFA},
                                                       {wxMIDI_SYSEX_MSG, 0xF0},
                                                       {wxMIDI_SYSEX_MSG, 0xF0},
                                                       {wxMIDI_SHORT_MSG, 0x90}};
    for (const auto& [kind, status] : expected) {
        auto message = Read();
        ASSERT_TRUE(message);
        EXPECT_EQ(message->Kind(), kind);
        EXPECT_EQ(message->Status(), status);
    }
    wxMidiError error = wxMIDI_NO_ERROR;
    EXPECT_EQ(device->ReadMessage(&error), nullptr);
    EXPECT_NE(error, wxMIDI_NO_ERROR);
}

TEST_F(MidiKit, PollingThreadPostsWhileInputWaitsAndNothingAfterStop) {
    fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
    Open(0);
    Receiver receiver;
    ASSERT_EQ(device->StartPolling(&receiver), wxMIDI_NO_ERROR);
    fake_pm_send_short(0, 0x90, 0x4D, 0x64);
    ASSERT_TRUE(WaitFor(receiver, [&] { return receiver.count > 0; }));
    EXPECT_EQ(receiver.lastId, 0);
    auto note = Read();
    ASSERT_TRUE(note);

    device->StopPolling();
    Deliver(receiver);
    const int before = receiver.count;
    fake_pm_send_short(0, 0x90, 0x4F, 0x64);
    std::this_thread::sleep_for(50ms);
    Deliver(receiver);
    EXPECT_EQ(receiver.count, before);
    EXPECT_EQ(device->PollInput(), 1);  // the message waits for a reader; nobody is told

    // Deleting a polling device stops the thread but leaves the stream to CloseInput.
    ASSERT_EQ(device->StartPolling(&receiver), wxMIDI_NO_ERROR);
    device.reset();
    EXPECT_TRUE(fake_pm_is_open(0));
    EXPECT_EQ(Lines(fake_pm_calls()).back(), "Pm_SetFilter 0 0x4100");
}

TEST_F(MidiKit, DeviceThatFailsToOpenReportsErrorsAndItsThreadStaysQuiet) {
    fake_pm_add_device("Broken", "ALSA", FAKE_PM_INPUT | FAKE_PM_OPEN_FAILS);
    Open(0);
    EXPECT_FALSE(device->IsOpen());
    // No stream: the filter and the close do not reach PortMidi.
    EXPECT_EQ(Lines(fake_pm_calls()),
              (std::vector<std::string>{"Pt_Start 1", "Pm_Initialize", "Pm_OpenInput 0 50"}));
    for (int i = 0; i < 3; ++i) {
        const int polled = device->PollInput();
        EXPECT_NE(polled, 0);
        EXPECT_NE(polled, 1);
        wxMidiError error = wxMIDI_NO_ERROR;
        EXPECT_EQ(device->ReadMessage(&error), nullptr);
        EXPECT_NE(error, wxMIDI_NO_ERROR);
    }

    Receiver receiver;
    const double cpuBefore = ProcessCpuSeconds();
    ASSERT_EQ(device->StartPolling(&receiver), wxMIDI_NO_ERROR);
    std::this_thread::sleep_for(300ms);
    device->StopPolling();
    const double cpuUsed = ProcessCpuSeconds() - cpuBefore;
    Deliver(receiver);
    EXPECT_EQ(receiver.count, 0);
    EXPECT_LT(cpuUsed, 0.1) << "the polling thread spins";  // spinning would take ~0.3 s

    EXPECT_EQ(device->CloseInput(), wxMIDI_NO_ERROR);
    EXPECT_EQ(Lines(fake_pm_calls()).back(), "Pm_OpenInput 0 50");
}

TEST_F(MidiKit, DeviceThatStartsFailingWhileOpenIsPolledSlowlyAndPostsNothing) {
    fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
    Open(0);
    Receiver receiver;
    ASSERT_EQ(device->StartPolling(&receiver), wxMIDI_NO_ERROR);
    fake_pm_fail(0);
    fake_pm_send_short(0, 0x90, 0x4D, 0x64);
    const long pollsBefore = fake_pm_poll_count(0);
    std::this_thread::sleep_for(300ms);
    const long polls = fake_pm_poll_count(0) - pollsBefore;
    device->StopPolling();
    Deliver(receiver);
    EXPECT_EQ(receiver.count, 0);
    EXPECT_LT(polls, 50) << "a failing stream is polled every millisecond";
    EXPECT_LT(device->PollInput(), 0);
    wxMidiError error = wxMIDI_NO_ERROR;
    EXPECT_EQ(device->ReadMessage(&error), nullptr);
    EXPECT_NE(error, wxMIDI_NO_ERROR);
}

}  // namespace
