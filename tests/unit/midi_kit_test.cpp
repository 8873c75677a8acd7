// The MIDI kit on Debian's PortMidi over the fake ALSA sequencer (linked ahead of the real
// library, so its sequencer calls are the ones PortMidi makes): what the kit sees is what
// PortMidi makes of the sequencer's events. What only a fake at the PortMidi API can show is in
// midi_kit_fake_portmidi_test.cpp.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_alsa.h"
#include "midi/midi_ports.h"
#include "midi/wxMidi.h"
#include "midi_kit_support.h"

namespace {

using namespace std::chrono_literals;
using namespace midi_kit_test;

long CountLog(const std::string& start) {
    const std::vector<std::string> lines = Lines(fake_alsa_log());
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// The input of the first device plugged in: PortMidi lists the kernel's Midi Through first.
constexpr int kFirstCardInput = 2;

class MidiKit : public DeviceTest {
protected:
    void SetUp() override { fake_alsa_reset(); }
    void TearDown() override {
        // Pm_Terminate leaves a stream still open (and its queue) allocated.
        if (device) device->CloseInput();
        device.reset();
        delete MidiService::Instance();
        EXPECT_EQ(fake_alsa_violations(), 0) << fake_alsa_log();
    }

    // Every message waiting, as "E0 ..": the status of each; an error ends the list as "error N".
    std::vector<std::string> ReadAll() {
        std::vector<std::string> read;
        for (;;) {
            wxMidiError error = wxMIDI_NO_ERROR;
            std::unique_ptr<wxMidiMessage> message(device->ReadMessage(&error));
            if (!message) {
                if (error != wxMIDI_ERROR_NO_DATA) read.push_back("error " + std::to_string(error));
                return read;
            }
            char text[8];
            std::snprintf(text, sizeof text, "%02X", message->Status());
            read.push_back(text);
        }
    }

};

TEST_F(MidiKit, DevicesReportTheirInfoAndOpenWithTheirFilters) {
    fake_alsa_command("plug out:Synth");
    fake_alsa_command("plug in:Keytar");
    // After the kernel's Midi Through (an output and an input, devices 0 and 1).
    EXPECT_EQ(MidiService::Instance()->DeviceCount(), 4);
    wxMidiDevice output(2), input(3), missing(7);
    EXPECT_FALSE(output.IsInput());
    EXPECT_TRUE(input.IsInput());
    EXPECT_FALSE(missing.IsInput());
    EXPECT_EQ(input.Name(), "Keytar");
    EXPECT_EQ(input.InterfaceName(), "ALSA");
    EXPECT_EQ(MidiService::Instance()->InputNames(),
              (std::vector<std::string>{"Midi Through Port-0", "Keytar"}));

    Open(3);
    EXPECT_EQ(CountLog("subscribe Keytar "), 1);
    // Only what can mean something reaches the reader: Note On, Note Off and Pitch Bend on
    // channel 1.
    fake_alsa_command("sysex Keytar F0 7E 7F 09 01 F7");
    for (const char* status :
         {"FE", "F8", "FA", "FC", "FF", "F2", "B0", "C0", "A0", "D0", "91", "9F", "E1", "81"}) {
        fake_alsa_command((std::string("short Keytar ") + status + " 01 02").c_str());
    }
    for (const char* status : {"90", "80", "E0"}) {
        fake_alsa_command((std::string("short Keytar ") + status + " 4D 64").c_str());
    }
    // PortMidi 217's filter lets two through: a filtered SysEx still hands over its F0 byte as a
    // message of its own (pm_read_bytes passes every status byte it skips to pm_read_short), and
    // its status filter knows system common messages such as Song Position (F2) only by their
    // real-time bits, which it tests for real-time messages alone. One queue entry each.
    EXPECT_EQ(ReadAll(), (std::vector<std::string>{"F0", "F2", "90", "80", "E0"}));
    EXPECT_EQ(device->PollInput(), 0);

    EXPECT_EQ(device->CloseInput(), wxMIDI_NO_ERROR);
    EXPECT_EQ(CountLog("unsubscribe Keytar "), 1);
}

// The stream holds kInputQueueSize events: so many waiting are read back whole, one more is lost
// and the read says so. The sequencer holds 200 events for its reader, so they come in pieces,
// one message read after each (which moves the piece into PortMidi's queue).
TEST_F(MidiKit, TheQueueHoldsWhatItWasOpenedWith) {
    fake_alsa_command("plug in:Keytar");
    for (const int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        Open(kFirstCardInput);
        const int pieces = 7;
        int fed = 0;
        for (int piece = 0; piece < pieces; ++piece) {
            // The last piece brings the queue to its size (or one past it) just before its read.
            const int count = piece < pieces - 1 ? 150 : kInputQueueSize + (pieces - 1) - fed + extra;
            fake_alsa_command(("burst Keytar " + std::to_string(count)).c_str());
            fed += count;
            ASSERT_TRUE(Read());
        }
        const std::vector<std::string> rest = ReadAll();
        if (extra == 0) {
            EXPECT_EQ(rest.size(), static_cast<size_t>(fed - pieces));
            EXPECT_EQ(std::count(rest.begin(), rest.end(), "E0"), fed - pieces);
        } else {
            ASSERT_FALSE(rest.empty());
            EXPECT_EQ(rest.back(), "error " + std::to_string(pmBufferOverflow));
        }
        EXPECT_EQ(CountLog("enospc "), 0);
        device->CloseInput();
        device.reset();
    }
}

TEST_F(MidiKit, ReadsShortAndSystemExclusiveMessages) {
    fake_alsa_command("plug in:Keytar");
    Open(kFirstCardInput, false);
    fake_alsa_command("short Keytar E0 12 60");
    fake_alsa_command("sysex Keytar F0 7E 7F 09 01 4D 64 10 20 F7");
    fake_alsa_command("short Keytar 90 4D 00");

    auto bend = Read();
    ASSERT_TRUE(bend);
    EXPECT_EQ(bend->Kind(), wxMIDI_SHORT_MSG);
    const auto& bendShort = static_cast<const wxMidiShortMessage&>(*bend);
    EXPECT_EQ(bendShort.Status(), 0xE0);
    EXPECT_EQ(bendShort.Data1(), 0x12);
    EXPECT_EQ(bendShort.Data2(), 0x60);

    // PortMidi packs the sequencer's SysEx four bytes to an event; each is a sysex message, none
    // of the pieces reads as a short message.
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

TEST_F(MidiKit, ReadingThreadHandsOverEveryMessageInOrderAndEndsOnce) {
    fake_alsa_command("plug in:Keytar");
    Open(kFirstCardInput);
    Recorder recorder;
    ASSERT_EQ(device->StartReading(&recorder, nullptr), wxMIDI_NO_ERROR);
    fake_alsa_command("short Keytar 90 4D 64");
    fake_alsa_command("short Keytar E0 00 60");
    fake_alsa_command("short Keytar 90 4D 00");
    ASSERT_TRUE(WaitFor([&] { return recorder.Heard().size() == 3; }));
    EXPECT_EQ(recorder.Heard(),
              (std::vector<std::string>{"note 90 4D 64", "note E0 00 60", "note 90 4D 00"}));
    EXPECT_TRUE(recorder.OneThread()) << "read on one thread of its own";

    device->StopReading();
    EXPECT_EQ(recorder.Heard().back(), "stopping");
    EXPECT_EQ(recorder.Count("stopping"), 1u);
    const long readable = CountLog("readable ");
    fake_alsa_command("short Keytar 90 4F 64");
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(CountLog("readable "), readable) << "something reads once the thread has ended";

    // Deleting a reading device ends the thread but leaves the stream to CloseInput. Opened
    // anew first: a second thread reading a subscription the first one read is a fault of its
    // own (the fake's record of readers lasts as long as the subscription).
    ASSERT_EQ(device->CloseInput(), wxMIDI_NO_ERROR);
    Open(kFirstCardInput);
    ASSERT_EQ(device->StartReading(&recorder, nullptr), wxMIDI_NO_ERROR);
    device.reset();
    EXPECT_EQ(recorder.Count("stopping"), 2u);
    EXPECT_EQ(CountLog("unsubscribe Keytar "), 1);
}

// The reading thread sleeps on the sequencer connection PortMidi reads through: no pass while
// nothing comes, and every message of a paced stream, a burst and a SysEx read as it comes. The
// fake's descriptor is readable exactly while the connection's FIFO holds events, as the
// kernel's is.
TEST_F(MidiKit, TheReadingThreadSleepsUntilInputComes) {
    fake_alsa_command("plug in:Keytar");
    Open(kFirstCardInput, false);
    Recorder recorder;
    ASSERT_EQ(device->StartReading(&recorder, nullptr), wxMIDI_NO_ERROR);
    const auto idle = [&] {
        // Asleep twice a few milliseconds apart with no pass between: not just between two.
        const size_t passes = recorder.Passes();
        if (!device->Asleep()) return false;
        std::this_thread::sleep_for(5ms);
        return device->Asleep() && recorder.Passes() == passes;
    };
    ASSERT_TRUE(WaitFor(idle));
    EXPECT_TRUE(device->SleepsUntilInput()) << "looks on a clock instead";
    size_t passes = recorder.Passes();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recorder.Passes(), passes) << "woke with nothing sent";

    // Each wake-up finds something: never more passes than messages.
    fake_alsa_command("paced Keytar 40 2000 4D 64 00");
    fake_alsa_command("burst Keytar 150");
    fake_alsa_command("sysex Keytar F0 7E 7F 09 01 F7");
    const size_t expected = 40 + 150 + 2;  // the SysEx in two pieces of four bytes and two
    ASSERT_TRUE(WaitFor([&] { return recorder.Heard().size() == expected; }))
        << recorder.Heard().size();
    EXPECT_EQ(recorder.Count("note 90 4D 64"), 20u);
    EXPECT_EQ(recorder.Count("note 90 4D 00"), 20u);
    EXPECT_LE(recorder.Passes() - passes, expected);
    ASSERT_TRUE(WaitFor(idle));
    passes = recorder.Passes();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder.Passes(), passes) << "woke with nothing sent";

    // Stopped while asleep with nothing coming, it ends.
    device->StopReading();
    EXPECT_EQ(recorder.Heard().back(), "stopping");
}

TEST_F(MidiKit, DeviceThatFailsToOpenSaysWhyAndGetsNoThread) {
    fake_alsa_command("plug in-busy:Broken");
    Open(kFirstCardInput);
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(device->ErrorText(), "Device or resource busy");
    EXPECT_EQ(CountLog("refused Broken "), 1);
    Recorder recorder;
    EXPECT_EQ(device->StartReading(&recorder, nullptr), wxMIDI_ERROR_NOT_OPEN);
    EXPECT_FALSE(device->IsReading());
    EXPECT_EQ(device->CloseInput(), wxMIDI_NO_ERROR);
    // No stream: nothing was subscribed, so the close unsubscribes nothing.
    EXPECT_EQ(CountLog("subscribe "), 0);
    EXPECT_EQ(CountLog("unsubscribe "), 0);
}

// Unplugged, the device's events just stop: the system's list tells the thread it is gone.
TEST_F(MidiKit, AnUnpluggedDeviceIsGoneOnceAndReadNoMore) {
    fake_alsa_command("plug in:Keytar");
    Open(kFirstCardInput);
    Recorder recorder;
    const auto listed = [] {
        bool known = false;
        const std::vector<MidiPort> ports = ListMidiInputs(&known);
        return std::any_of(ports.begin(), ports.end(),
                           [](const MidiPort& port) { return port.name == "Keytar"; });
    };
    ASSERT_EQ(device->StartReading(&recorder, listed), wxMIDI_NO_ERROR);
    fake_alsa_command("short Keytar 90 4D 64");
    ASSERT_TRUE(WaitFor([&] { return recorder.Count("note 90 4D 64") == 1; }));
    fake_alsa_command("unplug Keytar");
    ASSERT_TRUE(WaitFor([&] { return recorder.Count("gone") == 1; }));
    std::this_thread::sleep_for(100ms);
    device->StopReading();
    EXPECT_EQ(recorder.Count("gone"), 1u);
    EXPECT_EQ(recorder.Heard().back(), "stopping");
    device->CloseInput();
}

}  // namespace
