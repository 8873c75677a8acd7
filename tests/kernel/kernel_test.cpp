// The real program on Debian's real PortMidi and libasound, over the real kernel's ALSA sequencer:
// run by tests/kernel/boot.sh in a guest under QEMU, as root, on an Xvfb of the guest's own, the
// X server being the witness of what the program types and clicks. The keytar is the kernel's
// virtual card (snd-virmidi): raw MIDI bytes written to its cable, /dev/snd/midiC0D0, reach the
// sequencer's subscribers as events of client 16 port 0, as a USB keytar's do; unbinding the card
// from its driver is an unplug through the card-disconnect path, binding it again a replug that
// gets the same client number back. The kernel loads Midi Through (client 14) by itself the first
// time a program walks the sequencer's clients, ahead of every card, as on a real machine.
//
// The guest runs programs 5 to 20 times slower than the host: the limits here are generous, and
// only those the README promises (a held fret let go within 2 s of an unplug, a replugged keytar
// playing within 3 s) are tight, measured on the guest's clock.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "kernel/guest_keytar.h"
#include "kernel/guest_program.h"

namespace e2e {
namespace {

// The keytar's sequencer port, and Midi Through's.
constexpr char kKeytarPort[] = "16:0";
constexpr char kMidiThroughPort[] = "14:0";

// The README's promises.
constexpr int kLetGoMs = 2000;
constexpr int kReplugMs = 3000;

// The bend that ends what Played collects: the program turns it into kMarkerEvent.
const Bytes kMarker = {0xE0, 0x00, 0x50};

template <typename Condition>
bool WaitFor(Condition condition, int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (NowMs() >= deadline) return false;
        SleepMs(20);
    }
}

// Everything the X server reports for `bytes`, up to the marker sent after them (in the same
// write, so read with them): kMarkerEvent, or `marker` where the played bytes end with a bend,
// whose motion the marker's joins.
Events Played(const Bytes& bytes, int timeoutMs = kWaitMs,
              const std::string& marker = kMarkerEvent) {
    Send(Joined({bytes, kMarker}));
    Events events = EventsUpTo(marker, timeoutMs);
    if (!events.empty() && events.back() == marker) {
        events.pop_back();
    } else {
        events.push_back("(no marker)");
    }
    return events;
}

bool FretPlayed(const Events& events) {
    const auto v = std::find(events.begin(), events.end(), "key press v");
    return v != events.end() && std::find(v, events.end(), "button press 1") != events.end();
}

// --- The card ----------------------------------------------------------------------------------

// The kernel's ports that programs' clients read from: "16:0" the keytar, "14:0" Midi Through.
std::vector<std::string> OpenedPorts() {
    std::vector<std::string> ports;
    for (const std::string& subscription : SequencerSubscriptions()) {
        const std::string sender = subscription.substr(0, subscription.find('>'));
        const int dest = std::atoi(subscription.c_str() + subscription.find('>') + 1);
        // The system's announcements (0:1) go to the program's own watch of the ports, not to
        // PortMidi.
        const int client = std::atoi(sender.c_str());
        if (client > 0 && client < 128 && dest >= 128 &&
            std::find(ports.begin(), ports.end(), sender) == ports.end()) {
            ports.push_back(sender);
        }
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

// Whether the sequencer has a client of this number (its "Client  14 : ..." line).
bool SequencerHasPort(const std::string& address) {
    const std::string client = address.substr(0, address.find(':'));
    const std::string text = ReadFile("/proc/asound/seq/clients");
    const std::string padded = std::string(3 - std::min<size_t>(3, client.size()), ' ') + client;
    return text.find("Client " + padded + " : ") != std::string::npos;
}

// Events the sequencer could not put in its clients' input FIFOs, all clients together: the
// "Alloc failures" of their "Input pool" sections.
long InputPoolFailures() {
    std::istringstream in(ReadFile("/proc/asound/seq/clients"));
    long failures = 0;
    bool inputPool = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("Input pool :") != std::string::npos) inputPool = true;
        if (line.find("Output pool :") != std::string::npos || line.rfind("Client ", 0) == 0) {
            inputPool = false;
        }
        const size_t colon = line.find(':');
        if (inputPool && line.find("Alloc failures") != std::string::npos &&
            colon != std::string::npos) {
            failures += std::atol(line.c_str() + colon + 1);
        }
    }
    return failures;
}

void Unplug() {
    if (Plugged()) {
        ASSERT_TRUE(WriteText(std::string(kDriver) + "unbind", kCard));
    }
    ASSERT_FALSE(Plugged());
}

// Reads the sequencer's clients only after a bind: the first walk of them is the program's own, at
// its first start, which has the kernel load Midi Through.
void Plug() {
    if (Plugged() && access(kCable, W_OK) == 0) return;
    if (!Plugged()) {
        ASSERT_TRUE(WriteText(std::string(kDriver) + "bind", kCard));
    }
    ASSERT_TRUE(
        WaitFor([] { return access(kCable, W_OK) == 0 && SequencerHasPort(kKeytarPort); }, kWaitMs))
        << SequencerState();
}

// --- The fixture -------------------------------------------------------------------------------

class KernelKeytar : public testing::Test {
protected:
    void SetUp() override {
        ResetInput();
        ASSERT_NO_FATAL_FAILURE(Plug());
    }

    void TearDown() override {
        EndTheProgram(program_);
        Plug();
    }

    // Starts the program and waits until its window shows and it reads an input.
    void Start() {
        Launch launch;
        launch.fake = Fake::Kernel;
        program_ = std::make_unique<Corvelle>(launch);
        ASSERT_TRUE(program_->WaitUntilReady(kStartMs)) << SequencerState();
    }

    // Starts the program, which opens the keytar by itself, and plays a fret.
    void StartPlayingTheKeytar() {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_EQ(OpenedPorts(), std::vector<std::string>{kKeytarPort}) << SequencerState();
        ResetInput();
        ASSERT_EQ(Played(Joined({kFret, kFretUp})),
                  (Events{"key press v", "button press 1", "key release v", "button release 1"}));
    }

    // Sends the fret again and again until it plays, for at most `ms` from `since`: the program
    // may look for the keytar only now and then. Its release follows, so nothing stays held.
    bool FretPlaysWithin(int64_t since, int ms) {
        Events events;
        while (!FretPlayed(events) && NowMs() < since + ms) {
            if (Plugged() && access(kCable, W_OK) == 0) Send(kFret);
            events = EventsUpTo("button press 1", 200);
        }
        if (!FretPlayed(events)) return false;
        Send(kFretUp);
        EventsUpTo("button release 1", kWaitMs);
        return true;
    }

    std::unique_ptr<Corvelle> program_;
};

// The first start with Midi Through present, as the kernel gives it, and the keytar plugged: the
// program opens the keytar, never Midi Through, and plays it without a touch of the window.
TEST_F(KernelKeytar, TheFirstStartPlaysTheKeytarUntouched) {
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(SequencerHasPort(kMidiThroughPort)) << "the kernel loaded no Midi Through";
    EXPECT_EQ(OpenedPorts(), std::vector<std::string>{kKeytarPort})
        << "the program's client reads these ports (14:0 is Midi Through)\n"
        << SequencerState();
    EXPECT_EQ(Played(kFret), kFretPressed);
    EXPECT_EQ(Played(kFretUp), kFretReleased);
}

// The README's table: each button's note presses and releases it, a fret holds its key and the
// left button until it is let go, and a bend moves the pointer right.
TEST_F(KernelKeytar, NotesFretsAndBendsPlayAsTheTableSays) {
    ASSERT_NO_FATAL_FAILURE(StartPlayingTheKeytar());
    for (const ButtonEvents& row : kEveryButton) {
        SCOPED_TRACE("note " + std::to_string(row.note));
        EXPECT_EQ(Played({0x90, row.note, 0x64}), row.pressed);
        EXPECT_EQ(Played({0x90, row.note, 0x00}), row.released);
    }
    // A fret held through a bend: nothing is let go until the fret is.
    EXPECT_EQ(Played(kFret), kFretPressed);
    EXPECT_EQ(EventsWithin(1000), Events{});
    // A bend and the marker's bend, read together, leave as one motion of both.
    EXPECT_EQ(Played({0xE0, 0x7F, 0x60}, kWaitMs, "motion 225 0"), Events{});
    EXPECT_EQ(Played({0xE0, 0x00, 0x7F}, kWaitMs, "motion 370 0"), Events{});
    EXPECT_EQ(Played(kFretUp), kFretReleased);
    // Note Off and other channels mean nothing.
    EXPECT_EQ(Played({0x80, 0x4D, 0x40, 0x91, 0x4D, 0x64, 0xE1, 0x00, 0x00}), Events{});
}

// Context switches of one thread of `pid` (voluntary and not), or of all its threads (tid 0):
// each time a thread went to sleep or was put aside, so each time it woke.
long ContextSwitches(pid_t pid, pid_t tid = 0) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    std::vector<std::string> paths;
    if (tid) {
        paths.push_back(tasks + std::to_string(tid) + "/status");
    } else if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') paths.push_back(tasks + entry->d_name + "/status");
        }
        closedir(dir);
    }
    long total = 0;
    for (const std::string& path : paths) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("ctxt_switches:") != std::string::npos) {
                total += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return total;
}

// The program's thread at nice -10, the one that reads the keytar (run as root, the program
// raises it itself), or 0.
pid_t ReadingThread(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    pid_t found = 0;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            errno = 0;
            const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) == -10 && errno == 0) found = tid;
        }
        closedir(dir);
    }
    return found;
}

// The thread that reads the keytar sleeps on the sequencer until a message comes: while nothing
// is played it does not wake at all, and a note wakes it and is played.
TEST_F(KernelKeytar, TheReadingThreadSleepsUntilTheKeytarPlays) {
    ASSERT_NO_FATAL_FAILURE(StartPlayingTheKeytar());
    const pid_t reader = ReadingThread(program_->Pid());
    ASSERT_NE(reader, 0) << "no thread at nice -10";
    const long process = ContextSwitches(program_->Pid());
    const long before = ContextSwitches(program_->Pid(), reader);
    const int64_t start = NowMs();
    usleep(3000000);
    const long idle = ContextSwitches(program_->Pid(), reader) - before;
    const double seconds = (NowMs() - start) / 1000.0;
    std::cout << "idle over " << seconds << " s: the reading thread woke " << idle
              << " times, the whole process " << ContextSwitches(program_->Pid()) - process
              << " times\n";
    EXPECT_EQ(idle, 0) << "the reading thread woke with nothing played";
    EXPECT_EQ(Played(kFret), kFretPressed);
    EXPECT_EQ(Played(kFretUp), kFretReleased);
    EXPECT_GT(ContextSwitches(program_->Pid(), reader), before) << "played by another thread";
}

// Unplugged with a fret held: its key and the left button are let go within 2 s.
TEST_F(KernelKeytar, AnUnplugLetsGoOfAHeldFret) {
    ASSERT_NO_FATAL_FAILURE(StartPlayingTheKeytar());
    ASSERT_EQ(Played(kFret), kFretPressed);
    const int64_t unplugged = NowMs();
    ASSERT_NO_FATAL_FAILURE(Unplug());
    // Both, in whichever order they come.
    Events events = EventsUpTo("button release 1", kLetGoMs);
    if (std::find(events.begin(), events.end(), "key release v") == events.end()) {
        const Events more = EventsUpTo("key release v", kLetGoMs - (NowMs() - unplugged));
        events.insert(events.end(), more.begin(), more.end());
    }
    const int64_t tookMs = NowMs() - unplugged;
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (Events{"button release 1", "key release v"})) << "after " << tookMs << " ms";
    EXPECT_LE(tookMs, kLetGoMs);
    EXPECT_TRUE(program_->Running());
}

// Plugged back (the kernel gives it its client number again) the keytar plays within 3 s without a
// touch of the window: after a while away, and when it comes back within 100 ms of leaving.
struct Replug {
    const char* name;
    int awayMs;
};

void PrintTo(const Replug& replug, std::ostream* os) { *os << replug.name; }

class KernelReplug : public KernelKeytar, public testing::WithParamInterface<Replug> {};

TEST_P(KernelReplug, TheKeytarPlaysAgainUntouched) {
    ASSERT_NO_FATAL_FAILURE(StartPlayingTheKeytar());
    ASSERT_EQ(Played(kFret), kFretPressed);
    ASSERT_NO_FATAL_FAILURE(Unplug());
    SleepMs(GetParam().awayMs);
    ASSERT_NO_FATAL_FAILURE(Plug());
    const int64_t plugged = NowMs();
    ASSERT_TRUE(SequencerHasPort(kKeytarPort)) << SequencerState();
    // Whatever was held is let go, during the absence or after it.
    const Events released = EventsUpTo("button release 1", kReplugMs);
    EXPECT_TRUE(std::find(released.begin(), released.end(), "key release v") != released.end())
        << testing::PrintToString(released);
    EXPECT_TRUE(FretPlaysWithin(plugged, kReplugMs))
        << "the program's client reads " << testing::PrintToString(OpenedPorts());
}

INSTANTIATE_TEST_SUITE_P(Replugs, KernelReplug,
                         testing::Values(Replug{"AfterASecondAway", 1500},
                                         Replug{"Within100Ms", 50}),
                         [](const testing::TestParamInfo<Replug>& info) {
                             return info.param.name;
                         });

// More than the sequencer's FIFO for the program (200 events) holds, sent while the program is
// busy (stopped): the kernel drops what does not fit and says so at the next read. What is held
// is let go, and the keytar plays on.
TEST_F(KernelKeytar, AnOverflowOfTheSequencersFifoLetsGoAndPlaysOn) {
    ASSERT_NO_FATAL_FAILURE(StartPlayingTheKeytar());
    ASSERT_EQ(Played(kFret), kFretPressed);
    Bytes bends;
    for (int i = 0; i < 3000; ++i) {
        bends.insert(bends.end(), {0xE0, 0x00, static_cast<uint8_t>(0x40 + i % 0x40)});
    }
    const long failuresBefore = InputPoolFailures();
    ASSERT_EQ(kill(program_->Pid(), SIGSTOP), 0);
    Send(bends);
    // The kernel dropped bends: the burst did overflow.
    EXPECT_GT(InputPoolFailures(), failuresBefore) << SequencerState();
    ASSERT_EQ(kill(program_->Pid(), SIGCONT), 0);
    // The bends that fitted move the pointer; then both the key and the button are let go.
    Events events = EventsUpTo("button release 1", 30000);
    EXPECT_TRUE(!events.empty() && events.back() == "button release 1" &&
                std::count(events.begin(), events.end(), "key release v") == 1)
        << events.size()
        << " events, the last: " << (events.empty() ? std::string("none") : events.back());
    // Every bend that was kept is played before the fret that follows.
    Send(kFret);
    events = EventsUpTo("button press 1", 60000);
    EXPECT_TRUE(FretPlayed(events)) << events.size() << " events";
    Send(kFretUp);
    EXPECT_EQ(EventsUpTo("button release 1", kWaitMs), kFretReleased);
    EXPECT_TRUE(program_->Running());
}

// A 1,000-byte SysEx between notes: the notes on both sides of it play.
TEST_F(KernelKeytar, NotesAroundALongSysExPlay) {
    ASSERT_NO_FATAL_FAILURE(StartPlayingTheKeytar());
    Bytes sysex = {0xF0, 0x7D};
    while (sysex.size() < 999) sysex.push_back(static_cast<uint8_t>(sysex.size() % 0x80));
    sysex.push_back(0xF7);
    ASSERT_EQ(sysex.size(), 1000u);
    EXPECT_EQ(Played(Joined({kFret, kFretUp, sysex, {0x90, 0x4F, 0x64, 0x90, 0x4F, 0x00}})),
              (Events{"key press v", "button press 1", "key release v", "button release 1",
                      "key press c", "button press 1", "key release c", "button release 1"}));
    // A note right after a SysEx that nothing came before.
    EXPECT_EQ(Played(Joined({sysex, {0x90, 0x35, 0x64, 0x90, 0x35, 0x00}})),
              (Events{"button press 2", "button release 2"}));
}

// With only Midi Through there at the start (the keytar not yet plugged in), the keytar plugged in
// afterwards is opened and plays, without a touch of the window.
TEST_F(KernelKeytar, AKeytarPluggedInAfterTheStartPlaysUntouched) {
    ASSERT_NO_FATAL_FAILURE(Unplug());
    Launch launch;
    launch.fake = Fake::Kernel;
    program_ = std::make_unique<Corvelle>(launch);
    ASSERT_TRUE(WaitForWindow("Corvelle", true, kStartMs, program_->Pid()));
    // The program has had its look at the inputs: its first list shows Midi Through alone.
    SleepMs(3000);
    ASSERT_NO_FATAL_FAILURE(Plug());
    const int64_t plugged = NowMs();
    // Listed within 2 s of the plug, and opened then.
    EXPECT_TRUE(FretPlaysWithin(plugged, 2 * kReplugMs))
        << "the program's client reads " << testing::PrintToString(OpenedPorts());
}

}  // namespace
}  // namespace e2e
