// Which way keys and clicks go, as the real program chooses it on this machine: the session it is
// started in, whether the uinput node can be used, and --input. There is no uinput here (the
// kernel tests show the device itself): the node is one that is missing, one this user may not
// open, or one that is no uinput, and the X server (Xvfb) is the witness that keys still arrive
// through XTest. Also the command line's help and its mistakes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "e2e_support.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

const Lines kGreen = {"key press v", "button press 1", "key release v", "button release 1"};

// A node of root's that others may not open, in a folder anyone may enter.
class RootOnlyNode {
public:
    RootOnlyNode() {
        char pattern[] = "/tmp/corvelle-uinput-XXXXXX";
        if (!mkdtemp(pattern)) return;
        m_dir = pattern;
        chmod(m_dir.c_str(), 0755);
        WriteFile(Path(), "");
        chmod(Path().c_str(), 0600);
    }
    ~RootOnlyNode() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string Path() const { return m_dir + "/uinput"; }

private:
    std::string m_dir;
};

enum class Node { Missing, RootOnly, NotUinput };

struct WayCase {
    const char* name;
    Lines environment;
    Lines args;
    Node node;
    // The one line the program says about it on stderr, after "Corvelle: " and the node's path;
    // empty when it has nothing to say.
    std::string said;
};

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

const char kFallback[] =
    "Keys and clicks go to the X server (XTest), which may not pass them on to the game: ";
const char kMissing[] =
    " cannot be used (No such file or directory). To allow uinput, load the kernel's module (as "
    "root: modprobe uinput), or install Corvelle's package and start the computer again.";
const char kRefused[] =
    " cannot be used (Permission denied). To allow uinput, install Corvelle's package, or add the "
    "udev rule in its README, then log out and in again.";
const char kNotUinput[] =
    " cannot be used (Inappropriate ioctl for device). To allow uinput, see \"Keys on Wayland and "
    "the Steam Deck\" in Corvelle's README.";

class InputWay : public testing::TestWithParam<WayCase> {
protected:
    void SetUp() override { ResetInput(); }
};

// Whatever the way chosen here, the keytar plays through the X server, and the program says why
// uinput was not used exactly where it wanted it.
TEST_P(InputWay, IsChosenBySessionAndAskedForAndSaysWhyUinputIsNotUsed) {
    const WayCase& c = GetParam();
    if (c.node == Node::RootOnly && getuid() != 0) {
        GTEST_SKIP() << "running the program as another user needs root";
    }
    RootOnlyNode rootOnly;
    const std::string node = c.node == Node::Missing    ? "/nonexistent/uinput"
                             : c.node == Node::RootOnly ? rootOnly.Path()
                                                        : "/dev/null";
    Launch launch;
    launch.environment = c.environment;
    launch.environment.push_back("CORVELLE_UINPUT=" + node);
    launch.args = c.args;
    if (c.node == Node::RootOnly) launch.user = 65534;  // nobody
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady()) << program.Report();
    EXPECT_EQ(Play(program, {"short Keytar 90 4D 64", "short Keytar 90 4D 00"}), kGreen);
    EXPECT_EQ(program.Close(), "exit 0");
    const Lines expected =
        c.said.empty() ? Lines{} : Lines{"Corvelle: " + std::string(kFallback) + node + c.said};
    EXPECT_EQ(OwnErrorLines(program.Stderr()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, InputWay,
    testing::Values(
        // An X11 session keeps XTest, whatever the node.
        WayCase{"X11Session", {"XDG_SESSION_TYPE=x11"}, {}, Node::RootOnly, ""},
        WayCase{"WaylandSessionNodeRefused",
                {"XDG_SESSION_TYPE=wayland"},
                {},
                Node::RootOnly,
                kRefused},
        // GDK_BACKEND=x11 keeps the window on the X display; WAYLAND_DISPLAY alone says Wayland.
        WayCase{"WaylandDisplayNodeMissing",
                {"WAYLAND_DISPLAY=wayland-1"},
                {},
                Node::Missing,
                kMissing},
        WayCase{"GamescopeNodeRefused",
                {"GAMESCOPE_WAYLAND_DISPLAY=gamescope-0"},
                {},
                Node::RootOnly,
                kRefused},
        WayCase{"WaylandSessionNodeNotUinput",
                {"XDG_SESSION_TYPE=wayland"},
                {},
                Node::NotUinput,
                kNotUinput},
        WayCase{"AskedForUinputNodeMissing", {}, {"--input=uinput"}, Node::Missing, kMissing},
        WayCase{"AskedForXTestInAWaylandSession",
                {"XDG_SESSION_TYPE=wayland"},
                {"--input=xtest"},
                Node::RootOnly,
                ""}),
    [](const testing::TestParamInfo<WayCase>& info) { return info.param.name; });

// --- The command line ---------------------------------------------------------------------------

// Ends by itself without a window; how it ended.
std::string EndsWithoutAWindow(Corvelle& program) {
    const std::string end = program.WaitForEnd();
    EXPECT_FALSE(WindowExists("Corvelle", program.Pid()));
    return end;
}

// The help needs no display: it is read before the toolkit starts.
TEST(CommandLine, HelpSaysTheOptionsAndEndsWithoutADisplay) {
    for (const Lines& args :
         {Lines{"--help"}, Lines{"-h"}, Lines{"foo", "--input=wayland", "-h"}}) {
        SCOPED_TRACE(args.back());
        Launch launch;
        launch.args = args;
        launch.environment = {"DISPLAY=", "WAYLAND_DISPLAY="};
        Corvelle program(launch);
        EXPECT_EQ(EndsWithoutAWindow(program), "exit 0");
        const std::string usage = program.Stdout();
        EXPECT_NE(usage.find("Usage: corvelle"), std::string::npos) << usage;
        EXPECT_NE(usage.find("--input=xtest"), std::string::npos) << usage;
        EXPECT_NE(usage.find("--input=uinput"), std::string::npos) << usage;
        EXPECT_NE(usage.find("-h, --help"), std::string::npos) << usage;
        EXPECT_EQ(OwnErrorLines(program.Stderr()), Lines{});
        EXPECT_FALSE(FileExists(program.SettingsPath())) << "nothing written";
    }
}

// A way that does not exist, or none: said on stderr with the usage, exit status 2, and no
// window. (Other options Corvelle does not have are ignored: see the first start's tests.)
TEST(CommandLine, AnInputThatCannotBeDoneIsSaidAndEndsWithStatusTwo) {
    const struct {
        Lines args;
        const char* said;
    } cases[] = {
        {{"--input=wayland"}, "corvelle: --input must be xtest or uinput, not \"wayland\""},
        {{"--input", "wayland"}, "corvelle: --input must be xtest or uinput, not \"wayland\""},
        {{"--input"}, "corvelle: --input needs a way: xtest or uinput"},
        {{"--input="}, "corvelle: --input needs a way: xtest or uinput"},
        {{"--input", "--verbose"}, "corvelle: --input needs a way: xtest or uinput"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Launch launch;
        launch.args = c.args;
        Corvelle program(launch);
        EXPECT_EQ(EndsWithoutAWindow(program), "exit 2");
        const Lines err = OwnErrorLines(program.Stderr());
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err[0], c.said);
        EXPECT_NE(program.Stderr().find("Usage: corvelle"), std::string::npos);
        EXPECT_EQ(program.Stdout(), "");
        EXPECT_FALSE(FileExists(program.SettingsPath())) << "nothing written";
    }
}

}  // namespace
}  // namespace e2e
