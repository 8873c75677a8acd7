// xwitness and xclose run as processes, the way the end-to-end tests and benchmarks use them:
// their output lines, exit codes and the message a window receives.

// GoogleTest before Xlib, whose macros (None, Bool, Status) would otherwise clash with it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// Bounds each poll in ReadLine, the whole of Wait and the loops that look for a ClientMessage. A
// tool that is expected to exit by itself has to do so within this time.
constexpr int kTimeoutMs = 2000;

// A child process with its stdout on a pipe and stdin on /dev/null.
class Child {
public:
    // args is taken by value because argv points into its strings, which have to live until execv.
    // The first element is a path, as execv does not search PATH.
    explicit Child(std::vector<std::string> args) {
        int out[2];
        // With no pipe, pid_ and fd_ stay -1, and the destructor then has nothing to kill or
        // close.
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process, and 127 differs from the codes the tests expect.
            _exit(127);
        }
        // The parent has to drop its copy of the write end, or read would never report end of
        // output after the child exits.
        close(out[1]);
        fd_ = out[0];
    }
    ~Child() {
        // A negative status_ means the child has not been reaped, as when a test fails early. Once
        // Wait has reaped it, the pid may belong to another process and must not be signalled.
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }

    // The next line without its newline; false at end of output or after the timeout.
    bool ReadLine(std::string* line) {
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                *line = buffer_.substr(0, end);
                // One read may bring several lines. The rest stays in buffer_ for later calls,
                // which take it from there before polling again.
                buffer_.erase(0, end + 1);
                return true;
            }
            pollfd p = {fd_, POLLIN, 0};
            char chunk[256];
            // The timeout starts anew with each poll, so it limits the silence between chunks and
            // not the whole call. Text after the last newline is not returned.
            if (poll(&p, 1, kTimeoutMs) <= 0) return false;
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Exit status (as waitpid gives it), waiting up to the timeout; -1 if still running.
    int Wait() {
        // A status already collected is returned at once, because a child can be reaped only once.
        // Otherwise this makes up to 200 tries, 10 ms apart.
        for (int waited = 0; status_ < 0 && waited < kTimeoutMs; waited += 10) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else {
                usleep(10000);
            }
        }
        return status_;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = -1;
    std::string buffer_;
};

// The -1 that Wait returns for a running child gives false here for every code, since its low
// seven bits are not zero.
bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// "812345678 key press 55 v" -> "key press 55 v"; empty when the first field is not a number.
std::string WithoutTimestamp(const std::string& line) {
    const size_t space = line.find(' ');
    if (space == 0 || space == std::string::npos) return "";
    for (size_t i = 0; i < space; ++i) {
        // The cast is needed because isdigit is undefined for negative char values.
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return "";
    }
    return line.substr(space + 1);
}

class XTools : public testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "needs an X display (run under xvfb-run)";
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when the assertion in SetUp has failed, so display_ may
        // still be null.
        if (display_) XCloseDisplay(display_);
    }

    // Has to pass before a test injects input, since the witness sees nothing sent before its
    // selection is in force.
    void WaitForReady(Child& witness) {
        std::string line;
        ASSERT_TRUE(witness.ReadLine(&line));
        ASSERT_EQ(line, "ready");
    }

    Display* display_ = nullptr;
};

TEST_F(XTools, WitnessPrintsEachInjectedEventOnceAndStopsOnSigterm) {
    Child witness({XWITNESS});
    WaitForReady(witness);

    // The key code depends on the server's keymap, so it is looked up and the expected lines are
    // built from it.
    const KeyCode v = XKeysymToKeycode(display_, XStringToKeysym("v"));
    XTestFakeKeyEvent(display_, v, True, CurrentTime);
    XTestFakeKeyEvent(display_, v, False, CurrentTime);
    XTestFakeButtonEvent(display_, 3, True, CurrentTime);
    XTestFakeButtonEvent(display_, 3, False, CurrentTime);
    XTestFakeRelativeMotionEvent(display_, 150, 0, CurrentTime);
    // A motion of (0, 0) must be reported too, not dropped as empty.
    XTestFakeRelativeMotionEvent(display_, 0, 0, CurrentTime);
    XTestFakeRelativeMotionEvent(display_, -4, 7, CurrentTime);
    // Xlib buffers the requests. Without the flush the witness would get no events and ReadLine
    // would time out.
    XFlush(display_);

    const std::string v_code = std::to_string(v);
    const char* const expected[] = {
        "button press 3", "button release 3", "motion 150 0", "motion 0 0", "motion -4 7",
    };
    std::vector<std::string> lines;
    std::string line;
    // Reads the two key lines and the five in expected, seven in all. A missing line ends the loop
    // early, and the size check below then stops the test before lines is indexed.
    for (size_t i = 0; i < 2 + std::size(expected) && witness.ReadLine(&line); ++i) {
        lines.push_back(WithoutTimestamp(line));
    }
    ASSERT_EQ(lines.size(), 2 + std::size(expected));
    EXPECT_EQ(lines[0], "key press " + v_code + " v");
    EXPECT_EQ(lines[1], "key release " + v_code + " v");
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(lines[2 + i], expected[i]);

    kill(witness.pid(), SIGTERM);
    EXPECT_TRUE(ExitedWith(witness.Wait(), 0));
    // The witness has exited, so this reads up to the end of the pipe. An event printed twice
    // would leave a surplus line here.
    EXPECT_FALSE(witness.ReadLine(&line)) << "after the last event: " << line;
}

TEST_F(XTools, WitnessStopsAfterCount) {
    Child witness({XWITNESS, "-n", "1"});
    WaitForReady(witness);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    // The release is a second event that -n 1 must leave unprinted, and it also leaves the button
    // up on the server.
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
    std::string line;
    ASSERT_TRUE(witness.ReadLine(&line));
    EXPECT_EQ(WithoutTimestamp(line), "button press 1");
    EXPECT_TRUE(ExitedWith(witness.Wait(), 0));
    EXPECT_FALSE(witness.ReadLine(&line)) << line;
}

// xclose is started before the window exists, so it has to keep looking; the window must then
// receive exactly what a window manager's close box sends.
TEST_F(XTools, CloseSendsDeleteWindowToTheTitledWindow) {
    Child closer({XCLOSE, "-t", "5", "xclose probe"});
    // Long enough for xclose to look and find nothing several times, at one look every 50 ms.
    usleep(200000);

    const Atom wm_protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    Atom wm_delete_window = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    const Window window =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
    // Title and protocols are set before mapping because xclose skips windows that are not
    // viewable. Once it can see this one, both are in place.
    XStoreName(display_, window, "xclose probe");
    XSetWMProtocols(display_, window, &wm_delete_window, 1);
    XMapWindow(display_, window);
    XSync(display_, False);

    EXPECT_TRUE(ExitedWith(closer.Wait(), 0));
    XEvent ev;
    bool received = false;
    // The window needs no XSelectInput: an event sent with an empty mask goes to the client that
    // created the window, which is this connection. The check does not block, hence the polling.
    for (int waited = 0; !received && waited < kTimeoutMs; waited += 10) {
        if (XCheckTypedWindowEvent(display_, window, ClientMessage, &ev)) {
            received = true;
        } else {
            usleep(10000);
        }
    }
    ASSERT_TRUE(received);
    EXPECT_EQ(ev.xclient.message_type, wm_protocols);
    EXPECT_EQ(ev.xclient.format, 32);
    EXPECT_EQ(static_cast<Atom>(ev.xclient.data.l[0]), wm_delete_window);
    XDestroyWindow(display_, window);
}

// Two programs show a window of one title: -p picks the one whose _NET_WM_PID names the process.
TEST_F(XTools, CloseWithAProcessIdSendsOnlyToThatProcesssWindow) {
    Atom wm_delete_window = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    const Atom net_wm_pid = XInternAtom(display_, "_NET_WM_PID", False);
    std::vector<Window> windows;
    // The numbers are only property values, and no such processes need to run. Xlib takes format
    // 32 data as an array of long, so pid is a long whatever its size.
    for (long pid : {4001L, 4002L}) {
        const Window window =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
        XStoreName(display_, window, "xclose twins");
        XSetWMProtocols(display_, window, &wm_delete_window, 1);
        XChangeProperty(display_, window, net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XMapWindow(display_, window);
        windows.push_back(window);
    }
    XSync(display_, False);

    Child closer({XCLOSE, "-t", "5", "-p", "4002", "xclose twins"});
    EXPECT_TRUE(ExitedWith(closer.Wait(), 0));
    // xclose syncs before it exits, so the server has handled its messages by now. This round trip
    // brings whatever was sent to either window into the local queue, which gives the check that
    // windows[0] got nothing its meaning.
    XSync(display_, False);
    XEvent ev;
    bool second = false;
    for (int waited = 0; !second && waited < kTimeoutMs; waited += 10) {
        if (XCheckTypedWindowEvent(display_, windows[1], ClientMessage, &ev)) {
            second = true;
        } else {
            usleep(10000);
        }
    }
    EXPECT_TRUE(second);
    EXPECT_FALSE(XCheckTypedWindowEvent(display_, windows[0], ClientMessage, &ev));

    // Title and protocol match but neither pid does, so xclose keeps looking for 0.2 s and exits
    // with 1.
    Child nobody({XCLOSE, "-t", "0.2", "-p", "4003", "xclose twins"});
    EXPECT_TRUE(ExitedWith(nobody.Wait(), 1));
    for (Window window : windows) XDestroyWindow(display_, window);
}

TEST_F(XTools, CloseFailsWhenNoWindowHasTheTitle) {
    // The search time has to stay well below kTimeoutMs, or Wait would give up before xclose does.
    Child closer({XCLOSE, "-t", "0.2", "no such window"});
    EXPECT_TRUE(ExitedWith(closer.Wait(), 1));
}

}  // namespace
