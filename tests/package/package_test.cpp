// The Debian package as a user's system meets it, and the program unpacked from it. The package is
// built and unpacked into PACKAGE_ROOT by the package_build fixture (build_package.cmake).
//
//   Package.*, Install.*   the files, their validators, lintian (package_files)
//   PackagedProgram.*      the program on X from the desktop entry's command (package_run)
//   Wayland.*, XWayland.*  the same in a Wayland session without and with XWayland, run inside
//                          with_weston.sh (package_wayland, package_xwayland)
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "e2e_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kRoot = PACKAGE_ROOT;
const std::string kVersion = PROJECT_VERSION;

// What is installed, relative to the prefix (/usr in the package).
const std::vector<std::string> kInstalledFiles = {
    "bin/corvelle",
    "lib/modules-load.d/corvelle.conf",
    "lib/udev/rules.d/70-corvelle-uinput.rules",
    "share/applications/corvelle.desktop",
    "share/doc/corvelle/LICENSE",
    "share/doc/corvelle/README.md",
    "share/doc/corvelle/changelog.gz",
    "share/doc/corvelle/copyright",
    "share/icons/hicolor/128x128/apps/corvelle.png",
    "share/icons/hicolor/16x16/apps/corvelle.png",
    "share/icons/hicolor/32x32/apps/corvelle.png",
    "share/icons/hicolor/64x64/apps/corvelle.png",
    "share/man/man1/corvelle.1.gz",
    "share/metainfo/org.example.corvelle.metainfo.xml",
};

// In a Wayland session Corvelle wants the kernel's uinput; the cases here give it a node that is
// not there, as on a system without the uinput module, whatever this machine has.
const char kMissingUinput[] = "/nonexistent/uinput";
const char kNoUinput[] =
    "/nonexistent/uinput cannot be used (No such file or directory). To allow uinput, load the "
    "kernel's module (as root: modprobe uinput), or install Corvelle's package and start the "
    "computer again.";
const std::string kNoDisplayMessage =
    "Corvelle: Keys and clicks cannot be sent: no X display (DISPLAY is not set), and " +
    std::string(kNoUinput);
const std::string kXWaylandMessage =
    "Corvelle: Keys and clicks go to the X server (XTest), which may not pass them on to the "
    "game: " +
    std::string(kNoUinput);

struct Output {
    int status = -1;
    std::string out, err;
};

// Runs a shell command with stdin from /dev/null; its exit status and what it wrote to stdout and
// stderr, apart.
Output Shell(const std::string& command) {
    char pattern[] = "/tmp/corvelle-package-XXXXXX";
    Output result;
    if (!mkdtemp(pattern)) return result;
    const std::string dir = pattern;
    const int status =
        std::system(("{ " + command + "; } </dev/null >" + dir + "/out 2>" + dir + "/err").c_str());
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(dir + "/out");
    result.err = ReadFile(dir + "/err");
    fs::remove_all(dir);
    return result;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every regular file under `dir`, relative to it, sorted.
std::vector<std::string> FilesUnder(const std::string& dir) {
    std::vector<std::string> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), dir).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string PackagePath() {
    std::vector<std::string> debs;
    for (const std::string& file : FilesUnder(PACKAGE_DIR)) {
        if (file.find('/') == std::string::npos && fs::path(file).extension() == ".deb") {
            debs.push_back(std::string(PACKAGE_DIR) + "/" + file);
        }
    }
    return debs.size() == 1 ? debs[0] : "";
}

// The value of `key` in the desktop entry's main group.
std::string DesktopEntryValue(const std::string& key) {
    for (const std::string& line :
         Lines(ReadFile(kRoot + "/usr/share/applications/corvelle.desktop"))) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

// The desktop entry's command, run as a launcher runs it: looked up on a PATH that has the unpacked
// package's bin first. No field codes: Corvelle takes no files or URLs.
std::vector<std::string> DesktopEntryCommand() {
    std::vector<std::string> command{"PATH=" + kRoot + "/usr/bin:" + getenv("PATH")};
    std::istringstream words(DesktopEntryValue("Exec"));
    for (std::string word; words >> word;) command.push_back(word);
    return command;
}

// What the program wrote to stderr, from its report.
std::string Stderr(const e2e::Corvelle& program) {
    const std::string report = program.Report();
    const size_t begin = report.find("--- stderr:\n");
    const size_t end = report.find("--- fake's log:");
    if (begin == std::string::npos || end == std::string::npos) return "";
    return report.substr(begin + 12, end - begin - 12);
}

// The lines of the program's own on stderr, all beginning "Corvelle:" (GTK's and ALSA's do not).
std::vector<std::string> OwnLines(const std::string& err) {
    std::vector<std::string> own;
    for (const std::string& line : Lines(err)) {
        if (line.rfind("Corvelle:", 0) == 0) own.push_back(line);
    }
    return own;
}

// --- The package -------------------------------------------------------------------------------

TEST(Package, IsNamedAfterItsVersionAndArchitecture) {
    const Output arch = Shell("dpkg --print-architecture");
    ASSERT_EQ(arch.status, 0);
    const std::string expected = "corvelle_" + kVersion + "_" + Lines(arch.out).at(0) + ".deb";
    EXPECT_EQ(fs::path(PackagePath()).filename().string(), expected)
        << "in " << PACKAGE_DIR << ": " << testing::PrintToString(FilesUnder(PACKAGE_DIR));
}

TEST(Package, ControlFieldsSayWhatItIsAndWhoKeepsIt) {
    const std::string deb = PackagePath();
    ASSERT_FALSE(deb.empty());
    const std::map<std::string, std::string> expected = {
        {"Package", "corvelle"}, {"Version", kVersion}, {"Section", "utils"}};
    for (const auto& [field, value] : expected) {
        const Output out = Shell("dpkg-deb -f " + Quoted(deb) + " " + field);
        EXPECT_EQ(out.out, value + "\n") << field;
    }
    EXPECT_TRUE(std::regex_match(Shell("dpkg-deb -f " + Quoted(deb) + " Maintainer").out,
                                 std::regex(".+ <[^ @]+@[^ @]+>\n")));
    const std::vector<std::string> description =
        Lines(Shell("dpkg-deb -f " + Quoted(deb) + " Description").out);
    ASSERT_GE(description.size(), 3u) << "a summary and a longer text";
    EXPECT_EQ(description[0], "play a PC guitar game with a MIDI keytar");
}

// The dependencies are read from the program: exactly the packages that hold the libraries it is
// linked against, no more and no fewer.
TEST(Package, DependsOnThePackagesOfTheProgramsLibraries) {
    const std::string deb = PackagePath();
    ASSERT_FALSE(deb.empty());
    std::set<std::string> depends;
    std::istringstream fields(Shell("dpkg-deb -f " + Quoted(deb) + " Depends").out);
    for (std::string item; std::getline(fields, item, ',');) {
        std::istringstream words(item);
        std::string name;
        words >> name;
        depends.insert(name);
    }

    const Output dynamic = Shell("readelf -d " + Quoted(kRoot + "/usr/bin/corvelle"));
    ASSERT_EQ(dynamic.status, 0) << dynamic.err;
    std::set<std::string> owners;
    const std::regex needed(R"(\(NEEDED\).*\[(.+)\])");
    for (const std::string& line : Lines(dynamic.out)) {
        std::smatch match;
        if (!std::regex_search(line, match, needed)) continue;
        const Output owner = Shell("dpkg -S " + Quoted("*-linux-gnu/" + match[1].str()));
        ASSERT_EQ(owner.status, 0) << match[1] << ": " << owner.err;
        // "libx11-6:amd64: /usr/lib/x86_64-linux-gnu/libX11.so.6"
        for (const std::string& hit : Lines(owner.out)) owners.insert(hit.substr(0, hit.find(':')));
    }
    ASSERT_FALSE(owners.empty());
    EXPECT_EQ(depends, owners);
}

TEST(Package, HoldsTheProgramItsMenuEntryIconsMetadataManualAndDocuments) {
    std::vector<std::string> expected;
    for (const std::string& file : kInstalledFiles) expected.push_back("usr/" + file);
    EXPECT_EQ(FilesUnder(kRoot), expected);
    EXPECT_EQ(fs::status(kRoot + "/usr/bin/corvelle").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
}

// The theme's icons are the window's icons: the same files the program builds in.
TEST(Package, ThemeIconsAreTheWindowIconsAtTheirSizes) {
    for (int size : {16, 32, 64, 128}) {
        SCOPED_TRACE(size);
        const std::string n = std::to_string(size);
        const std::string icon =
            ReadFile(kRoot + "/usr/share/icons/hicolor/" + n + "x" + n + "/apps/corvelle.png");
        EXPECT_EQ(icon, ReadFile(std::string(SOURCE_DIR) + "/resources/icon" + n + ".png"));
        // The PNG header's width and height, big-endian at bytes 16 and 20.
        ASSERT_GE(icon.size(), 24u);
        auto at = [&](size_t i) {
            return (static_cast<unsigned char>(icon[i]) << 24) |
                   (static_cast<unsigned char>(icon[i + 1]) << 16) |
                   (static_cast<unsigned char>(icon[i + 2]) << 8) |
                   static_cast<unsigned char>(icon[i + 3]);
        };
        EXPECT_EQ(at(16), static_cast<unsigned>(size));
        EXPECT_EQ(at(20), static_cast<unsigned>(size));
    }
}

TEST(Package, DesktopEntryIsValidAndStartsTheInstalledProgramWithItsIcon) {
    const Output out = Shell("desktop-file-validate " +
                             Quoted(kRoot + "/usr/share/applications/corvelle.desktop"));
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out + out.err, "");
    EXPECT_EQ(DesktopEntryValue("Exec"), "corvelle");
    EXPECT_TRUE(FileExists(kRoot + "/usr/bin/" + DesktopEntryValue("Exec")));
    EXPECT_EQ(DesktopEntryValue("Icon"), "corvelle");
}

// Validated with the tree it describes: the desktop entry it launches must be there too.
TEST(Package, AppStreamDataIsValid) {
    const Output out = Shell("appstreamcli validate-tree --no-net --pedantic " + Quoted(kRoot));
    EXPECT_EQ(out.status, 0) << out.out << out.err;
    const std::string metainfo =
        ReadFile(kRoot + "/usr/share/metainfo/org.example.corvelle.metainfo.xml");
    EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">corvelle.desktop</launchable>"),
              std::string::npos);
    EXPECT_NE(metainfo.find("<binary>corvelle</binary>"), std::string::npos);
}

TEST(Package, ManualPageRendersWithoutWarningsAndCoversWhatTheProgramReads) {
    const Output out = Shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l " +
                             Quoted(kRoot + "/usr/share/man/man1/corvelle.1.gz"));
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.err, "");
    const std::vector<std::string> lines = Lines(out.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("CORVELLE(1)"), std::string::npos) << lines[0];
    for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "WAYLAND", "FILES",
                                "ENVIRONMENT", "EXIT STATUS", "SIGNALS"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), heading), lines.end()) << heading;
    }
    for (const char* word : {"~/Corvelle.xml.bak", "HOME", "DISPLAY", "XWayland"}) {
        EXPECT_NE(out.out.find(word), std::string::npos) << word;
    }
}

// Errors and warnings alike: there are none to explain away today.
TEST(Package, LintianFindsNoErrorsOrWarnings) {
    const std::string deb = PackagePath();
    ASSERT_FALSE(deb.empty());
    const Output out = Shell("lintian " + Quoted(deb));
    std::vector<std::string> complaints;
    for (const std::string& line : Lines(out.out)) {
        if (line.rfind("E:", 0) == 0 || line.rfind("W:", 0) == 0) complaints.push_back(line);
    }
    EXPECT_EQ(complaints, std::vector<std::string>()) << out.out;
    EXPECT_NE(out.status, -1) << out.err;
}

// What lets the player's session make the virtual input device: a udev rule that gives
// /dev/uinput to the user at the seat and has the node made at boot, and the module loaded then.
TEST(Package, GivesTheUserAtTheSeatUinputAndLoadsItAtBoot) {
    std::vector<std::string> rules;
    for (const std::string& line :
         Lines(ReadFile(kRoot + "/usr/lib/udev/rules.d/70-corvelle-uinput.rules"))) {
        if (!line.empty() && line[0] != '#') rules.push_back(line);
    }
    EXPECT_EQ(rules, std::vector<std::string>{"KERNEL==\"uinput\", SUBSYSTEM==\"misc\", "
                                              "TAG+=\"uaccess\", OPTIONS+=\"static_node=uinput\""});
    std::vector<std::string> modules;
    for (const std::string& line :
         Lines(ReadFile(kRoot + "/usr/lib/modules-load.d/corvelle.conf"))) {
        if (!line.empty() && line[0] != '#') modules.push_back(line);
    }
    EXPECT_EQ(modules, std::vector<std::string>{"uinput"});
}

// Installed by dpkg into a root of its own, the rule and the module's file are there; removed, and
// then purged, nothing of the package is left, those two included.
TEST(Package, RemovalAndPurgeTakeTheUinputRuleAndModuleFileAway) {
    const std::string deb = PackagePath();
    ASSERT_FALSE(deb.empty());
    char pattern[] = "/tmp/corvelle-dpkg-root-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    fs::create_directories(root + "/var/lib/dpkg/info");
    fs::create_directories(root + "/var/lib/dpkg/updates");
    WriteFile(root + "/var/lib/dpkg/status", "");
    // Its dependencies are the host's, not this root's.
    const std::string dpkg = "dpkg --root=" + Quoted(root) + " --force-depends --force-not-root ";
    const std::vector<std::string> permission = {"usr/lib/modules-load.d/corvelle.conf",
                                                 "usr/lib/udev/rules.d/70-corvelle-uinput.rules"};
    const auto present = [&] {
        std::vector<std::string> found;
        for (const std::string& file : permission) {
            if (FileExists(root + "/" + file)) found.push_back(file);
        }
        return found;
    };
    Output out = Shell(dpkg + "-i " + Quoted(deb));
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    EXPECT_EQ(present(), permission);
    EXPECT_NE(
        Shell(dpkg + "-L corvelle").out.find("/usr/lib/udev/rules.d/70-corvelle-uinput.rules"),
        std::string::npos)
        << "owned by the package";

    out = Shell(dpkg + "-r corvelle");
    EXPECT_EQ(out.status, 0) << out.out << out.err;
    EXPECT_EQ(present(), std::vector<std::string>()) << "after the removal";
    out = Shell(dpkg + "--purge corvelle");
    EXPECT_EQ(out.status, 0) << out.out << out.err;
    EXPECT_EQ(present(), std::vector<std::string>()) << "after the purge";
    EXPECT_EQ(Shell(dpkg + "-s corvelle").status, 1) << "dpkg knows the package no more";
    std::vector<std::string> left;
    for (const std::string& file : FilesUnder(root)) {
        if (file.rfind("var/lib/dpkg/", 0) != 0) left.push_back(file);
    }
    EXPECT_EQ(left, std::vector<std::string>());
    fs::remove_all(root);
}

TEST(Package, EveryVersionNamedIsTheProjectsVersion) {
    const std::string changelog =
        Shell("zcat " + Quoted(kRoot + "/usr/share/doc/corvelle/changelog.gz")).out;
    EXPECT_EQ(changelog.substr(0, changelog.find('\n')),
              "corvelle (" + kVersion + ") unstable; urgency=medium");
    const std::string metainfo =
        ReadFile(kRoot + "/usr/share/metainfo/org.example.corvelle.metainfo.xml");
    std::smatch release;
    ASSERT_TRUE(std::regex_search(metainfo, release, std::regex("<release version=\"([^\"]+)\"")));
    EXPECT_EQ(release[1], kVersion) << "the newest release comes first";
    const std::string manual =
        Shell("zcat " + Quoted(kRoot + "/usr/share/man/man1/corvelle.1.gz")).out;
    EXPECT_NE(manual.find("\"Corvelle " + kVersion + "\""), std::string::npos);
}

// cmake --install with DESTDIR puts the same files under DESTDIR and the configured prefix.
TEST(Install, PutsTheSameFilesUnderDestdirAndPrefix) {
    char pattern[] = "/tmp/corvelle-destdir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string destdir = pattern;
    const Output out = Shell("DESTDIR=" + Quoted(destdir) + " " + Quoted(CMAKE_BIN) +
                             " --install " + Quoted(BUILD_DIR));
    EXPECT_EQ(out.status, 0) << out.out << out.err;
    EXPECT_EQ(FilesUnder(destdir + INSTALL_PREFIX), kInstalledFiles);
    EXPECT_EQ(FilesUnder(destdir).size(), kInstalledFiles.size()) << "nothing beside the prefix";
    fs::remove_all(destdir);
}

// --- The program from the package --------------------------------------------------------------

// True when a top-level window has the WM_CLASS class `name`: what a desktop on X matches against
// the entry's StartupWMClass to group the window under the entry's icon.
bool SomeWindowHasClass(const std::string& name) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    bool found = false;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XClassHint hint;
            if (XGetClassHint(display, children[i], &hint)) {
                found = name == hint.res_class;
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

TEST(PackagedProgram, StartsFromTheMenuCommandPlaysABoundNoteAndClosesCleanly) {
    e2e::ResetInput();
    e2e::Launch launch;
    launch.args = DesktopEntryCommand();
    e2e::Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_TRUE(SomeWindowHasClass(DesktopEntryValue("StartupWMClass")));

    EXPECT_EQ(e2e::Play(program, {"short Keytar 90 4D 64"}),
              (std::vector<std::string>{"key press v", "button press 1"}));
    EXPECT_EQ(e2e::Play(program, {"short Keytar 90 4D 00"}),
              (std::vector<std::string>{"key release v", "button release 1"}));
    EXPECT_EQ(program.Close(), "exit 0");
    EXPECT_EQ(OwnLines(Stderr(program)), std::vector<std::string>()) << "nothing of its own";
}

// --- In a Wayland session (with_weston.sh) -----------------------------------------------------

// The program as a Wayland session starts it: GTK picks its own backend, so GDK_BACKEND (which the
// launcher sets for X) is taken out. WAYLAND_DEBUG makes the toolkit write its Wayland requests
// and the compositor's events to stderr: the way to see its window here.
class InSession : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getenv("WAYLAND_DISPLAY"), nullptr) << "run inside with_weston.sh";
        setenv("WAYLAND_DEBUG", "1", 1);
        launch_.args = DesktopEntryCommand();
        launch_.args.insert(launch_.args.begin(), {"-u", "GDK_BACKEND"});
        launch_.environment.push_back(std::string("CORVELLE_UINPUT=") + kMissingUinput);
    }
    void TearDown() override { unsetenv("WAYLAND_DEBUG"); }

    // Waits until the keytar is open and polled and the compositor has configured a top-level
    // Wayland window titled "Corvelle"; `appId` gets the application id the window was given.
    bool WaitUntilShownOnWayland(e2e::Corvelle& program, std::string* appId) {
        if (!program.WaitForLog("subscribe ")) return false;
        const std::regex title(R"re(-> (xdg_toplevel@\d+)\.set_title\("Corvelle"\))re");
        for (int waited = 0; waited < e2e::kWaitMs; waited += 10) {
            const std::string err = Stderr(program);
            std::smatch match;
            if (std::regex_search(err, match, title)) {
                const std::string toplevel = match[1];
                const std::string after = match.suffix();
                std::smatch id;
                if (std::regex_search(err, id,
                                      std::regex(toplevel + R"re(\.set_app_id\("([^"]*)"\))re"))) {
                    *appId = id[1];
                }
                // An event, not a request: no arrow before it.
                if (std::regex_search(after, std::regex("\\] " + toplevel + "\\.configure\\("))) {
                    return true;
                }
            }
            if (!program.Running()) return false;
            usleep(10000);
        }
        return false;
    }

    e2e::Launch launch_;
};

using Wayland = InSession;
using XWayland = InSession;

// Without XWayland there is no X display, and here no uinput: the program starts, its window shows,
// and it says once that the keytar cannot reach games and how to allow uinput; notes played
// afterwards add nothing.
TEST_F(Wayland, WithoutXWaylandTheProgramStartsAndSaysOnceThatInputCannotReachGames) {
    ASSERT_EQ(getenv("DISPLAY"), nullptr);
    e2e::Corvelle program(launch_);
    std::string appId;
    ASSERT_TRUE(WaitUntilShownOnWayland(program, &appId));
    EXPECT_EQ(appId + ".desktop", "corvelle.desktop") << "how Wayland desktops find its entry";
    EXPECT_EQ(OwnLines(Stderr(program)), std::vector<std::string>{kNoDisplayMessage});

    for (const char* command : {"short Keytar 90 4D 64", "short Keytar 90 4D 00", "short Keytar E0 00 50"}) {
        program.Send(command);
    }
    // The fake sequencer logs each event PortMidi takes as "readable Keytar ..."; all three must
    // have been read.
    size_t read = 0;
    for (int waited = 0; read < 3 && waited < e2e::kWaitMs && program.Running(); waited += 10) {
        read = program.CountLog("readable Keytar ");
        usleep(10000);
    }
    EXPECT_EQ(read, 3u);
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(OwnLines(Stderr(program)), std::vector<std::string>{kNoDisplayMessage});
}

// With XWayland the window is a Wayland window; without uinput the input goes to XWayland's X
// clients, where Wine, Proton and X11 games run (XWayland itself is the witness), and the program
// says once that the game may not see it and how to allow uinput.
TEST_F(XWayland, TheWindowIsOnWaylandAndInputReachesXWaylandsClients) {
    ASSERT_NE(getenv("DISPLAY"), nullptr);
    // The witness starts watching now. Not ResetInput: this XWayland has no seat to warp a pointer
    // on (Weston runs headless) and aborts on a warp, and nothing is held in a new server anyway.
    e2e::EventsWithin(0);
    e2e::Corvelle program(launch_);
    std::string appId;
    ASSERT_TRUE(WaitUntilShownOnWayland(program, &appId));
    EXPECT_FALSE(e2e::WindowExists("Corvelle")) << "the window went to X instead";

    EXPECT_EQ(e2e::Play(program, {"short Keytar 90 4D 64", "short Keytar 90 4D 00"}),
              (std::vector<std::string>{"key press v", "button press 1", "key release v",
                                        "button release 1"}));
    EXPECT_EQ(OwnLines(Stderr(program)), std::vector<std::string>{kXWaylandMessage});
}

}  // namespace
