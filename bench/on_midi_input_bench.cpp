// What showing one Note On costs the GUI thread in CorvelleFrame::ShowPlayed, after the reading
// thread has played it, with the Input page shown:
// once starting with an empty log and once with the log full (--lines, at most and by default its
// 1,000 lines, so that every new line pushes the oldest out); and, for comparison, with the Help
// page shown, where nothing is logged.
//
//   on_midi_input_bench [--runs N] [--messages N] [--lines N] [--interval-us N] [--xtest]
//
// The real window is built on the fake PortMidi with one input device. Its keytar is let go, so
// nothing but this program hands it what was played: each message is handed over as the reading
// thread would hand it, after its input went out. The notes are 0x4D (Green, bound by default)
// alternating velocity 0x64 and 0, so each call logs two lines. The input itself is not part of
// the window's work any more; --xtest is kept for the command line and changes nothing.
//
// Per run and log size it prints, in microseconds:
//   handler      the ShowPlayed call, median and 99th percentile, one message per call, the
//                messages paced one every --interval-us (5,000) with the event loop running in
//                between, as when playing
//   GUI CPU      the GUI thread's CPU time per message over those paced messages: the handler plus
//                everything the toolkit does because of it (text layout, scrolling, drawing)
//   frames       the toolkit's frames (layout and drawing of the window) per message, and the
//                time each takes on the GUI thread
//   AppendText   one append of a message's two log lines alone, median and 99th percentile
//   burst        per message, when all --messages are handed over in one call
// Run under an X server (Xvfb) with GDK_BACKEND=x11 NO_AT_BRIDGE=1.
#include <dlfcn.h>
#include <time.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/live_bindings.h"
#include "fake_portmidi.h"
#include "midi/wxMidi.h"
#include "percentile.h"
#include "support/input_recorder.h"
#include "support/temp_home.h"
#include "ui/corvelle_frame.h"

namespace {

using Clock = std::chrono::steady_clock;

double MicrosSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double ThreadCpuMicros() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Counts the toolkit's frames (one layout and drawing of the window each) and the time they take,
// through the window's GDK frame clock. GTK is loaded by the toolkit; its functions are looked up
// at run time, so no GTK headers are needed.
class FrameMeter {
public:
    explicit FrameMeter(wxWindow* window) {
        using GetClock = void* (*)(void*);
        using Connect =
            unsigned long (*)(void*, const char*, void (*)(void*, void*), void*, void*, int);
        auto getClock =
            reinterpret_cast<GetClock>(dlsym(RTLD_DEFAULT, "gtk_widget_get_frame_clock"));
        auto connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
        void* clock = getClock && connect ? getClock(window->GetHandle()) : nullptr;
        if (!clock) return;
        connect(clock, "before-paint", &FrameMeter::Before, this, nullptr, 0);
        connect(clock, "after-paint", &FrameMeter::After, this, nullptr, 0);
        m_works = true;
    }
    bool Works() const { return m_works; }
    void Reset() { m_frames = 0, m_micros = 0; }
    long Frames() const { return m_frames; }
    double Micros() const { return m_micros; }

private:
    static void Before(void*, void* self) {
        static_cast<FrameMeter*>(self)->m_start = Clock::now();
    }
    static void After(void*, void* self) {
        auto* meter = static_cast<FrameMeter*>(self);
        ++meter->m_frames;
        meter->m_micros += MicrosSince(meter->m_start);
    }

    bool m_works = false;
    long m_frames = 0;
    double m_micros = 0;
    Clock::time_point m_start;
};

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// The real window with the handler and the log in reach.
class BenchFrame : public CorvelleFrame {
public:
    using CorvelleFrame::m_codeMap;
    using CorvelleFrame::m_inputLog;
    using CorvelleFrame::m_keytar;
    using CorvelleFrame::m_notebook;
    using CorvelleFrame::ShowPlayed;
};

// What the reading thread hands over for the i-th Note On 0x4D: pressed, released, in turn.
Shown NoteShown(const LiveBindings& bindings, int i) {
    return Shown{EffectOf(0x90, 0x4D, i % 2 == 0 ? 0x64 : 0x00, bindings), {}};
}

// Lets the event loop do whatever is ready, until nothing is.
void Settle() {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
}

// Runs the event loop until `end`, for the work the toolkit does on timers and in idle time.
void SettleUntil(Clock::time_point end) {
    for (;;) {
        Settle();
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero()) return;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(left, std::chrono::microseconds(500)));
    }
}

void SettleFor(double seconds) {
    SettleUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(seconds)));
}

struct RunFigures {
    double handlerMedian, handlerP99, guiCpu, framesPerMessage, frameMicros, appendMedian,
        appendP99, burst;
};

// Which page is shown and how long the log is when the measuring starts.
struct Condition {
    const char* name;
    int page;
    int lines;
};

struct Options {
    int runs = 5;
    int messages = 1000;
    int lines = static_cast<int>(kInputLogLines);
    int intervalUs = 5000;
    bool xtest = false;
};

// The texts the handler writes for Note On 0x4D pressed (velocity 0x64) or released.
const char* NoteOnText(bool press) {
    return press ? "Received Note On (Pitch: 0x4D, 0xVelocity: 64)\n"
                 : "Received Note On (Pitch: 0x4D, 0xVelocity: 0)\n";
}
const char* ButtonText(bool press) { return press ? " Press Green\n" : " Release Green\n"; }

// The log's line count, cheaply: the line of its last position.
long LogLines(BenchFrame& frame) {
    long column = 0, line = 0;
    frame.m_inputLog->PositionToXY(frame.m_inputLog->GetLastPosition(), &column, &line);
    return line;
}

void Fail(const char* what) {
    std::fprintf(stderr, "on_midi_input_bench: %s\n", what);
    std::exit(1);
}

// Gives the log `lines` lines of the handler's own text, written by the handler itself (half as
// many Note Ons, pressed and released in turn, in one drain), and lets the view catch up.
void FillLog(BenchFrame& frame, const LiveBindings& bindings, int lines) {
    frame.m_inputLog->Clear();
    if (lines > 0) {
        std::vector<Shown> shown;
        for (int i = 0; i < lines / 2; ++i) shown.push_back(NoteShown(bindings, i));
        frame.ShowPlayed(shown);
    }
    // The text view lays out a long text in idle time, chunk by chunk; let it finish.
    SettleFor(lines > 0 ? 2.0 : 0.5);
    if (LogLines(frame) != lines) Fail("the log does not have the lines it was given");
}

RunFigures MeasureRun(BenchFrame& frame, FrameMeter& meter, const Options& options,
                      const Condition& condition, const LiveBindings& bindings) {
    const auto interval = std::chrono::microseconds(options.intervalUs);
    const int startLines = condition.lines;
    // Two lines per message while the Input page is shown, none otherwise.
    const int linesPerMessage = condition.page == kInputPage ? 2 : 0;
    frame.m_notebook->SetSelection(condition.page);

    // What the log holds after `messages` more: never more than its most recent lines.
    const long endLines = std::min<long>(startLines + linesPerMessage * options.messages,
                                         std::max<long>(startLines, kInputLogLines));

    // Paced, as when playing: one message per handler call, the event loop running in between.
    FillLog(frame, bindings, startLines);
    std::vector<double> handler;
    handler.reserve(options.messages);
    meter.Reset();
    const double cpuBefore = ThreadCpuMicros();
    auto slot = Clock::now();
    for (int i = 0; i < options.messages; ++i) {
        const std::vector<Shown> one{NoteShown(bindings, i)};
        const auto start = Clock::now();
        frame.ShowPlayed(one);
        handler.push_back(MicrosSince(start));
        slot += interval;
        SettleUntil(slot);
    }
    const double guiCpu = (ThreadCpuMicros() - cpuBefore) / options.messages;
    const double framesPerMessage = static_cast<double>(meter.Frames()) / options.messages;
    const double frameMicros = meter.Frames() ? meter.Micros() / meter.Frames() : 0;
    if (LogLines(frame) != endLines) Fail("the log missed lines");

    // The append alone, from the same log size.
    FillLog(frame, bindings, startLines);
    std::vector<double> append;
    append.reserve(options.messages);
    for (int i = 0; i < options.messages; ++i) {
        const bool press = i % 2 == 0;
        const std::string lines = std::string(NoteOnText(press)) + ButtonText(press);
        const auto start = Clock::now();
        frame.m_inputLog->AppendText(lines);
        append.push_back(MicrosSince(start));
        Settle();
    }

    // A burst: every message handed over in one call.
    FillLog(frame, bindings, startLines);
    std::vector<Shown> all;
    for (int i = 0; i < options.messages; ++i) all.push_back(NoteShown(bindings, i));
    const auto start = Clock::now();
    frame.ShowPlayed(all);
    const double burst = MicrosSince(start) / options.messages;
    if (LogLines(frame) != endLines) Fail("the burst missed log lines");
    Settle();

    return RunFigures{
        Percentile(handler, 50), Percentile(handler, 99), guiCpu, framesPerMessage, frameMicros,
        Percentile(append, 50),  Percentile(append, 99),  burst};
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--runs" && hasValue) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--messages" && hasValue) {
            options.messages = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--lines" && hasValue) {
            // The log never holds more than its most recent lines.
            options.lines = std::clamp(std::atoi(argv[++i]), 0, static_cast<int>(kInputLogLines));
        } else if (arg == "--interval-us" && hasValue) {
            options.intervalUs = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--xtest") {
            options.xtest = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--messages N] [--lines N] [--interval-us N] "
                         "[--xtest]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return options;
}

// "median (min-max)" of one figure over the runs.
std::string Spread(const std::vector<RunFigures>& runs, double RunFigures::*figure,
                   int digits = 1) {
    std::vector<double> values;
    for (const RunFigures& r : runs) values.push_back(r.*figure);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", digits, Percentile(values, 50), digits,
                  *std::min_element(values.begin(), values.end()), digits,
                  *std::max_element(values.begin(), values.end()));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    TempHome home;
    fake_pm_reset();
    fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);

    wxApp::SetInstance(new BenchApp);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "cannot start the toolkit (is DISPLAY set?)\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);

    {
        auto* frame = new BenchFrame();
        frame->Show(true);
        SettleFor(1.0);
        if (!frame->IsShownOnScreen()) Fail("the window is not shown");
        if (frame->m_keytar->PlayingEntry() < 0) Fail("the window opened no input device");
        // Only this program hands the window anything from now on.
        frame->m_keytar.reset();
        LiveBindings bindings;
        bindings.Set(frame->m_codeMap);
        FrameMeter meter(frame);
        std::printf(
            "ShowPlayed per Note On 0x4D; %d runs of %d messages, paced one every\n"
            "%d us; microseconds unless said, median (min-max) over the runs\n\n",
            options.runs, options.messages, options.intervalUs);
        std::printf("%-24s %-21s %-21s %-21s %-18s %-21s %-18s %-18s %-18s\n", "shown",
                    "handler p50", "handler p99", "GUI CPU/message", "frames/message", "us/frame",
                    "AppendText p50", "AppendText p99", "burst/message");
        char inputEmpty[32], inputFull[48];
        std::snprintf(inputEmpty, sizeof inputEmpty, "Input, empty log");
        std::snprintf(inputFull, sizeof inputFull, "Input, %d-line log", options.lines);
        const Condition conditions[] = {
            {inputEmpty, kInputPage, 0},
            {inputFull, kInputPage, options.lines},
            {"Help (no log shown)", kHelpPage, 0},
        };
        for (const Condition& condition : conditions) {
            std::vector<RunFigures> runs;
            for (int r = 0; r < options.runs; ++r) {
                runs.push_back(MeasureRun(*frame, meter, options, condition, bindings));
            }
            std::printf(
                "%-24s %-21s %-21s %-21s %-18s %-21s %-18s %-18s %-18s\n", condition.name,
                Spread(runs, &RunFigures::handlerMedian).c_str(),
                Spread(runs, &RunFigures::handlerP99).c_str(),
                Spread(runs, &RunFigures::guiCpu).c_str(),
                meter.Works() ? Spread(runs, &RunFigures::framesPerMessage, 2).c_str() : "-",
                meter.Works() ? Spread(runs, &RunFigures::frameMicros).c_str() : "-",
                Spread(runs, &RunFigures::appendMedian).c_str(),
                Spread(runs, &RunFigures::appendP99).c_str(),
                Spread(runs, &RunFigures::burst).c_str());
            std::fflush(stdout);
        }
        frame->Destroy();
        Settle();
    }
    delete MidiService::Instance();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
