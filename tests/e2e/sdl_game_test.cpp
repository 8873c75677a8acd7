// What a game built on SDL2 receives of the real program's input: the game's stand-in
// (tests/tools/sdl_witness.c) holds the focus and the pointer in SDL's relative mouse mode, as
// games that steer with the mouse do. On X11, SDL takes a raw motion equal to the one before it
// within the same server millisecond for a duplicate and drops it, so a whammy's equal bends reach
// such a game whole only as one motion of their sum.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "e2e_support.h"

extern char** environ;

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The stand-in, its standard input and output on pipes: closing its input ends it, and so does
// this process's death, which closes the pipe too.
class SdlWitness {
public:
    SdlWitness() {
        std::vector<std::string> env = {"SDL_VIDEODRIVER=x11"};
        for (char** e = environ; *e; ++e) {
            if (std::string(*e).rfind("SDL_VIDEODRIVER=", 0) != 0) env.push_back(*e);
        }
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(SDL_WITNESS), nullptr};
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(in[0], 0);
            dup2(out[1], 1);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~SdlWitness() {
        if (m_in >= 0) close(m_in);
        if (m_out >= 0) close(m_out);
        if (m_pid <= 0) return;
        for (const int64_t deadline = NowMs() + kWaitMs; NowMs() < deadline;) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
            usleep(10000);
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    SdlWitness(const SdlWitness&) = delete;
    SdlWitness& operator=(const SdlWitness&) = delete;

    // Its next line, or "" when none comes before the deadline (or it has ended).
    std::string NextLine(int64_t deadline) {
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                const std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            pollfd readable{m_out, POLLIN, 0};
            const int64_t left = deadline - NowMs();
            if (m_out < 0 || left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) {
                return "";
            }
            char chunk[512];
            const ssize_t got = read(m_out, chunk, sizeof chunk);
            if (got <= 0) return "";
            m_buffer.append(chunk, static_cast<size_t>(got));
        }
    }

    // Its lines up to and with `last`, or all that come within kWaitMs.
    Lines LinesUpTo(const std::string& last) {
        Lines lines;
        const int64_t deadline = NowMs() + kWaitMs;
        for (std::string line; !(line = NextLine(deadline)).empty();) {
            lines.push_back(line);
            if (line == last) break;
        }
        return lines;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

TEST(SdlGame, AWhammysEqualBendsArriveWholeAndAFretPressesAndReleases) {
    ResetInput();
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady()) << program.Report();
    SdlWitness game;
    ASSERT_EQ(game.LinesUpTo("ready"), Lines{"ready"});

    // Six half bends at once, as a whammy sends them.
    program.Send("shorts Keytar 6 E0 7F 60");
    Lines received;
    long sum = 0;
    const int64_t deadline = NowMs() + 3000;
    while (sum < 900) {
        const std::string line = game.NextLine(deadline);
        if (line.empty()) break;
        received.push_back(line);
        long dx = 0, dy = 0;
        std::string word;
        std::istringstream(line) >> word >> dx >> dy;
        if (word == "motion") sum += dx;
    }
    std::string seen;
    for (const std::string& line : received) seen += "\n  " + line;
    EXPECT_EQ(sum, 900) << "SDL received:" << seen;

    // A fret right after the bends: nothing comes between them and its key, and its click is
    // taken.
    program.Send("short Keytar 90 4D 64");
    EXPECT_EQ(game.LinesUpTo("button down 1"), (Lines{"key down v", "button down 1"}));
    program.Send("short Keytar 90 4D 00");
    EXPECT_EQ(game.LinesUpTo("button up 1"), (Lines{"key up v", "button up 1"}));

    EXPECT_EQ(program.Close(), "exit 0");
}

}  // namespace
}  // namespace e2e
