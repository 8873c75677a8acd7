// A note's time through each way out, on the real kernel: from the write of a Note On to the
// keytar's cable (the kernel's virtual MIDI card) to its key at the witness, the kernel's evdev
// node of the device "Corvelle" for uinput, the X server's raw events for XTest. The real program
// plays both, started with --input=uinput and --input=xtest in turn, in the same guest.
//
// Run in the guest (tests/kernel/boot.sh), under QEMU without KVM: every figure is emulated time,
// 5 to 20 times a real machine's, good for comparing the two ways with each other and nothing else.
// Prints, per run and way, p50, p90, p99 and the range over NOTES notes (default 200, one every
// 10 ms, pressed and released in turn), then the median of each over RUNS runs (default 3).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "kernel/evdev_witness.h"
#include "kernel/guest_keytar.h"

namespace e2e {
namespace {

int64_t NowUs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

int Setting(const char* name, int otherwise) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : otherwise;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1) + 0.5)];
}

// The latencies of one run of the program, in microseconds; empty when it did not play.
std::vector<double> Run(const std::string& way, int notes) {
    Launch launch;
    launch.fake = Fake::Kernel;
    launch.args = {"--input=" + way};
    Corvelle program(launch);
    Witness evdev;
    const bool uinput = way == "uinput";
    if (uinput && !evdev.Open(kStartMs)) return {};
    if (!program.WaitUntilReady(kStartMs)) return {};
    ResetInput();
    if (uinput) evdev.Now();
    std::vector<double> latencies;
    for (int i = 0; i < notes; ++i) {
        const bool press = i % 2 == 0;
        const int64_t sent = NowUs();
        Send({0x90, 0x4D, static_cast<uint8_t>(press ? 0x64 : 0x00)});
        bool arrived;
        if (uinput) {
            const std::vector<std::string> events =
                evdev.Until(press ? "KEY_V 1" : "KEY_V 0", kWaitMs);
            arrived =
                events.size() >= 2 && events[events.size() - 2] == (press ? "KEY_V 1" : "KEY_V 0");
        } else {
            const std::vector<std::string> events =
                EventsUpTo(press ? "key press v" : "key release v", kWaitMs);
            arrived = !events.empty() && events.back() == (press ? "key press v" : "key release v");
        }
        const int64_t got = NowUs();
        if (!arrived) return {};
        latencies.push_back(static_cast<double>(got - sent));
        // The strum that follows the fret's key, then a pause.
        if (uinput) {
            evdev.Until(press ? "BTN_LEFT 1" : "BTN_LEFT 0", kWaitMs);
        } else {
            EventsUpTo(press ? "button press 1" : "button release 1", kWaitMs);
        }
        SleepMs(10);
    }
    program.Close();
    return latencies;
}

}  // namespace
}  // namespace e2e

int main() {
    using namespace e2e;
    if (!LoadModule("uinput") || !LoadModule("evdev")) {
        std::fprintf(stderr, "cannot load uinput and evdev\n");
        return 1;
    }
    const int runs = Setting("RUNS", 3);
    const int notes = Setting("NOTES", 200);
    const char* ways[] = {"xtest", "uinput"};
    std::map<std::string, std::map<std::string, std::vector<double>>> summary;
    std::printf("%-7s %3s %9s %9s %9s %19s\n", "way", "run", "p50 us", "p90 us", "p99 us",
                "min-max us");
    for (int run = 1; run <= runs; ++run) {
        for (const char* way : ways) {
            const std::vector<double> latencies = Run(way, notes);
            if (latencies.empty()) {
                std::printf("%-7s %3d did not play\n", way, run);
                continue;
            }
            const double p50 = Percentile(latencies, 0.5), p90 = Percentile(latencies, 0.9),
                         p99 = Percentile(latencies, 0.99);
            std::printf("%-7s %3d %9.0f %9.0f %9.0f %9.0f-%-9.0f\n", way, run, p50, p90, p99,
                        Percentile(latencies, 0), Percentile(latencies, 1));
            summary[way]["p50"].push_back(p50);
            summary[way]["p90"].push_back(p90);
            summary[way]["p99"].push_back(p99);
        }
    }
    std::printf("median over %d runs of %d notes:\n", runs, notes);
    for (const char* way : ways) {
        std::printf("%-7s p50 %.0f us, p90 %.0f us, p99 %.0f us\n", way,
                    Percentile(summary[way]["p50"], 0.5), Percentile(summary[way]["p90"], 0.5),
                    Percentile(summary[way]["p99"], 0.5));
    }
    return 0;
}
