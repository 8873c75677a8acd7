// What the raised priority must not reach: the programs Corvelle starts (a browser for a link of
// the window, and whatever that starts) run at normal priority; and asking the system bus for it
// holds neither the start-up nor the end when the bus takes connections and never answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

// Where a player clicks in the window (500 x 310, placed by the toolkit), from its top left
// corner: the About tab, and the "Home page" link on its page.
constexpr int kAboutTab[] = {247, 23};
constexpr int kHomePageLink[] = {421, 98};

// A folder with a stand-in for the desktop's way of opening an address: "xdg-open" on PATH (the
// toolkit's fallback) and, in the program's HOME, a handler for web addresses that the desktop
// database names as the default (the toolkit's first choice). Either one appends "NICE ADDRESS"
// to a file, NICE being its own nice value.
class BrowserStandIn {
public:
    BrowserStandIn() {
        char pattern[] = "/tmp/corvelle-browser-XXXXXX";
        if (!mkdtemp(pattern)) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        m_dir = pattern;
        chmod(m_dir.c_str(), 0755);
        const std::string script = m_dir + "/xdg-open";
        WriteFile(script, "#!/bin/sh\necho \"$(ps -o ni= -p $$ | tr -d ' ') $1\" >> " + m_dir +
                              "/opened.txt\n");
        chmod(script.c_str(), 0755);
    }
    ~BrowserStandIn() {
        std::error_code ignored;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
    }

    // PATH with the stand-in first.
    std::string Path() const {
        const char* path = std::getenv("PATH");
        return "PATH=" + m_dir + ":" + (path ? path : "/usr/bin:/bin");
    }
    // Makes the stand-in the desktop's handler of web addresses for a program with this HOME.
    void Install(const std::string& home) const {
        std::filesystem::create_directories(home + "/.local/share/applications");
        std::filesystem::create_directories(home + "/.config");
        WriteFile(home + "/.local/share/applications/corvelle-test-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Browser stand-in\nExec=" + m_dir +
                      "/xdg-open %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        WriteFile(home + "/.config/mimeapps.list",
                  "[Default Applications]\n"
                  "x-scheme-handler/http=corvelle-test-browser.desktop\n"
                  "x-scheme-handler/https=corvelle-test-browser.desktop\n");
    }
    // "NICE ADDRESS" per address opened so far.
    Lines Opened() const {
        Lines lines;
        std::istringstream in(ReadFile(m_dir + "/opened.txt"));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }

private:
    std::string m_dir;
};

// Runs as root, so the program raises its reading thread by itself: everything a raised thread
// starts would inherit nice -10 if the raise were passed on.
TEST(PriorityLimits, AProgramStartedFromTheWindowRunsAtNormalPriority) {
    if (getuid() != 0) GTEST_SKIP() << "raising the threads directly needs root";
    ResetInput();
    BrowserStandIn browser;
    Launch launch;
    launch.environment = {browser.Path(), "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus"};
    launch.prepare = [&](const std::string& home) { browser.Install(home); };
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady());
    // The reading thread is raised, and what it might start would not be; the window's thread,
    // which starts the browser, only shows what was played and is not raised at all.
    std::string reading;
    for (int waited = 0; waited < kWaitMs && reading.empty(); waited += 10) {
        const Lines polls = program.PollLog();
        if (!polls.empty()) reading = polls.front().substr(0, polls.front().find(' '));
        usleep(10000);
    }
    ASSERT_NE(reading, "");
    const int policy = sched_getscheduler(std::stoi(reading));
    EXPECT_NE(policy & SCHED_RESET_ON_FORK, 0) << "the reading thread's raise would be inherited";
    EXPECT_EQ(NiceOf(program.Pid()), 0) << "the window's thread";

    // The first clicks may come before the window takes them: repeated until the link is opened.
    for (int attempt = 0; attempt < 10 && browser.Opened().empty(); ++attempt) {
        ASSERT_TRUE(ClickInWindow("Corvelle", program.Pid(), kAboutTab[0], kAboutTab[1]));
        ASSERT_TRUE(ClickInWindow("Corvelle", program.Pid(), kHomePageLink[0], kHomePageLink[1]));
        for (int waited = 0; waited < 2000 && browser.Opened().empty(); waited += 50) {
            usleep(50000);
        }
    }
    EXPECT_EQ(browser.Opened(), Lines{"0 https://corvelle.example.org/"});
    EXPECT_EQ(program.Close(), "exit 0");
}

// A socket at the system bus's address that takes every connection and never says a word, as a
// wedged bus does.
class SilentBus {
public:
    SilentBus() {
        char pattern[] = "/tmp/corvelle-silent-bus-XXXXXX";
        if (!mkdtemp(pattern)) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        m_dir = pattern;
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/bus", m_dir.c_str());
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listener, 16) != 0) {
            ADD_FAILURE() << "no socket at " << address.sun_path;
            return;
        }
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd ready{m_listener, POLLIN, 0};
                if (poll(&ready, 1, 50) <= 0) continue;
                const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) continue;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_connections.push_back(connection);
            }
        });
    }
    ~SilentBus() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (int connection : m_connections) close(connection);
        if (m_listener >= 0) close(m_listener);
        std::error_code ignored;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
    }

    std::string Address() const { return "unix:path=" + m_dir + "/bus"; }
    size_t Connections() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections.size();
    }

private:
    std::string m_dir;
    int m_listener = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<int> m_connections;
};

// A user's program, which must ask RealtimeKit: the bus is asked, gives no answer, and the
// window shows and plays all the same; SIGTERM then ends the program in order.
TEST(PriorityLimits, ASystemBusThatNeverAnswersHoldsNeitherTheStartNorTheEnd) {
    ResetInput();
    SilentBus bus;
    Launch launch;
    launch.mayNotRaisePriority = true;
    launch.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address()};
    const auto start = std::chrono::steady_clock::now();
    Corvelle program(launch);
    const bool shown = WaitForWindow("Corvelle", true, kWaitMs, program.Pid());
    const auto shownAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(shown) << program.Report();
    std::printf("window shown %lld ms after the start, %zu connection(s) to the silent bus\n",
                static_cast<long long>(shownAfter.count()), bus.Connections());
    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_GE(bus.Connections(), 1u);
    EXPECT_EQ(Play(program, {"short Keytar 90 4D 64", "short Keytar 90 4D 00"}),
              (Lines{"key press v", "button press 1", "key release v", "button release 1"}));
    EXPECT_EQ(NiceOf(program.Pid()), getpriority(PRIO_PROCESS, 0));

    EXPECT_EQ(program.Stop(SIGTERM), "exit 0");
    EXPECT_EQ(OwnErrorLines(program.Stderr()), Lines{}) << program.Stderr();
}

}  // namespace
}  // namespace e2e
