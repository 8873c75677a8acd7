// Keys and clicks through the kernel's uinput, with the kernel's evdev as the witness: run by
// tests/kernel/boot.sh in a guest of Debian's own kernel under QEMU, as root, where uinput and
// evdev are loaded as on a booted machine. What the program's virtual device "Corvelle" sends is
// read back from its /dev/input/eventN with libevdev, event by event: the exact codes and values,
// a SYN_REPORT after each record, and nothing the device did not declare (the kernel drops every
// event of an undeclared code, so a code missing from the declaration is missing here).
//
// First the input layer itself, in this process; then the real program on the real kernel's ALSA
// sequencer, the kernel's virtual MIDI card (snd-virmidi) as the keytar, on an Xvfb of the guest's
// own that would show any key that went through XTest instead. Each way out lets go of what is
// held and the device goes with the program, also when the program is killed.
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/interpret.h"
#include "core/live_bindings.h"
#include "e2e/e2e_support.h"
#include "kernel/evdev_witness.h"
#include "kernel/guest_keytar.h"
#include "output/input.h"
#include "output/input_linux.h"

namespace e2e {
namespace {

using Events = std::vector<std::string>;

// One record as the device must send it: its event and the SYN_REPORT that ends it.
Events Record(const std::string& event) { return {event, "SYN_REPORT 0"}; }

Events Records(std::initializer_list<const char*> events) {
    Events all;
    for (const char* event : events) {
        const Events one = Record(event);
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

// --- The input layer in this process -------------------------------------------------------------

class UinputDevice : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(LoadModule("uinput"));
        ASSERT_TRUE(LoadModule("evdev"));
        unsetenv("CORVELLE_UINPUT");
        OpenInput("uinput");
    }
    static void TearDownTestSuite() { CloseInput(); }

    void SetUp() override {
        ASSERT_EQ(InputWayNotice(),
                  "Keys and clicks go through the virtual input device \"Corvelle\" (uinput).");
        ASSERT_TRUE(witness_.Open(kWaitMs));
    }

    // Everything the device sent for `act`: uinput hands each write to evdev before it returns.
    template <typename Act>
    Events Sent(Act act) {
        act();
        return witness_.Now();
    }

    Witness witness_;
};

// The device declares what Corvelle sends, and REL_Y and REL_WHEEL, never sent, that libinput
// needs to take it as a pointer whose middle button is a button; nothing else.
TEST_F(UinputDevice, DeclaresExactlyWhatCorvelleSends) {
    libevdev* device = witness_.Device();
    EXPECT_STREQ(libevdev_get_name(device), "Corvelle");
    EXPECT_EQ(libevdev_get_id_bustype(device), BUS_VIRTUAL);
    Events declared;
    for (unsigned type = 0; type <= EV_MAX; ++type) {
        if (!libevdev_has_event_type(device, type)) continue;
        declared.push_back(libevdev_event_type_get_name(type));
        const int max = libevdev_event_type_get_max(type);
        for (int code = 0; type != EV_SYN && code <= max; ++code) {
            if (libevdev_has_event_code(device, type, static_cast<unsigned>(code))) {
                declared.push_back(libevdev_event_code_get_name(type, static_cast<unsigned>(code)));
            }
        }
    }
    EXPECT_EQ(declared, (Events{"EV_SYN", "EV_KEY", "KEY_ESC", "KEY_LEFTSHIFT", "KEY_Z", "KEY_X",
                                "KEY_C", "KEY_V", "BTN_LEFT", "BTN_RIGHT", "BTN_MIDDLE", "EV_REL",
                                "REL_X", "REL_Y", "REL_WHEEL"}));
}

// Each of the nine buttons, pressed and released: one record each, its key at its US place.
TEST_F(UinputDevice, EachButtonPressesAndReleasesItsKey) {
    const struct {
        GameButton button;
        const char* code;
    } rows[] = {
        {Green, "KEY_V"},          {Red, "KEY_C"},
        {Yellow, "KEY_X"},         {Blue, "KEY_Z"},
        {Orange, "KEY_LEFTSHIFT"}, {StarPower, "BTN_MIDDLE"},
        {StrumDown, "BTN_LEFT"},   {StrumUp, "BTN_RIGHT"},
        {Menu, "KEY_ESC"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(kButtonNames[row.button]);
        const std::string code = row.code;
        EXPECT_EQ(Sent([&] { PressButton(row.button); }), Record(code + " 1"));
        EXPECT_EQ(Sent([&] { ReleaseButton(row.button); }), Record(code + " 0"));
    }
}

// Notes and bends as the reading thread plays them, from the default bindings.
TEST_F(UinputDevice, AFretWithItsStrumAndEachSizeOfBend) {
    LiveBindings bindings;
    CodeMap map;
    SetDefaultBindings(map);
    bindings.Set(map);
    const auto play = [&](uint8_t status, uint8_t data1, uint8_t data2) {
        return Sent([&] {
            const MessageEffect effect = EffectOf(status, data1, data2, bindings);
            if (effect.meaning == MessageMeaning::PitchBend) SendMouseMotion(effect.motion);
            if (effect.bound) SendPlay(effect.play);
        });
    };
    EXPECT_EQ(play(0x90, 0x4D, 0x64), Records({"KEY_V 1", "BTN_LEFT 1"}));
    // Bends to the top, the bottom, a half and a little: the whammy's rightward motion. The
    // bend back to the middle is a motion of 0, which the kernel passes on to no one.
    const struct {
        uint8_t lsb, msb;
        Events events;
    } bends[] = {
        {0x00, 0x7F, Record("REL_X 295")},
        {0x00, 0x00, Record("REL_X 300")},
        {0x7F, 0x60, Record("REL_X 150")},
        {0x00, 0x41, Record("REL_X 4")},
        {0x00, 0x40, {}},
    };
    for (const auto& bend : bends) {
        SCOPED_TRACE(std::to_string(bend.msb));
        EXPECT_EQ(play(0xE0, bend.lsb, bend.msb), bend.events);
    }
    EXPECT_EQ(play(0x90, 0x4D, 0x00), Records({"KEY_V 0", "BTN_LEFT 0"}));
    // Held across another fret: its release lets go of the strum too.
    EXPECT_EQ(play(0x90, 0x4F, 0x64), Records({"KEY_C 1", "BTN_LEFT 1"}));
    EXPECT_EQ(play(0x90, 0x4F, 0x00), Records({"KEY_C 0", "BTN_LEFT 0"}));
}

// A drain's bends in a row leave as one motion of their sum; a key between them keeps its place.
TEST_F(UinputDevice, BendsInARowLeaveAsOneMotion) {
    EXPECT_EQ(Sent([] {
                  InputBatch drain;
                  for (int i = 0; i < 6; ++i) SendMouseMotion(150);
                  PressButton(Green);
                  SendMouseMotion(150);
                  ReleaseButton(Green);
              }),
              Records({"REL_X 900", "KEY_V 1", "REL_X 150", "KEY_V 0"}));
}

// What every way out calls: each held button let go, in button order, one record each.
TEST_F(UinputDevice, LettingGoReleasesEverythingHeldInButtonOrder) {
    for (GameButton button : {Menu, Orange, StrumUp, Green, StarPower}) PressButton(button);
    witness_.Now();
    EXPECT_EQ(Sent([] { ReleaseHeldButtons(); }),
              Records({"KEY_V 0", "KEY_LEFTSHIFT 0", "BTN_MIDDLE 0", "BTN_RIGHT 0", "KEY_ESC 0"}));
    EXPECT_EQ(Sent([] { ReleaseHeldButtons(); }), Events{});
}

// --- The real program ---------------------------------------------------------------------------

// Green: its key and the strum with it.
const Events kFretPressed = Records({"KEY_V 1", "BTN_LEFT 1"});
const Events kFretReleased = Records({"KEY_V 0", "BTN_LEFT 0"});

// One record of the motion of one or more bends of 150 read together: "REL_X 450", SYN_REPORT.
testing::AssertionResult BendsMotion(const Events& record) {
    const bool bends = record.size() == 2 && record[0].rfind("REL_X ", 0) == 0 &&
                       std::atoi(record[0].c_str() + 6) > 0 &&
                       std::atoi(record[0].c_str() + 6) % 150 == 0 && record[1] == "SYN_REPORT 0";
    if (bends) return testing::AssertionSuccess();
    return testing::AssertionFailure() << testing::PrintToString(record);
}

// Which way the program is told to go: by the session it finds, or by --input.
struct Way {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> args;
};

class ProgramOnUinput : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(LoadModule("uinput"));
        ASSERT_TRUE(LoadModule("evdev"));
    }
    void SetUp() override {
        ResetInput();
        ASSERT_NO_FATAL_FAILURE(SetPlugged(true));
    }
    void TearDown() override {
        if (program_ && program_->Running()) kill(program_->Pid(), SIGKILL);
        program_.reset();
        ResetInput();
        SetPlugged(true);
    }

    // Starts the program and plays a fret, held, through its device.
    void StartHoldingAFret(const Way& way) {
        Launch launch;
        launch.fake = Fake::Kernel;
        launch.environment = way.environment;
        launch.args = way.args;
        program_ = std::make_unique<Corvelle>(launch);
        ASSERT_TRUE(witness_.Open(kStartMs)) << program_->Report();
        ASSERT_TRUE(program_->WaitUntilReady(kStartMs)) << program_->Report();
        witness_.Now();
        Send(kFret);
        ASSERT_EQ(witness_.Until("BTN_LEFT 1"), kFretPressed) << program_->Report();
    }

    // Nothing went through the X server: XTest is not the way.
    void NothingThroughX() { EXPECT_EQ(EventsWithin(300), Events{}); }

    // Ends the program by `end` (which waits for it) while the witness reads on, as the desktop
    // does: what the device sent up to the held fret's release, or up to the device's end.
    template <typename Ending>
    Events ReadWhileEnding(Ending end, std::string* how) {
        Events events;
        std::thread reader([&] { events = witness_.Until("BTN_LEFT 0"); });
        *how = end();
        reader.join();
        return events;
    }

    std::unique_ptr<Corvelle> program_;
    Witness witness_;
};

const Way kWaylandSession{"WaylandSession", {"XDG_SESSION_TYPE=wayland"}, {}};

// In a Wayland session: the buttons, a bend, an unplug, the sequencer's overflow and SIGTERM, each
// letting go of the held fret; then the device is gone.
TEST_F(ProgramOnUinput, InAWaylandSessionPlaysAndLetsGoAtEveryWayOut) {
    ASSERT_NO_FATAL_FAILURE(StartHoldingAFret(kWaylandSession));
    Send(Joined({kFretUp, {0x90, 0x35, 0x64, 0x90, 0x35, 0x00, 0x90, 0x36, 0x64, 0x90, 0x36,
                           0x00, 0x90, 0x38, 0x64, 0x90, 0x38, 0x00, 0xE0, 0x7F, 0x60}}));
    EXPECT_EQ(witness_.Until("REL_X 150"),
              Records({"KEY_V 0", "BTN_LEFT 0", "BTN_MIDDLE 1", "BTN_MIDDLE 0", "KEY_ESC 1",
                       "KEY_ESC 0", "BTN_RIGHT 1", "BTN_RIGHT 0", "REL_X 150"}));
    NothingThroughX();

    // Unplugged with a fret held; plugged back, it plays again.
    Send(kFret);
    ASSERT_EQ(witness_.Until("BTN_LEFT 1"), kFretPressed);
    ASSERT_NO_FATAL_FAILURE(SetPlugged(false));
    EXPECT_EQ(witness_.Until("BTN_LEFT 0"), kFretReleased) << "at the unplug";
    ASSERT_NO_FATAL_FAILURE(SetPlugged(true));
    Events events;
    for (int64_t until = NowMs() + 20000; NowMs() < until;) {
        Send(kFret);
        events = witness_.Until("BTN_LEFT 1", 300);
        if (!events.empty()) break;
    }
    ASSERT_EQ(events, kFretPressed) << "after the replug";

    // More than the sequencer's FIFO holds while the program is stopped: the bends that fitted
    // move, then the fret is let go.
    Bytes bends;
    for (int i = 0; i < 3000; ++i) bends.insert(bends.end(), {0xE0, 0x00, 0x60});
    ASSERT_EQ(kill(program_->Pid(), SIGSTOP), 0);
    Send(bends);
    ASSERT_EQ(kill(program_->Pid(), SIGCONT), 0);
    events = witness_.Until("BTN_LEFT 0", 60000);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(Events(events.end() - 4, events.end()), kFretReleased) << "at the overflow";
    for (size_t i = 0; i + 4 < events.size(); i += 2) {
        EXPECT_TRUE(BendsMotion(Events(events.begin() + i, events.begin() + i + 2)));
    }

    // The program may let go as soon as it hears of the overflow, with the sequencer's FIFO still
    // full: the bends that fitted are played until all is quiet.
    for (int64_t until = NowMs() + 60000; NowMs() < until;) {
        events = witness_.Until("(none)", 1000);
        if (events.empty()) break;
        for (size_t i = 0; i < events.size(); i += 2) {
            EXPECT_TRUE(BendsMotion(Events(events.begin() + i, events.begin() + i + 2)));
        }
    }

    // A signal with a fret held: let go, then the device goes with the program.
    Send(kFret);
    ASSERT_EQ(witness_.Until("BTN_LEFT 1"), kFretPressed);
    std::string how;
    EXPECT_EQ(ReadWhileEnding([&] { return program_->Stop(SIGTERM); }, &how), kFretReleased)
        << "at SIGTERM";
    EXPECT_EQ(how, "exit 0");
    EXPECT_TRUE(witness_.Gone(kWaitMs));
    NothingThroughX();
}

// Closed, signalled at the end of the session, or killed, with a fret held: let go (the kernel
// takes a killed program's device with its file descriptor), and the device is gone.
struct End {
    const char* name;
    Way way;
    int signal;  // 0: the window's close box
    bool letsGo;
};

void PrintTo(const End& end, std::ostream* os) { *os << end.name; }

class ProgramEnds : public ProgramOnUinput, public testing::WithParamInterface<End> {};

TEST_P(ProgramEnds, WithAFretHeldLetsGoAndTheDeviceGoes) {
    const End& end = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartHoldingAFret(end.way));
    std::string how;
    const Events events = ReadWhileEnding(
        [&] { return end.signal ? program_->Stop(end.signal) : program_->Close(); }, &how);
    EXPECT_EQ(how, end.signal == SIGKILL ? "signal 9" : "exit 0");
    if (end.letsGo) {
        EXPECT_EQ(events, kFretReleased);
    } else {
        // Nothing of the program's: the device ends with its file descriptor, and the kernel lets
        // go of what it held as it removes it, in one report of its own (SYN_REPORT 1); a reader
        // that hears of the end first reads no more.
        const Events kernelsRelease = {"KEY_V 0", "BTN_LEFT 0", "SYN_REPORT 1"};
        EXPECT_TRUE(events == kernelsRelease || events == Events{"(gone)"})
            << testing::PrintToString(events);
    }
    EXPECT_TRUE(witness_.Gone(kWaitMs));
    NothingThroughX();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ProgramEnds,
    testing::Values(
        End{"HungUpAtTheEndOfTheSession", kWaylandSession, SIGHUP, true},
        End{"CloseBoxInGamescope",
            {"Gamescope", {"GAMESCOPE_WAYLAND_DISPLAY=gamescope-0"}, {}},
            0,
            true},
        End{"KilledWithInputUinput", {"Asked", {}, {"--input=uinput"}}, SIGKILL, false}),
    [](const testing::TestParamInfo<End>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
