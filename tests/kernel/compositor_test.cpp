// What a game on a player's desktop receives: run by tests/kernel/boot.sh in a guest of Debian's
// own kernel, inside tests/kernel/sway_session.sh, a Wayland session of Debian's sway that reads
// input devices through libinput, as GNOME, KDE Plasma, weston and gamescope do. The real program,
// started in that session, chooses uinput by itself; its keytar is the kernel's virtual MIDI card.
// The witnesses are clients of the compositor as a game is one: wev, a native Wayland client, and
// xev, an X client through sway's Xwayland, each alone on the focused workspace. What the device
// node carries proves nothing here: libinput reads the device or refuses it whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "kernel/evdev_witness.h"
#include "kernel/guest_keytar.h"
#include "xwitness_lib.h"

namespace e2e {
namespace {

// What a command prints, standard error with it.
std::string Printed(const std::string& command) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return text;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    pclose(pipe);
    return text;
}

// The pointer put at a place of the output, for the witness under it: sway then tells the client
// the pointer entered, and a bend has room to move it to the right.
void PointerAt(int x, int y) {
    RunTool(
        {"/usr/bin/swaymsg", "seat", "-", "cursor", "set", std::to_string(x), std::to_string(y)});
}

// The title of the window that has the focus in the compositor, or "".
std::string FocusedWindow() {
    const std::string tree = Printed("swaymsg -t get_tree");
    const size_t focused = tree.find("\"focused\": true");
    const size_t name = tree.find("\"name\": \"", focused);
    if (focused == std::string::npos || name == std::string::npos) return "";
    return tree.substr(name + 9, tree.find('"', name + 9) - name - 9);
}

// A client of the compositor that prints what it receives, its output read as events:
// "key press v", "key release Shift_L", "button press 1" (1 left, 2 middle, 3 right),
// "motion X" (X the pointer's place across the window), "scroll", and "focus" when the keyboard's
// focus comes to it.
class ClientWitness {
public:
    virtual ~ClientWitness() = default;
    const char* Name() const { return m_name; }
    // The title of its window.
    const char* Title() const { return m_title; }

    // The events that came after the ones read before, up to and with the first equal to `last`,
    // or all that came within `timeoutMs`.
    Events Until(const std::string& last, int timeoutMs = kWaitMs) {
        const int64_t deadline = NowMs() + timeoutMs;
        for (;;) {
            const Events all = Parse(m_helper->Output());
            for (size_t i = m_read; i < all.size(); ++i) {
                if (all[i] == last) {
                    Events events(all.begin() + static_cast<long>(m_read),
                                  all.begin() + static_cast<long>(i) + 1);
                    m_read = i + 1;
                    return events;
                }
            }
            if (NowMs() >= deadline) {
                Events events(all.begin() + static_cast<long>(m_read), all.end());
                m_read = all.size();
                return events;
            }
            SleepMs(20);
        }
    }
    Events Now() { return Until("(none)", 0); }

    std::string Output() const { return m_helper->Output(); }

protected:
    ClientWitness(const char* name, const char* title, const std::vector<std::string>& argv)
        : m_name(name), m_title(title) {
        m_helper = std::make_unique<Helper>(argv, "/tmp/corvelle-witness-" + std::string(name) +
                                                      "-" + std::to_string(getpid()) + ".txt");
    }
    virtual Events Parse(const std::string& output) const = 0;

private:
    const char* m_name;
    const char* m_title;
    std::unique_ptr<Helper> m_helper;
    size_t m_read = 0;
};

// wev: "[14:     wl_keyboard] key: serial: 5; time: 1234; key: 55; state: 1 (pressed)", then
// "                      sym: v            (118), utf8: 'v'"; "[13:      wl_pointer] button:
// serial: 7; time: 1234; button: 272 (left), state: 1 (pressed)"; "[13:      wl_pointer] motion:
// time: 1234; x, y: 250.000000, 100.000000".
class WaylandWitness : public ClientWitness {
public:
    WaylandWitness() : ClientWitness("wev", "wev", {"/usr/bin/stdbuf", "-oL", "wev"}) {}

protected:
    Events Parse(const std::string& output) const override {
        Events events;
        std::istringstream lines(output);
        std::string line;
        std::string keyState;
        while (std::getline(lines, line)) {
            const auto state = [&] {
                return line.find("(pressed)") != std::string::npos ? "press" : "release";
            };
            if (line.find("wl_keyboard] key:") != std::string::npos) {
                keyState = state();
            } else if (!keyState.empty() && line.find("sym: ") != std::string::npos) {
                std::istringstream rest(line.substr(line.find("sym: ") + 5));
                std::string sym;
                rest >> sym;
                events.push_back("key " + keyState + " " + sym);
                keyState.clear();
            } else if (line.find("wl_keyboard] enter:") != std::string::npos) {
                events.push_back("focus");
            } else if (line.find("wl_pointer] enter:") != std::string::npos) {
                events.push_back("pointer");
            } else if (line.find("wl_pointer] button:") != std::string::npos) {
                const size_t at = line.find("button: ", line.find("button:") + 7);
                const int code = at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 8);
                // BTN_LEFT, BTN_RIGHT, BTN_MIDDLE as X numbers them.
                const char* number = code == 0x110   ? "1"
                                     : code == 0x111 ? "3"
                                     : code == 0x112 ? "2"
                                                     : "?";
                events.push_back(std::string("button ") + state() + " " + number);
            } else if (line.find("wl_pointer] motion:") != std::string::npos) {
                const size_t at = line.find("x, y: ");
                if (at != std::string::npos) {
                    events.push_back("motion " + std::to_string(std::atoi(line.c_str() + at + 6)));
                }
            }
        }
        return events;
    }
};

// xev: "KeyPress event, serial 34, ...", then "    state 0x0, keycode 55 (keysym 0x76, v), ...";
// "ButtonPress event, ..." then "    state 0x0, button 1, same_screen YES,"; "MotionNotify event,
// ..." then "    root 0x3ce, subw 0x0, time 1234, (250,100), root:(250,100),".
class XevWitness : public ClientWitness {
public:
    XevWitness()
        : ClientWitness("xev", "Event Tester",
                        {"/usr/bin/stdbuf", "-oL", "xev", "-geometry", "1280x720+0+0", "-event",
                         "keyboard", "-event", "button", "-event", "mouse", "-event", "focus"}) {}

protected:
    Events Parse(const std::string& output) const override {
        Events events;
        std::istringstream lines(output);
        std::string line;
        std::string kind;
        while (std::getline(lines, line)) {
            if (line.rfind("KeyPress", 0) == 0 || line.rfind("ButtonPress", 0) == 0) {
                kind = "press";
            } else if (line.rfind("KeyRelease", 0) == 0 || line.rfind("ButtonRelease", 0) == 0) {
                kind = "release";
            } else if (line.rfind("MotionNotify", 0) == 0) {
                kind = "motion";
            } else if (line.rfind("FocusIn", 0) == 0) {
                events.push_back("focus");
            } else if (line.rfind("EnterNotify", 0) == 0) {
                events.push_back("pointer");
            } else if (line.rfind(" ", 0) != 0) {
                kind.clear();
            } else if (kind == "motion" && line.find("time ") != std::string::npos) {
                const size_t at = line.find(", (");
                if (at != std::string::npos) {
                    events.push_back("motion " + std::to_string(std::atoi(line.c_str() + at + 3)));
                }
                kind.clear();
            } else if (!kind.empty() && line.find("keysym ") != std::string::npos) {
                const size_t comma = line.find(", ", line.find("keysym "));
                const size_t end = line.find(')', comma);
                events.push_back("key " + kind + " " + line.substr(comma + 2, end - comma - 2));
                kind.clear();
            } else if (!kind.empty() && line.find(", button ") != std::string::npos) {
                events.push_back(
                    "button " + kind + " " +
                    std::to_string(std::atoi(line.c_str() + line.find(", button ") + 9)));
                kind.clear();
            }
        }
        return events;
    }
};

// A game on SDL2 in relative mouse mode (tests/tools/sdl_witness.c) through Xwayland, as most
// games on a Linux desktop run: "ready" once it holds the focus and the pointer, then "motion DX
// DY" for each motion SDL hands the game, "key down v", "button down 1". Its input is a pipe that
// stays open: it ends when its input closes.
class SdlWitness : public ClientWitness {
public:
    SdlWitness()
        : ClientWitness("sdl", "SDL witness",
                        {"/bin/bash", "-c",
                         "SDL_VIDEODRIVER=x11 exec \"$0\" < <(exec sleep infinity)", SDL_WITNESS}) {
    }

protected:
    Events Parse(const std::string& output) const override {
        Events events;
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            if (line == "ready") {
                events.push_back("focus");
            } else if (line.rfind("motion ", 0) == 0) {
                events.push_back("relative " + line.substr(7, line.find(' ', 7) - 7));
            } else {
                for (const char* kind : {"key ", "button "}) {
                    if (line.rfind(kind, 0) != 0) continue;
                    const bool down = line.compare(std::strlen(kind), 5, "down ") == 0;
                    events.push_back(kind + std::string(down ? "press " : "release ") +
                                     line.substr(line.find(' ', std::strlen(kind)) + 1));
                }
            }
        }
        return events;
    }
};

// Only keys and buttons: the pointer's motions and crossings are left out.
Events KeysAndButtons(const Events& events) {
    Events kept;
    for (const std::string& event : events) {
        if (event.rfind("key ", 0) == 0 || event.rfind("button ", 0) == 0) kept.push_back(event);
    }
    return kept;
}

std::string Last(const Events& events) { return events.empty() ? "(nothing)" : events.back(); }

// Green: its key and the strum with it.

struct Witnessed {
    const char* name;
    std::unique_ptr<ClientWitness> (*make)();
};

void PrintTo(const Witnessed& witnessed, std::ostream* os) { *os << witnessed.name; }

class Session : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(SetPlugged(true)); }
    void TearDown() override {
        if (program_ && program_->Running()) kill(program_->Pid(), SIGKILL);
        program_.reset();
        witness_.reset();
        SetPlugged(true);
    }

    // The program started in the session as a player starts it: nothing on its command line, the
    // session's own environment. Ready once its device is there and it has subscribed to the
    // keytar.
    void Start(const std::vector<std::string>& environment = {"GDK_BACKEND=wayland"},
               const std::vector<std::string>& args = {}) {
        Launch launch;
        launch.fake = Fake::Kernel;
        launch.environment = environment;
        launch.args = args;
        program_ = std::make_unique<Corvelle>(launch);
        const auto ready = [&] {
            for (const std::string& subscription : SequencerSubscriptions()) {
                if (subscription.rfind("16:0>", 0) == 0 && !NodeOf("Corvelle").empty()) return true;
            }
            return false;
        };
        for (const int64_t until = NowMs() + kStartMs; !ready();) {
            ASSERT_TRUE(program_->Running()) << program_->Report();
            ASSERT_LT(NowMs(), until) << "not ready\n" << program_->Report();
            SleepMs(50);
        }
    }

    // The witness started alone on the focused workspace, with the keyboard's focus and, unless it
    // holds the pointer itself, the pointer over it.
    void StartWitness(std::unique_ptr<ClientWitness> witness, bool pointer = true) {
        witness_ = std::move(witness);
        // A new window takes the focus as a rule; a game that comes up beside another window may
        // not, and the player clicks it: here the compositor is asked.
        const std::string focus = "[title=\"^" + std::string(witness_->Title()) + "$\"] focus";
        bool told = false;
        for (const int64_t until = NowMs() + kStartMs; NowMs() < until;) {
            RunTool({"/usr/bin/swaymsg", focus});
            told = told || Last(witness_->Until("focus", 1000)) == "focus";
            if (told && FocusedWindow() == witness_->Title()) break;
        }
        ASSERT_TRUE(told) << witness_->Output();
        ASSERT_EQ(FocusedWindow(), witness_->Title());
        if (pointer) {
            PointerAt(100, 100);
            PointerAt(200, 300);
            ASSERT_EQ(Last(witness_->Until("motion 200")), "motion 200") << witness_->Output();
        }
        witness_->Until("(none)", 500);
    }

    // What the witness gets of `bytes` played on the keytar: keys and buttons up to `last`.
    Events Played(const Bytes& bytes, const std::string& last) {
        Send(bytes);
        return KeysAndButtons(witness_->Until(last));
    }

    std::unique_ptr<Corvelle> program_;
    std::unique_ptr<ClientWitness> witness_;
};

// A whammy's bends repeat the same motion. Six in one write reach an SDL game in relative mode
// whole, 900 to the right: SDL would drop a raw motion equal to the one before it in the same
// millisecond, and the program sends the six as one.
TEST_F(Session, AnSdlGameInRelativeModeGetsAWhammyWhole) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(StartWitness(std::make_unique<SdlWitness>(), false));
    Bytes bends;
    for (int i = 0; i < 6; ++i) bends.insert(bends.end(), {0xE0, 0x7F, 0x60});
    Send(bends);
    int sum = 0;
    Events events;
    for (const int64_t until = NowMs() + kWaitMs; sum < 900 && NowMs() < until;) {
        for (const std::string& event : witness_->Until("(none)", 200)) {
            events.push_back(event);
            if (event.rfind("relative ", 0) == 0) sum += std::atoi(event.c_str() + 9);
        }
    }
    for (const std::string& event : witness_->Until("(none)", 1000)) {
        events.push_back(event);
        if (event.rfind("relative ", 0) == 0) sum += std::atoi(event.c_str() + 9);
    }
    EXPECT_EQ(sum, 900) << testing::PrintToString(events);
    EXPECT_EQ(KeysAndButtons(events), Events{});
    // Its keys and clicks come through too.
    Send(kFret);
    EXPECT_EQ(KeysAndButtons(witness_->Until("button press 1")), kFretPressed);
    Send(kFretUp);
    EXPECT_EQ(KeysAndButtons(witness_->Until("button release 1")), kFretReleased);
}

// Another reader of devices through libinput: an X server with its libinput driver (as X11
// desktops run it), the program's device its only keyboard and pointer that plays, the program
// told to use uinput. The server's own key repeat is off, so that a held key is one press.
TEST_F(Session, AnXServerWithTheLibinputDriverTakesTheDevice) {
    int number = 50;
    while (FileExists("/tmp/.X" + std::to_string(number) + "-lock")) ++number;
    const std::string display = ":" + std::to_string(number);
    const std::string config = "/tmp/corvelle-xorg-" + std::to_string(getpid()) + ".conf";
    WriteFile(config,
              "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n"
              "  VideoRam 16384\nEndSection\n"
              "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n"
              "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n"
              "    Virtual 1280 720\n  EndSubSection\nEndSection\n");
    const std::string log = config + ".log";
    Helper server({"/usr/lib/xorg/Xorg", display, "-config", config, "-noreset", "-nolisten", "tcp",
                   "-logfile", log, "-novtswitch", "-sharevts"},
                  "/dev/null");
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    for (const int64_t until = NowMs() + kStartMs; access(socket.c_str(), F_OK) != 0;) {
        ASSERT_LT(NowMs(), until) << ReadFile(log);
        SleepMs(100);
    }
    ASSERT_EQ(RunTool({"/usr/bin/xset", "-display", display, "r", "off"}, kStartMs), 0);

    ASSERT_NO_FATAL_FAILURE(Start({"GDK_BACKEND=x11", "DISPLAY=" + display}, {"--input=uinput"}));
    // The server adds the device as a pointer and then its keyboard half as a device of its own;
    // what is pressed before it reads the device is not its to let go.
    const auto added = [&] {
        const std::string text = ReadFile(log);
        size_t count = 0;
        for (size_t at = 0;
             (at = text.find("Adding extended input device \"Corvelle", at)) != std::string::npos;
             ++at) {
            ++count;
        }
        return count;
    };
    for (const int64_t until = NowMs() + kStartMs; added() < 2;) {
        ASSERT_LT(NowMs(), until) << ReadFile(log);
        SleepMs(100);
    }
    EXPECT_NE(ReadFile(log).find("Using input driver 'libinput' for 'Corvelle'"), std::string::npos)
        << ReadFile(log);

    // What the server reports of its devices (XInput2 raw events), as games that read the
    // mouse in relative mode take it.
    ::XWitness* raw = xw_open(display.c_str());
    ASSERT_NE(raw, nullptr);
    const auto played = [&](const Bytes& bytes, const std::string& last, int timeoutMs = kWaitMs) {
        Send(bytes);
        Events events;
        XwEvent event;
        while (Last(events) != last && xw_next(raw, &event, timeoutMs, nullptr) == 1) {
            char line[128];
            xw_describe(raw, &event, line, sizeof line);
            events.push_back(line);
        }
        return events;
    };
    // The server opens the device a moment after it lists it: StarPower, until it is heard.
    Events heard;
    for (const int64_t until = NowMs() + kStartMs; NowMs() < until && heard.empty();) {
        heard = played({0x90, 0x35, 0x64, 0x90, 0x35, 0x00}, "button release 2", 500);
    }
    ASSERT_EQ(Last(heard), "button release 2") << ReadFile(log);
    EXPECT_EQ(played(kFret, "button press 1"), kFretPressed);
    EXPECT_EQ(played({0x90, 0x35, 0x64}, "button press 2"), Events{"button press 2"});
    EXPECT_EQ(played({0xE0, 0x7F, 0x60}, "motion 150 0"), Events{"motion 150 0"});
    EXPECT_EQ(played({0x90, 0x35, 0x00}, "button release 2"), Events{"button release 2"});
    EXPECT_EQ(played(kFretUp, "button release 1"), kFretReleased);
    xw_close(raw);
}

class Desktop : public Session, public testing::WithParamInterface<Witnessed> {};

// libinput takes the program's device as a keyboard and a pointer, as every libinput desktop must
// before any of it reaches a game; then the witness gets each button, a bend, and the releases at
// an unplug and at SIGTERM.
TEST_P(Desktop, EveryButtonAndTheWhammyReachTheGameAndAHeldFretIsLetGo) {
    ASSERT_NO_FATAL_FAILURE(Start());

    // libinput's own listing, and the compositor's.
    const std::string listing = Printed("libinput list-devices");
    const size_t at = listing.find("Device:           Corvelle\n");
    EXPECT_NE(at, std::string::npos) << listing;
    if (at != std::string::npos) {
        const std::string device = listing.substr(at, listing.find("\n\n", at) - at);
        EXPECT_NE(device.find("Capabilities:     keyboard pointer"), std::string::npos) << device;
    }
    const std::string inputs = Printed("swaymsg -t get_inputs");
    EXPECT_NE(inputs.find("\"name\": \"Corvelle\""), std::string::npos) << inputs;

    ASSERT_NO_FATAL_FAILURE(StartWitness(GetParam().make()));

    // Each of the nine buttons: its note played and let go.
    for (const ButtonEvents& row : kEveryButton) {
        SCOPED_TRACE("note " + std::to_string(row.note));
        EXPECT_EQ(Played({0x90, row.note, 0x64}, row.pressed.back()), row.pressed);
        EXPECT_EQ(Played({0x90, row.note, 0x00}, row.released.back()), row.released);
        // One button that does not arrive says enough; the rest would only wait as long again.
        if (HasFailure()) return;
    }

    // A bend moves the pointer to the right, also while StarPower (the middle button) is held:
    // its press arrives at once and the motion stays a motion, never a scroll.
    for (const bool starPower : {false, true}) {
        SCOPED_TRACE(starPower ? "StarPower held" : "alone");
        PointerAt(200, 300);
        witness_->Until("(none)", 500);
        if (starPower) {
            EXPECT_EQ(Played({0x90, 0x35, 0x64}, "button press 2"), Events{"button press 2"});
        }
        Send({0xE0, 0x7F, 0x60});
        const Events moved = witness_->Until("(none)", 3000);
        bool right = false;
        for (const std::string& event : moved) {
            right |= event.rfind("motion ", 0) == 0 && std::atoi(event.c_str() + 7) > 200;
        }
        EXPECT_TRUE(right) << testing::PrintToString(moved);
        EXPECT_EQ(KeysAndButtons(moved), Events{});
        if (starPower) {
            EXPECT_EQ(Played({0x90, 0x35, 0x00}, "button release 2"), Events{"button release 2"});
        }
    }

    // A fret held through an unplug is let go; plugged back, the keytar plays again.
    ASSERT_EQ(Played(kFret, "button press 1"), kFretPressed);
    ASSERT_NO_FATAL_FAILURE(SetPlugged(false));
    EXPECT_EQ(KeysAndButtons(witness_->Until("button release 1")), kFretReleased)
        << "at the unplug";
    ASSERT_NO_FATAL_FAILURE(SetPlugged(true));
    Events events;
    for (int64_t until = NowMs() + 30000; NowMs() < until && events.empty();) {
        Send(kFret);
        events = KeysAndButtons(witness_->Until("button press 1", 500));
    }
    ASSERT_EQ(events, kFretPressed) << "after the replug";

    // Held at SIGTERM: let go before the program ends.
    EXPECT_EQ(program_->Stop(SIGTERM), "exit 0");
    EXPECT_EQ(KeysAndButtons(witness_->Until("button release 1")), kFretReleased) << "at SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(
    Witnesses, Desktop,
    testing::Values(Witnessed{"NativeWayland",
                              [] { return std::unique_ptr<ClientWitness>(new WaylandWitness); }},
                    Witnessed{"XwaylandX11",
                              [] { return std::unique_ptr<ClientWitness>(new XevWitness); }}),
    [](const testing::TestParamInfo<Witnessed>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
