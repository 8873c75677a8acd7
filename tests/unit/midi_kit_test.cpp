#include <gtest/gtest.h>
#include <time.h>
#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_portmidi.h"
#include "midi/wxMidi.h"

namespace {

using namespace std::chrono_literals;

// Writes down what a reading thread tells it, as "note 90 4D 64", "lost", "gone", "stopping",
// and which thread told it.
class Recorder : public wxMidiListener {
public:
    std::vector<std::string> Heard() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_heard;
    }
    size_t Count(const std::string& what) const {
        const auto heard = Heard();
        return static_cast<size_t>(std::count(heard.begin(), heard.end(), what));
    }
    bool OneThread() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_threads.size() == 1 && !m_threads.count(std::this_thread::get_id());
    }

private:
    void OnMidiMessage(const wxMidiMessage& message) override {
        char text[32];
        const auto* shortMessage = dynamic_cast<const wxMidiShortMessage*>(&message);
        std::snprintf(text, sizeof text, "note %02X %02X %02X", message.Status(),
                      shortMessage ? shortMessage->Data1() : 0,
                      shortMessage ? shortMessage->Data2() : 0);
        Add(text);
    }
    void OnMidiDrained(bool) override { Note(); }
    void OnMidiLost() override { Add("lost"); }
    void OnMidiGone() override { Add("gone"); }
    void OnMidiStopping() override { Add("stopping"); }

    void Add(const std::string& what) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_heard.push_back(what);
        m_threads.insert(std::this_thread::get_id());
    }
    void Note() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_threads.insert(std::this_thread::get_id());
    }

    mutable std::mutex m_lock;
    std::vector<std::string> m_heard;
    std::set<std::thread::id> m_threads;
};

// Waits until `done` or two seconds pass.
template <typename Done>
bool WaitFor(Done done) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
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

    // Creates the service and opens `number`, with its filter set unless told otherwise.
    void Open(int number, bool filtered = true) {
        MidiService::Instance();
        device = std::make_unique<wxMidiInDevice>(number);
        device->OpenInput();
        if (filtered) device->SetInputFilter();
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

TEST_F(MidiKit, DevicesReportTheirInfoAndOpenWithTheirQueueAndFilters) {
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
              (std::vector<std::string>{"Pt_Start 1", "Pm_Initialize",
                                        "Pm_OpenInput 1 " + std::to_string(kInputQueueSize),
                                        "Pm_SetFilter 1 0x3C00FF4F", "Pm_SetChannelMask 1 0x1"}));
    // Only what can mean something takes room in the queue: Note On, Note Off and Pitch Bend on
    // channel 1.
    const unsigned char sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    fake_pm_send_sysex(1, sysex, sizeof sysex);
    for (const unsigned status :
         {0xFE, 0xF8, 0xFA, 0xFC, 0xFF, 0xF2, 0xB0, 0xC0, 0xA0, 0xD0, 0x91, 0x9F, 0xE1, 0x81}) {
        fake_pm_send_short(1, status, 0x01, 0x02);
    }
    for (const unsigned status : {0x90, 0x80, 0xE0}) fake_pm_send_short(1, status, 0x4D, 0x64);
    for (const unsigned status : {0x90, 0x80, 0xE0}) {
        auto message = Read();
        ASSERT_TRUE(message);
        EXPECT_EQ(message->Status(), status);
    }
    EXPECT_EQ(device->PollInput(), 0);

    EXPECT_EQ(device->CloseInput(), wxMIDI_NO_ERROR);
    EXPECT_FALSE(fake_pm_is_open(1));
}

TEST_F(MidiKit, ReadsShortAndSystemExclusiveMessages) {
    fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
    Open(0, false);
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
    Open(0, false);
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

TEST_F(MidiKit, ReadingThreadHandsOverEveryMessageInOrderAndEndsOnce) {
    fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
    Open(0);
    Recorder recorder;
    ASSERT_EQ(device->StartReading(&recorder, nullptr), wxMIDI_NO_ERROR);
    fake_pm_send_short(0, 0x90, 0x4D, 0x64);
    fake_pm_send_short(0, 0xE0, 0x00, 0x60);
    fake_pm_send_short(0, 0x90, 0x4D, 0x00);
    ASSERT_TRUE(WaitFor([&] { return recorder.Heard().size() == 3; }));
    EXPECT_EQ(recorder.Heard(),
              (std::vector<std::string>{"note 90 4D 64", "note E0 00 60", "note 90 4D 00"}));
    EXPECT_TRUE(recorder.OneThread()) << "read on one thread of its own";

    device->StopReading();
    EXPECT_EQ(recorder.Heard().back(), "stopping");
    EXPECT_EQ(recorder.Count("stopping"), 1u);
    fake_pm_send_short(0, 0x90, 0x4F, 0x64);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fake_pm_pending(0), 1) << "nothing reads once the thread has ended";

    // Deleting a reading device ends the thread but leaves the stream to CloseInput.
    ASSERT_EQ(device->StartReading(&recorder, nullptr), wxMIDI_NO_ERROR);
    device.reset();
    EXPECT_EQ(recorder.Count("stopping"), 2u);
    EXPECT_TRUE(fake_pm_is_open(0));
}

TEST_F(MidiKit, DeviceThatFailsToOpenSaysWhyAndGetsNoThread) {
    fake_pm_add_device("Broken", "ALSA", FAKE_PM_INPUT | FAKE_PM_OPEN_FAILS);
    Open(0);
    EXPECT_FALSE(device->IsOpen());
    EXPECT_FALSE(device->ErrorText().empty());
    // No stream: the filter and the close do not reach PortMidi.
    EXPECT_EQ(Lines(fake_pm_calls()),
              (std::vector<std::string>{"Pt_Start 1", "Pm_Initialize",
                                        "Pm_OpenInput 0 " + std::to_string(kInputQueueSize)}));
    Recorder recorder;
    EXPECT_EQ(device->StartReading(&recorder, nullptr), wxMIDI_ERROR_NOT_OPEN);
    EXPECT_FALSE(device->IsReading());
    EXPECT_EQ(device->CloseInput(), wxMIDI_NO_ERROR);
    EXPECT_EQ(Lines(fake_pm_calls()).size(), 3u);
}

TEST_F(MidiKit, ADeviceThatFailsOrLeavesTheSystemsListIsGoneOnceAndReadNoMore) {
    fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
    struct Case {
        const char* what;
        bool failStream;
    };
    for (const Case& c : {Case{"stream fails", true}, Case{"no longer listed", false}}) {
        Open(0);
        Recorder recorder;
        std::atomic<bool> listed{true};
        ASSERT_EQ(device->StartReading(&recorder, [&] { return listed.load(); }), wxMIDI_NO_ERROR);
        if (c.failStream) {
            fake_pm_fail(0);
        } else {
            listed = false;
        }
        ASSERT_TRUE(WaitFor([&] { return recorder.Count("gone") == 1; })) << c.what;
        const long polls = fake_pm_poll_count(0);
        fake_pm_send_short(0, 0x90, 0x4D, 0x64);
        std::this_thread::sleep_for(100ms);
        device->StopReading();
        EXPECT_EQ(recorder.Count("gone"), 1u) << c.what;
        EXPECT_EQ(recorder.Heard().back(), "stopping") << c.what;
        EXPECT_EQ(recorder.Count("note 90 4D 64"), 0u) << c.what;
        EXPECT_EQ(fake_pm_poll_count(0), polls) << c.what << ": asked again after it was gone";
        device->CloseInput();
        device.reset();
        delete MidiService::Instance();
        fake_pm_reset();
        fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
    }
}

}  // namespace
