// The real program and the keytar as players plug it, a USB MIDI device
// (tests/kernel/usb_keytar.h): the kernel's own USB stack enumerates it and snd-usb-audio reads it,
// in a guest of Debian's own kernel booted without snd-virmidi (boot.sh --no-virmidi), so the USB
// keytar is the first sound card, as on a player's machine. The program is started as a player
// starts it, with nothing picked, and never touched; the X server of the guest's Xvfb is the
// witness of what it types and clicks.
//
// The guest runs programs 5 to 20 times slower than the host: the limits here are generous, but
// for the one the README promises (a held fret let go within 2 s of an unplug), measured on the
// guest's clock.
#include "kernel/usb_keytar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "kernel/guest_keytar.h"
#include "kernel/guest_program.h"

namespace e2e {
namespace {

constexpr int kLetGoMs = 2000;

class UsbKeytarTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        keytar_ = new UsbKeytar;
        ASSERT_TRUE(keytar_->Make(&why)) << why;
    }
    static void TearDownTestSuite() {
        keytar_->Remove();
        delete keytar_;
        keytar_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(keytar_, nullptr);
        ResetInput();
        ASSERT_NO_FATAL_FAILURE(PlugIn());
    }

    void TearDown() override { EndTheProgram(program_); }

    // Plugged in, as far as the host listing the keytar's port, by whichever way it went.
    void PlugIn(pid_t running = 0) {
        if (!keytar_->Bound()) {
            ASSERT_TRUE(keytar_->Bind(running));
        }
        ASSERT_TRUE(keytar_->Authorize(true));
        ASSERT_TRUE(UsbKeytar::WaitUntilListed(true)) << SequencerState();
    }

    void Start() {
        Launch launch;
        launch.fake = Fake::Kernel;
        program_ = std::make_unique<Corvelle>(launch);
        ASSERT_TRUE(program_->WaitUntilReady(kStartMs)) << SequencerState() << program_->Report();
    }

    // Everything the X server reports for `bytes`, up to the bend sent after them that the
    // program turns into kMarkerEvent.
    Events Played(const Bytes& bytes, int timeoutMs = kWaitMs) {
        keytar_->Send(Joined({bytes, {0xE0, 0x00, 0x50}}));
        Events events = EventsUpTo(kMarkerEvent, timeoutMs);
        if (events.empty() || events.back() != kMarkerEvent) {
            events.push_back("(no marker)");
        } else {
            events.pop_back();
        }
        return events;
    }

    // The fret, again and again until it plays (the program opens the keytar only once it has
    // heard of it), then let go.
    bool PlaysAgain() {
        Events events;
        const auto pressed = [&] {
            return std::search(events.begin(), events.end(), kFretPressed.begin(),
                               kFretPressed.end()) != events.end();
        };
        for (const int64_t until = NowMs() + kWaitMs; !pressed() && NowMs() < until;) {
            if (UsbKeytar::Listed()) keytar_->Send(kFret);
            const Events more = EventsUpTo("button press 1", 250);
            events.insert(events.end(), more.begin(), more.end());
        }
        if (!pressed()) return false;
        // Each fret sent meanwhile may have played: their ends come with the last one's release.
        const Events released = Played(kFretUp);
        EXPECT_TRUE(!released.empty() && released.back() == "button release 1")
            << testing::PrintToString(released);
        return true;
    }

    // Both of the held fret's releases, in whichever order they come, and how long they took
    // from `since`.
    static Events LetGo(int64_t since, int timeoutMs, int64_t* tookMs) {
        Events events = EventsUpTo("button release 1", timeoutMs);
        if (std::find(events.begin(), events.end(), "key release v") == events.end()) {
            const Events more = EventsUpTo("key release v", timeoutMs - (NowMs() - since));
            events.insert(events.end(), more.begin(), more.end());
        }
        *tookMs = NowMs() - since;
        std::sort(events.begin(), events.end());
        return events;
    }

    static UsbKeytar* keytar_;
    std::unique_ptr<Corvelle> program_;
};

UsbKeytar* UsbKeytarTest::keytar_ = nullptr;

// The first start, Midi Through there as the kernel gives it and the USB keytar plugged in: the
// program opens the keytar by itself and plays it, and a burst in one USB write plays to its
// last note.
TEST_F(UsbKeytarTest, TheFirstStartPlaysTheUsbKeytarToTheLastNoteOfABurst) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string clients = ReadFile("/proc/asound/seq/clients");
    EXPECT_NE(clients.find("Client  14 : \"Midi Through\""), std::string::npos) << clients;
    EXPECT_NE(clients.find("Client  16 : \"USB Keytar\""), std::string::npos) << clients;
    // The program's client reads the keytar's port alone.
    std::vector<std::string> read;
    for (const std::string& subscription : SequencerSubscriptions()) {
        const int dest = std::atoi(subscription.c_str() + subscription.find('>') + 1);
        if (std::atoi(subscription.c_str()) > 0 && dest >= 128) read.push_back(subscription);
    }
    ASSERT_EQ(read.size(), 1u) << SequencerState();
    EXPECT_EQ(read[0].rfind("16:0>", 0), 0u) << read[0];
    EXPECT_EQ(Played(kFret), kFretPressed);
    EXPECT_EQ(Played(kFretUp), kFretReleased);

    // Fewer than the sequencer's FIFO for the program holds (200 events), so nothing may be lost
    // whenever the program reads: the five frets pressed and let go, 95 times over.
    const uint8_t frets[] = {0x4D, 0x4F, 0x51, 0x53, 0x54};
    const char* keys[] = {"v", "c", "x", "z", "Shift_L"};
    Bytes burst;
    Events expected;
    for (int i = 0; i < 95; ++i) {
        burst.insert(burst.end(), {0x90, frets[i % 5], 0x64, 0x90, frets[i % 5], 0x00});
        const std::string key = keys[i % 5];
        expected.insert(expected.end(), {"key press " + key, "button press 1", "key release " + key,
                                         "button release 1"});
    }
    EXPECT_EQ(Played(burst, 60000), expected);
}

// A fret held and the keytar unplugged: let go within 2 s. Plugged back, and unplugged and
// plugged back at once, it plays again without a touch of the window.
struct Way {
    const char* name;
    bool udc;  // the gadget let go of by its controller, else refused by the host
};

void PrintTo(const Way& way, std::ostream* os) { *os << way.name; }

class UsbUnplug : public UsbKeytarTest, public testing::WithParamInterface<Way> {
protected:
    void Unplug() {
        if (GetParam().udc) {
            ASSERT_TRUE(keytar_->Unbind());
        } else {
            ASSERT_TRUE(keytar_->Authorize(false));
        }
    }
};

TEST_P(UsbUnplug, AHeldFretIsLetGoAndTheKeytarPlaysAgainUntouched) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(Played(kFret), kFretPressed);
    const int64_t unplugged = NowMs();
    ASSERT_NO_FATAL_FAILURE(Unplug());
    int64_t tookMs = 0;
    EXPECT_EQ(LetGo(unplugged, kLetGoMs, &tookMs), (Events{"button release 1", "key release v"}))
        << "after " << tookMs << " ms";
    EXPECT_LE(tookMs, kLetGoMs);
    std::cout << GetParam().name << ": let go " << tookMs << " ms after the unplug\n";
    ASSERT_TRUE(UsbKeytar::WaitUntilListed(false)) << SequencerState();
    SleepMs(1000);
    ASSERT_NO_FATAL_FAILURE(PlugIn(program_->Pid()));
    EXPECT_TRUE(PlaysAgain()) << "after the plug\n" << SequencerState();

    // A bounce: whatever the host saw of it, what was held is let go and the keytar plays.
    ASSERT_EQ(Played(kFret), kFretPressed);
    ASSERT_NO_FATAL_FAILURE(Unplug());
    ASSERT_NO_FATAL_FAILURE(PlugIn(program_->Pid()));
    EXPECT_EQ(LetGo(NowMs(), kWaitMs, &tookMs), (Events{"button release 1", "key release v"}))
        << "at the bounce";
    EXPECT_TRUE(PlaysAgain()) << "after the bounce\n" << SequencerState();
    EXPECT_TRUE(program_->Running());
}

INSTANTIATE_TEST_SUITE_P(Ways, UsbUnplug,
                         testing::Values(Way{"ControllerUnbound", true},
                                         Way{"HostRefusesTheDevice", false}),
                         [](const testing::TestParamInfo<Way>& info) { return info.param.name; });

// Nothing plugged in at the start (Midi Through alone): the USB keytar plugged in afterwards is
// opened and plays, without a touch of the window.
TEST_F(UsbKeytarTest, AUsbKeytarPluggedInAfterTheStartPlaysUntouched) {
    ASSERT_TRUE(keytar_->Unbind());
    ASSERT_TRUE(UsbKeytar::WaitUntilListed(false)) << SequencerState();
    Launch launch;
    launch.fake = Fake::Kernel;
    program_ = std::make_unique<Corvelle>(launch);
    ASSERT_TRUE(WaitForWindow("Corvelle", true, kStartMs, program_->Pid()));
    // The program has had its look at the inputs, Midi Through alone.
    SleepMs(3000);
    ASSERT_NO_FATAL_FAILURE(PlugIn(program_->Pid()));
    EXPECT_TRUE(PlaysAgain()) << SequencerState();
}

}  // namespace
}  // namespace e2e
