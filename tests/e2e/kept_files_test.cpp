// Settings files the program cannot fully read, as players' disks hold them: whatever is at the
// path stays exactly as it is until a complete copy of it exists, and the program always starts
// and plays.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "e2e_support.h"

namespace e2e {
namespace {

using Events = std::vector<std::string>;

const Events kMenu = {"key press Escape", "key release Escape"};

Events PlayMenu(Corvelle& program) {
    return Play(program, {"short Keytar 90 36 64", "short Keytar 90 36 00"});
}

// The names in `folder` that the program could have made or replaced: its file, the backup and
// their temporary files (GTK may put folders of its own in a home it can write).
std::set<std::string> SettingsEntries(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Corvelle", 0) == 0) names.insert(name);
    }
    return names;
}

// What is at a path, compared before and after a run.
struct Entry {
    bool exists = false;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    std::string text;  // of a regular file, or a link's target
};

Entry Look(const std::string& path) {
    Entry entry;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return entry;
    entry = {true, st.st_ino, st.st_mode, st.st_uid, ""};
    std::error_code ignored;
    if (S_ISREG(st.st_mode)) entry.text = ReadFile(path);
    if (S_ISLNK(st.st_mode)) entry.text = std::filesystem::read_symlink(path, ignored).string();
    return entry;
}

void ExpectSame(const Entry& after, const Entry& before, const std::string& what) {
    EXPECT_EQ(after.exists, before.exists) << what;
    EXPECT_EQ(after.inode, before.inode) << what;
    EXPECT_EQ(after.mode, before.mode) << what;
    EXPECT_EQ(after.owner, before.owner) << what;
    EXPECT_EQ(after.text, before.text) << what;
}

// The one error box at start, closed as a window manager's close box would; then the window.
void DismissTheErrorBox(Corvelle& program) {
    ASSERT_TRUE(WaitForWindow("Error", true)) << "no error box";
    ASSERT_EQ(RunTool({XCLOSE_BIN, "-t", "5", "-p", std::to_string(program.Pid()), "Error"}), 0);
    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_FALSE(WindowExists("Error"));
}

// --- Something at the path that is no file
// --------------------------------------------------------

struct NoFileCase {
    const char* name;
    // Makes it at `path`, in the home folder `home`.
    std::function<void(const std::string& home, const std::string& path)> make;
    bool needsRoot = false;
};

void PrintTo(const NoFileCase& c, std::ostream* os) { *os << c.name; }

class NoFile : public testing::TestWithParam<NoFileCase> {
protected:
    void SetUp() override { ResetInput(); }
};

// As root, which the README's set-up uses, a replaced node would be gone for good: the nodes are
// the test's own, in the private home folder, never the system's.
TEST_P(NoFile, IsLeftAsItIsSaidOnceAndTheDefaultsPlay) {
    const NoFileCase& c = GetParam();
    if (c.needsRoot && getuid() != 0) GTEST_SKIP() << "making a device node needs root";
    Launch launch;
    launch.prepare = [&](const std::string& home) { c.make(home, home + "/Corvelle.xml"); };
    Corvelle program(launch);
    const std::string path = program.SettingsPath();
    const Entry before = Look(path);
    const std::set<std::string> entries = SettingsEntries(program.Home());
    ASSERT_TRUE(before.exists);

    DismissTheErrorBox(program);
    EXPECT_EQ(PlayMenu(program), kMenu);
    EXPECT_EQ(program.Close(), "exit 0");

    ExpectSame(Look(path), before, "the path");
    EXPECT_EQ(SettingsEntries(program.Home()), entries);
}

void MakeDeviceNode(const std::string& path) {
    // The same device as /dev/null.
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NoFile,
    testing::Values(
        NoFileCase{"Folder",
                   [](const std::string&, const std::string& path) { mkdir(path.c_str(), 0700); }},
        NoFileCase{"NamedPipe",
                   [](const std::string&, const std::string& path) { mkfifo(path.c_str(), 0600); }},
        NoFileCase{"LinkToANamedPipe",
                   [](const std::string& home, const std::string& path) {
                       mkfifo((home + "/pipe").c_str(), 0600);
                       symlink("pipe", path.c_str());
                   }},
        NoFileCase{"Socket",
                   [](const std::string&, const std::string& path) {
                       const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                       sockaddr_un address{};
                       address.sun_family = AF_UNIX;
                       std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
                       ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
                                 0);
                       close(fd);
                   }},
        NoFileCase{"DeviceNode",
                   [](const std::string&, const std::string& path) { MakeDeviceNode(path); }, true},
        NoFileCase{"LinkToADeviceNode",
                   [](const std::string& home, const std::string& path) {
                       MakeDeviceNode(home + "/null");
                       symlink("null", path.c_str());
                   },
                   true}),
    [](const testing::TestParamInfo<NoFileCase>& info) { return info.param.name; });

// --- A file this user may not read
// ----------------------------------------------------------------

// Left by `sudo corvelle`: root's, private. The player's own run reads nothing of it and writes
// nothing over it.
TEST(UnreadableFile, LeftByARunAsRootStaysAndTheDefaultsPlay) {
    if (getuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
    ResetInput();
    Launch launch;
    launch.user = 65534;  // nobody
    launch.withSettings = true;
    launch.settings = SettingsDocument({{"36", "Red"}});
    launch.prepare = [](const std::string& home) { chmod((home + "/Corvelle.xml").c_str(), 0600); };
    Corvelle program(launch);
    const Entry before = Look(program.SettingsPath());
    ASSERT_EQ(before.owner, 0u);

    DismissTheErrorBox(program);
    EXPECT_EQ(PlayMenu(program), kMenu);  // the defaults, not the file's Red
    EXPECT_EQ(program.Close(), "exit 0");

    ExpectSame(Look(program.SettingsPath()), before, "the file");
    EXPECT_EQ(SettingsEntries(program.Home()), std::set<std::string>{"Corvelle.xml"});
}

// --- Files no program wrote, far larger than any settings file
// ------------------------------------

struct HostileCase {
    const char* name;
    std::function<std::string()> make;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileFile : public testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override { ResetInput(); }
};

// Each one crashed the program at every start, or kept its window away for many seconds; now it
// counts as damaged: kept as the backup, the defaults written and played.
TEST_P(HostileFile, IsKeptAsTheBackupAndTheDefaultsTakeOverAtOnce) {
    const std::string text = GetParam().make();
    Launch launch;
    launch.withSettings = true;
    launch.settings = text;
    Corvelle program(launch);

    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_FALSE(WindowExists("Error"));
    EXPECT_EQ(PlayMenu(program), kMenu);
    EXPECT_TRUE(ReadFile(program.BackupPath()) == text) << "the backup is not the file";
    EXPECT_EQ(Trimmed(ReadFile(program.SettingsPath())), SettingsDocument(kDefaultBindings));
    EXPECT_EQ(program.Close(), "exit 0");
}

std::string Repeated(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

const char kHead[] =
    "<?xml version=\"1.0\"?><Corvelle><Buttons><Button Byte=\"36\" Button=\"Red\"/>";
const char kTail[] = "</Buttons></Corvelle>";

INSTANTIATE_TEST_SUITE_P(
    Shapes, HostileFile,
    testing::Values(
        HostileCase{
            "NestedElements1MB",
            [] { return kHead + Repeated("<a>", 140000) + Repeated("</a>", 140000) + kTail; }},
        HostileCase{"OneLongText2MB", [] { return kHead + std::string(2 << 20, 'x') + kTail; }},
        HostileCase{"OneLongComment2MB",
                    [] { return kHead + ("<!--" + std::string(2 << 20, 'x') + "-->") + kTail; }},
        HostileCase{"OneLongAttribute2MB",
                    [] {
                        return kHead + ("<Other Note=\"" + std::string(2 << 20, 'x') + "\"/>") +
                               kTail;
                    }}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// --- A full disk --------------------------------------------------------------------------------

// A home on a disk with no room left for a copy of the damaged file: the file stays whole, the
// older backup too (making a copy used to delete it first, then leave a truncated one), and the box
// says so.
TEST(FullDisk, ADamagedFileWithoutRoomForItsCopyStaysAndSoDoesTheOlderBackup) {
    if (getuid() != 0) GTEST_SKIP() << "mounting a small tmpfs as the home needs root";
    ResetInput();
    const std::string damaged = "<Corvelle><Buttons>" + std::string(20000, 'x');
    std::string mounted;
    Launch launch;
    launch.prepare = [&](const std::string& home) {
        ASSERT_EQ(mount("tmpfs", home.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0)
            << std::strerror(errno);
        mounted = home;
        WriteFile(home + "/Corvelle.xml", damaged);
        WriteFile(home + "/Corvelle.xml.bak", "older");
        // Whatever room is left goes to a file of the player's.
        FILE* filler = std::fopen((home + "/filler").c_str(), "w");
        ASSERT_NE(filler, nullptr);
        const std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
        }
        std::fclose(filler);
    };
    Corvelle program(launch);
    struct Unmount {
        std::string& folder;
        ~Unmount() {
            if (!folder.empty()) umount2(folder.c_str(), MNT_DETACH);
        }
    } unmount{mounted};
    ASSERT_FALSE(mounted.empty());
    const Entry before = Look(program.SettingsPath());

    DismissTheErrorBox(program);
    EXPECT_EQ(PlayMenu(program), kMenu);
    EXPECT_EQ(program.Close(), "exit 0");

    ExpectSame(Look(program.SettingsPath()), before, "the damaged file");
    EXPECT_EQ(ReadFile(program.BackupPath()), "older");
    EXPECT_EQ(SettingsEntries(program.Home()),
              (std::set<std::string>{"Corvelle.xml", "Corvelle.xml.bak"}));
}

}  // namespace
}  // namespace e2e
