// The arithmetic of bench/run.sh: reads the fake ALSA sequencer's log and xwitness's output of one
// run, and at the end the figures of every run.
//
//   bench_stats paced ALSALOG WITNESS NOTES
//       The first NOTES messages PortMidi took from the sequencer (status 90; "readable NAME
//       STATUS FED_US" lines, at the time PortMidi took it, FED_US when the device put it in the
//       sequencer's FIFO) against the first NOTES key events the X server reported, in order.
//       Prints "latency MATCHED P50 P99 MAX WRONG READ INJECT" in microseconds, the latency from
//       FED_US to the key event; WRONG counts key events whose press/release does not follow the
//       notes (velocities alternate, press first); READ is the median time from FED_US to
//       PortMidi taking it (inside the program's Pm_Poll or Pm_Read), INJECT from there to the
//       key event.
//   bench_stats latencies ALSALOG WITNESS NOTES
//       The latency of each of those notes in microseconds, one a line, for the plot.
//   bench_stats burst ALSALOG WITNESS NOTES BURST
//       The BURST messages after those NOTES: the events reported after the paced ones (two per
//       message: key and button) and the rate from the first of them being fed to the last event.
//       Prints "burst EVENTS EXPECTED PER_SECOND WRONG".
//   bench_stats table RESULTS
//       RESULTS has lines "PROGRAM RUN METRIC VALUE"; prints per metric the median and min-max
//       over the runs for corvelle, the yardstick and the limit, corvelle's ratios to both, and
//       the goals.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "percentile.h"

namespace {

struct Readable {
    long long at;   // taken from the sequencer by PortMidi, in the program's Pm_Poll or Pm_Read
    long long fed;  // fed by the device: readable at the sequencer from then on
};

// Calls `parse` with the words of each line of the file at `path`.
template <typename Parse>
void ForEachLine(const char* path, Parse parse) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        parse(words);
    }
}

std::vector<Readable> ReadReadable(const char* path) {
    std::vector<Readable> out;
    ForEachLine(path, [&](std::istringstream& words) {
        long long at = 0, fed = 0;
        std::string what, dev, status;
        if (!(words >> at >> what) || what != "readable") return;
        if (!(words >> dev >> status >> fed) || status != "90") return;
        out.push_back({at, fed});
    });
    return out;
}

struct XEvent {
    long long at;
    bool key;
    bool press;
};

std::vector<XEvent> ReadWitness(const char* path) {
    std::vector<XEvent> out;
    ForEachLine(path, [&](std::istringstream& words) {
        long long at = 0;
        std::string kind, action;
        if (!(words >> at >> kind >> action)) return;  // "ready"
        if (kind != "key" && kind != "button") return;
        out.push_back({at, kind == "key", action == "press"});
    });
    return out;
}

struct PacedLatencies {
    std::vector<double> latency, toRead, toInject;
    int wrong = 0;
};

PacedLatencies Match(const char* alsaLog, const char* witness, size_t notes) {
    const std::vector<Readable> readable = ReadReadable(alsaLog);
    std::vector<XEvent> keys;
    for (const XEvent& e : ReadWitness(witness)) {
        if (e.key) keys.push_back(e);
    }
    const size_t matched = std::min({notes, readable.size(), keys.size()});
    PacedLatencies out;
    for (size_t i = 0; i < matched; ++i) {
        out.latency.push_back(static_cast<double>(keys[i].at - readable[i].fed));
        if (keys[i].press != (i % 2 == 0)) ++out.wrong;
        out.toRead.push_back(static_cast<double>(readable[i].at - readable[i].fed));
        out.toInject.push_back(static_cast<double>(keys[i].at - readable[i].at));
    }
    return out;
}

int Paced(const char* alsaLog, const char* witness, size_t notes) {
    const PacedLatencies m = Match(alsaLog, witness, notes);
    const std::vector<double>& latency = m.latency;
    const size_t matched = latency.size();
    const double max = latency.empty() ? 0 : *std::max_element(latency.begin(), latency.end());
    std::printf("latency %zu %.0f %.0f %.0f %d %.0f %.0f\n", matched, Percentile(latency, 50),
                Percentile(latency, 99), max, m.wrong, Percentile(m.toRead, 50),
                Percentile(m.toInject, 50));
    return 0;
}

int Latencies(const char* alsaLog, const char* witness, size_t notes) {
    for (double us : Match(alsaLog, witness, notes).latency) std::printf("%.0f\n", us);
    return 0;
}

int Burst(const char* alsaLog, const char* witness, size_t notes, size_t burst) {
    const std::vector<Readable> readable = ReadReadable(alsaLog);
    const std::vector<XEvent> events = ReadWitness(witness);
    const size_t first = 2 * notes;
    if (readable.size() <= notes || events.size() <= first) {
        std::printf("burst 0 %zu 0 0\n", 2 * burst);
        return 0;
    }
    const long long fed = readable[notes].fed;
    const size_t count = events.size() - first;
    int wrong = 0;
    for (size_t i = 0; i < count; ++i) {
        // Per message: key then button, pressed for even messages, released for odd ones.
        const XEvent& e = events[first + i];
        if (e.key != (i % 2 == 0) || e.press != ((i / 2) % 2 == 0)) ++wrong;
    }
    const double seconds = (events.back().at - fed) / 1e6;
    const double handled = static_cast<double>(std::min(count, 2 * burst)) / 2;
    std::printf("burst %zu %zu %.0f %d\n", count, 2 * burst, seconds > 0 ? handled / seconds : 0,
                wrong);
    return 0;
}

// The goals are corvelle's: against the limit (what a program blocked on the sequencer does),
// against the yardstick (a program that polls every millisecond), or absolute.
struct Metric {
    const char* key;
    const char* label;
    const char* unit;
    double scale;      // the stored value is divided by this for printing
    double toLimit;    // the most corvelle / limit may be (the least, if higherBetter); 0: none
    double toYard;     // the most corvelle / yardstick may be; 0: none
    double most;       // the most corvelle may be, in the printed unit; 0: none
    double overLimit;  // the most corvelle - limit may be, in the printed unit; 0: none
    bool higherBetter;
};

const Metric kMetrics[] = {
    {"lat_p50", "latency p50", "us", 1, 1.3, 0.5, 0, 0, false},
    {"lat_p99", "latency p99", "us", 1, 1.5, 0, 0, 0, false},
    {"lat_max", "latency max", "us", 1, 0, 0, 0, 0, false},
    {"lat_read_p50", " readable to read p50", "us", 1, 0, 0, 0, 0, false},
    {"lat_inject_p50", " read to X p50", "us", 1, 0, 0, 0, 0, false},
    {"lat_n", "notes matched", "", 1, 0, 0, 0, 0, false},
    // The same paced notes with CPU-bound processes running beside the program.
    {"load_lat_p50", "loaded: latency p50", "us", 1, 0, 0, 0, 0, false},
    {"load_lat_p99", "loaded: latency p99", "us", 1, 1.5, 0, 0, 0, false},
    {"load_lat_max", "loaded: latency max", "us", 1, 0, 0, 0, 0, false},
    {"load_lat_n", "loaded: notes", "", 1, 0, 0, 0, 0, false},
    {"burst_events", "burst events seen", "", 1, 0, 0, 0, 0, false},
    {"burst_rate", "burst throughput", "msg/s", 1, 1.0, 0, 0, 0, true},
    // Context switches of every thread of the process, per second, with the keytar open and
    // nothing played: how often it wakes.
    {"idle_wakeups", "idle wake-ups", "/s", 1, 0, 0, 5, 0, false},
    {"idle_cpu_pct", "idle CPU (sched)", "%core", 1, 0, 0, 0, 0.05, false},
    {"idle_cpu_ms", "idle CPU (stat)", "ms", 1, 0, 0, 0, 0, false},
    {"paced_cpu_us", "CPU per paced note", "us", 1, 0, 0, 0, 0, false},
    {"paced_x_us", "X server CPU/note", "us", 1, 0, 0, 0, 0, false},
    {"startup_ms", "start to shown", "ms", 1, 0, 0, 0, 0, false},
    {"vmhwm_kb", "peak memory", "MiB", 1024, 0, 0, 0, 0, false},
    {"wrong", "out-of-order", "", 1, 0, 0, 0, 0, false},
};

struct Spread {
    double median = 0, min = 0, max = 0;
    size_t n = 0;
};

Spread SpreadOf(const std::vector<double>& v) {
    Spread s;
    s.n = v.size();
    if (v.empty()) return s;
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    const size_t mid = sorted.size() / 2;
    s.median = sorted.size() % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    s.min = sorted.front();
    s.max = sorted.back();
    return s;
}

std::string Cell(const Spread& s, double scale) {
    if (s.n == 0) return "-";
    char text[64];
    const double median = s.median / scale;
    const int digits = median < 1 ? 3 : median < 100 ? 1 : 0;
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", digits, median, digits, s.min / scale,
                  digits, s.max / scale);
    return text;
}

std::string Ratio(const Spread& a, const Spread& b) {
    if (!a.n || !b.n || b.median <= 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", a.median / b.median);
    return text;
}

int Table(const char* path) {
    std::map<std::string, std::map<std::string, std::vector<double>>> values;  // metric, program
    std::ifstream in(path);
    std::string program, metric;
    int run;
    double value;
    int runs = 0;
    while (in >> program >> run >> metric >> value) {
        values[metric][program].push_back(value);
        runs = std::max(runs, run);
    }
    std::printf("%d runs; each cell: median (min-max over runs); c/l and c/y: corvelle's median "
                "over the limit's and the yardstick's\n\n",
                runs);
    std::printf("%-22s %-6s %-24s %-24s %-24s %-5s %-5s %s\n", "metric", "unit", "corvelle",
                "yardstick", "limit", "c/l", "c/y", "goal");
    bool allMet = true;
    for (const Metric& m : kMetrics) {
        const Spread c = SpreadOf(values[m.key]["corvelle"]);
        const Spread y = SpreadOf(values[m.key]["yardstick"]);
        const Spread l = SpreadOf(values[m.key]["limit"]);
        if (c.n == 0 && y.n == 0 && l.n == 0) continue;
        std::string goal;
        const auto judge = [&](bool met, const char* text) {
            allMet = allMet && met;
            goal += goal.empty() ? "" : "; ";
            goal += text;
            goal += met ? ": met" : ": MISSED";
        };
        char text[48];
        if (m.toLimit > 0 && c.n && l.n && l.median > 0) {
            const double r = c.median / l.median;
            std::snprintf(text, sizeof text, "c/l %s %.1f", m.higherBetter ? ">=" : "<=", m.toLimit);
            judge(m.higherBetter ? r >= m.toLimit : r <= m.toLimit, text);
        }
        if (m.toYard > 0 && c.n && y.n && y.median > 0) {
            std::snprintf(text, sizeof text, "c/y <= %.1f", m.toYard);
            judge(c.median / y.median <= m.toYard, text);
        }
        if (m.most > 0 && c.n) {
            std::snprintf(text, sizeof text, "<= %g", m.most);
            judge(c.median / m.scale <= m.most, text);
        }
        if (m.overLimit > 0 && c.n && l.n) {
            std::snprintf(text, sizeof text, "<= limit + %g", m.overLimit);
            judge((c.median - l.median) / m.scale <= m.overLimit, text);
        }
        std::printf("%-22s %-6s %-24s %-24s %-24s %-5s %-5s %s\n", m.label, m.unit,
                    Cell(c, m.scale).c_str(), Cell(y, m.scale).c_str(), Cell(l, m.scale).c_str(),
                    Ratio(c, l).c_str(), Ratio(c, y).c_str(), goal.c_str());
    }
    std::printf("\n%s\n", allMet ? "every goal met" : "some goal missed");
    return 0;
}

}  // namespace
int main(int argc, char** argv) {
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "paced" && argc == 5) return Paced(argv[2], argv[3], std::strtoul(argv[4], 0, 10));
    if (verb == "burst" && argc == 6) {
        return Burst(argv[2], argv[3], std::strtoul(argv[4], 0, 10), std::strtoul(argv[5], 0, 10));
    }
    if (verb == "latencies" && argc == 5) {
        return Latencies(argv[2], argv[3], std::strtoul(argv[4], 0, 10));
    }
    if (verb == "table" && argc == 3) return Table(argv[2]);
    std::fprintf(
        stderr,
        "usage: %s paced|latencies ALSALOG WITNESS NOTES | burst ALSALOG WITNESS NOTES BURST | "
        "table RESULTS\n",
        argv[0]);
    return 2;
}
