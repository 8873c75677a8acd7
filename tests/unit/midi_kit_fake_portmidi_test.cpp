// The MIDI kit's cases that only a fake at the PortMidi API can show: the service's calls of
// PortMidi and PortTime, and a stream that reports errors (Debian's PortMidi over ALSA never reports
// one: an unplugged device's events just stop). Everything else about the kit runs on the real
// library in midi_kit_test.cpp; this file is its own binary, since the fake replaces PortMidi.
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
#include "midi_kit_support.h"

namespace {

using namespace std::chrono_literals;
using namespace midi_kit_test;

class MidiKit : public DeviceTest {
protected:
    void SetUp() override { fake_pm_reset(); }
    void TearDown() override {
        device.reset();
        delete MidiService::Instance();
    }
};

// PortTime is never started: input keeps the system's own stamps, and on Windows PortTime's start
// would hold the system's timer resolution at 1 ms for the program's life.
TEST_F(MidiKit, ServiceStartsAndEndsPortMidiAlone) {
    MidiService* service = MidiService::Instance();
    EXPECT_EQ(MidiService::Instance(), service);
    EXPECT_EQ(Lines(fake_pm_calls()), (std::vector<std::string>{"Pm_Initialize"}));
    delete service;
    EXPECT_EQ(Lines(fake_pm_calls()), (std::vector<std::string>{"Pm_Initialize", "Pm_Terminate"}));
}

TEST_F(MidiKit, ADeviceThatFailsOrLeavesTheSystemsListIsGoneOnceAndReadNoMore) {
    fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
    struct Case {
        const char* what;
        bool failStream;
    };
    // Unplugged for real, the device leaves the system's list: midi_kit_test.cpp shows it on
    // Debian's PortMidi. Both ways are kept here, where the polls can be counted.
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
