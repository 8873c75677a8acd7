// A drain of whammy bends through XTest, timed: how long the reading thread spends handing a
// drain's input to the X server (the batch, from its first record to its flush), and how long
// until the server has reported all of the motion, read back as raw events by a second connection
// (tests/tools/xwitness_lib). A drain of notes (a key and the strum, pressed and let go) is the
// comparison, as the notes a drain holds between bends leave unchanged.
//
//   whammy_bench [ROUNDS]     (default 300 per size); needs an X display with XTest and XInput2
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "output/input.h"
#include "percentile.h"
#include "xwitness_lib.h"

namespace {

int64_t NowUs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

struct Figures {
    std::vector<double> handOver, reported;
};

// Waits until the server has reported `motion` units of motion and `buttons` button events;
// false when they did not all come within a second.
bool WaitForAll(XWitness* witness, double motion, int buttons) {
    double moved = 0;
    int seen = 0;
    XwEvent event;
    while (moved < motion || seen < buttons) {
        if (xw_next(witness, &event, 1000, nullptr) != 1) return false;
        if (event.kind == XW_MOTION) moved += event.dx;
        if (event.kind == XW_BUTTON_PRESS || event.kind == XW_BUTTON_RELEASE) ++seen;
    }
    return true;
}

// One drain of `count` bends of 150, or of `count` strums (StrumDown pressed and let go).
Figures Measure(XWitness* witness, int count, bool bends, int rounds) {
    Figures figures;
    for (int round = 0; round < rounds; ++round) {
        const int64_t start = NowUs();
        {
            InputBatch drain;
            for (int i = 0; i < count; ++i) {
                if (bends) {
                    SendMouseMotion(150);
                } else {
                    PressButton(StrumDown);
                    ReleaseButton(StrumDown);
                }
            }
        }
        const int64_t handedOver = NowUs();
        if (!WaitForAll(witness, bends ? 150.0 * count : 0, bends ? 0 : 2 * count)) {
            std::fprintf(stderr, "whammy_bench: the server did not report a drain of %d\n", count);
            std::exit(1);
        }
        figures.handOver.push_back(static_cast<double>(handedOver - start));
        figures.reported.push_back(static_cast<double>(NowUs() - start));
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    XWitness* witness = xw_open(nullptr);
    if (!witness) return 1;
    std::printf("%-16s %6s %22s %22s\n", "drain", "size", "hand-over p50/p99 us",
                "reported p50/p99 us");
    for (const bool bends : {true, false}) {
        for (const int count : {1, 6, 150}) {
            const Figures f = Measure(witness, count, bends, rounds);
            std::printf("%-16s %6d %10.0f / %-10.0f %10.0f / %-10.0f\n",
                        bends ? "bends of 150" : "strums", count, Percentile(f.handOver, 50),
                        Percentile(f.handOver, 99), Percentile(f.reported, 50),
                        Percentile(f.reported, 99));
        }
    }
    xw_close(witness);
    return 0;
}
