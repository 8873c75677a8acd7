// What the two fake MIDI layers (tests/fake_alsa below the real PortMidi, tests/fake_portmidi in
// its place) share: the named pipe and the followed file their commands come through, the Note On
// runs of "notes" and "paced", and the record of the threads that poll. Header-only, so that each
// fake stays one shared library (or, for Windows, one DLL) built from its own source.
#pragma once

#include <time.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace fake_commands {

inline long long NowMicros() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

using Run = std::function<void(const std::string& line)>;

// Reads commands from the named pipe for as long as the process lives; a writer closing the
// pipe only means the next writer is awaited.
inline void ReadPipe(const std::string& path, const Run& run) {
    for (;;) {
        std::ifstream fifo(path);
        if (!fifo) return;
        std::string line;
        while (std::getline(fifo, line)) run(line);
    }
}

// Reads commands from a file as they are appended to it, as `tail -f` follows a file, for as long
// as the process lives. A line is run once it is complete; the file need not exist yet.
inline void FollowFile(const std::string& path, const Run& run) {
    FILE* file = nullptr;
    std::string pending;
    char buffer[4096];
    for (;;) {
        if (!file) file = std::fopen(path.c_str(), "rb");
        const size_t count = file ? std::fread(buffer, 1, sizeof buffer, file) : 0;
        if (count == 0) {
            // A seek to where it is clears the end-of-file state, here and in the Windows C
            // runtime's descriptor below, which otherwise keeps answering "end of file".
            if (file) std::fseek(file, 0, SEEK_CUR);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        pending.append(buffer, count);
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            run(line);
        }
    }
}

// The Note Ons of a "notes" or "paced" command: one note, velocities alternating between two
// values (the same one twice by default, so a bare "notes" sends 0x90 0x4D 0x64 each time).
struct NoteRun {
    unsigned note = 0x4D;
    unsigned velocities[2] = {0x64, 0x64};
    unsigned Velocity(int i) const { return velocities[i % 2]; }
};

// "[NOTE [VEL [VEL2]]]" in hex, what is left of a command line.
inline NoteRun ReadNoteRun(std::istringstream& in) {
    NoteRun run;
    unsigned value;
    if (in >> std::hex >> value) run.note = value;
    if (in >> std::hex >> value) run.velocities[0] = run.velocities[1] = value;
    if (in >> std::hex >> value) run.velocities[1] = value;
    return run;
}

// The rest of a "paced" command: "COUNT INTERVAL_US [NOTE [VEL [VEL2]]]".
struct PacedRun {
    int count = 0;
    long long intervalUs = 0;
    NoteRun notes;
};

inline PacedRun ReadPacedRun(std::istringstream& in) {
    PacedRun run;
    in >> run.count >> run.intervalUs;
    run.notes = ReadNoteRun(in);
    return run;
}

// Calls `feed` with 0 .. count - 1, one every `intervalUs`, on the clock rather than after the
// previous one, so a late wake-up does not shift the rest.
inline void Paced(int count, long long intervalUs, const std::function<void(int i)>& feed) {
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < count; ++i) {
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        feed(i);
        next.tv_nsec += intervalUs * 1000;
        next.tv_sec += next.tv_nsec / 1000000000;
        next.tv_nsec %= 1000000000;
    }
}

// The polling as the thread that polls sees it: "TID PRIORITY POLLS SPAN_US" to `pollLog`, the
// thread's id, its priority (the nice value on Linux, GetThreadPriority on Windows), the polls
// counted and the time from the first of them to the last; once at a thread's first poll (POLLS
// 1), then per 100 polls, so that SPAN_US / (POLLS - 1) is the interval. A thread that sleeps
// until input comes is seen at once all the same.
inline void LogPoll(FILE* pollLog) {
    constexpr int kPerLine = 100;
    thread_local long long first = 0;
    thread_local int polls = 0;
    thread_local bool seen = false;
    if (!pollLog) return;
    const long long now = NowMicros();
    if (polls == 0) first = now;
    ++polls;
    if (seen && polls < kPerLine) return;
#ifdef _WIN32
    const long tid = static_cast<long>(GetCurrentThreadId());
    const int priority = GetThreadPriority(GetCurrentThread());
#else
    const long tid = static_cast<long>(gettid());
    const int priority = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
#endif
    std::fprintf(pollLog, "%ld %d %d %lld\n", tid, priority, seen ? polls : 1, now - first);
    std::fflush(pollLog);
    if (seen) polls = 0;
    seen = true;
}

}  // namespace fake_commands
