// Start-up as the user sees it: the settings file in HOME, the window, the words on the command
// line that mean nothing, and a home where nothing can be saved.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "e2e_support.h"

namespace e2e {
namespace {

using Events = std::vector<std::string>;
using Bindings = std::vector<std::pair<std::string, std::string>>;

const Bindings& kDefaults = kDefaultBindings;

// Press and release of `note` on the keytar.
Events PlayNote(Corvelle& program, const std::string& note) {
    return Play(program, {"short Keytar 90 " + note + " 64", "short Keytar 90 " + note + " 00"});
}

const Events kGreen = {"key press v", "button press 1", "key release v", "button release 1"};
const Events kMenu = {"key press Escape", "key release Escape"};
const Events kNothing = {};

// --- First start, with and without arguments ---------------------------------------------------

// Words on the command line, as launchers, shortcuts and game libraries add them: everything but
// Corvelle's own options is ignored, said in one line on stderr, and the start is as without it.
struct StartCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> said;  // Corvelle's own lines on stderr
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class FirstStart : public testing::TestWithParam<StartCase> {
protected:
    void SetUp() override { ResetInput(); }
};

TEST_P(FirstStart, WritesTheDefaultsShowsTheWindowPlaysAndEndsWithExitZero) {
    Launch launch;
    launch.args = GetParam().args;
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady());

    EXPECT_EQ(Trimmed(ReadFile(program.SettingsPath())), SettingsDocument(kDefaults));
    EXPECT_FALSE(FileExists(program.BackupPath()));
    EXPECT_EQ(PlayNote(program, "36"), kMenu);
    EXPECT_EQ(PlayNote(program, "4D"), kGreen);

    EXPECT_EQ(program.Close(), "exit 0");
    // No usage text or version; at most the one line naming what was ignored.
    EXPECT_EQ(program.Stdout(), "");
    EXPECT_EQ(OwnErrorLines(program.Stderr()), GetParam().said) << program.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, FirstStart,
    testing::Values(
        StartCase{"None", {}, {}},
        StartCase{
            "Words", {"foo", "bar"}, {"corvelle: ignored on the command line: \"foo\" \"bar\""}},
        StartCase{"SettingsFileName",
                  {"/nonexistent/Other.xml"},
                  {"corvelle: ignored on the command line: \"/nonexistent/Other.xml\""}},
        StartCase{"UnknownOptions",
                  {"-v", "--verbose", "--version"},
                  {"corvelle: ignored on the command line: \"-v\" \"--verbose\" \"--version\""}},
        // GTK's own options would change the start (another display, a fatal warning): they are
        // words like any other.
        StartCase{
            "ToolkitOptions",
            {"--display=:99", "--g-fatal-warnings"},
            {"corvelle: ignored on the command line: \"--display=:99\" \"--g-fatal-warnings\""}},
        StartCase{"InputXTest", {"--input=xtest"}, {}},
        StartCase{"InputXTestAndAWord",
                  {"--input", "xtest", "%command%"},
                  {"corvelle: ignored on the command line: \"%command%\""}}),
    [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });

// --- Settings files written by hand --------------------------------------------------------------

std::string Wrap(const std::string& buttons) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Corvelle>\n <Buttons>\n" + buttons +
           " </Buttons>\n</Corvelle>\n";
}

struct Probe {
    const char* note;
    Events events;
};

struct FileCase {
    const char* name;
    std::string file;
    bool backedUp;       // copied unchanged to Corvelle.xml.bak
    Bindings rewritten;  // what the program writes back at start-up
    std::vector<Probe> probes;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class HandWrittenSettings : public testing::TestWithParam<FileCase> {
protected:
    void SetUp() override { ResetInput(); }
};

TEST_P(HandWrittenSettings, LoadWhatIsUsableKeepTheOriginalAndWriteBackWhatLoaded) {
    const FileCase& c = GetParam();
    Launch launch;
    launch.withSettings = true;
    launch.settings = c.file;
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady());

    if (c.backedUp) {
        EXPECT_EQ(ReadFile(program.BackupPath()), c.file);
    } else {
        EXPECT_FALSE(FileExists(program.BackupPath()));
    }
    EXPECT_EQ(Trimmed(ReadFile(program.SettingsPath())), SettingsDocument(c.rewritten));
    for (const Probe& probe : c.probes) {
        SCOPED_TRACE(std::string("note ") + probe.note);
        EXPECT_EQ(PlayNote(program, probe.note), probe.events);
    }
    EXPECT_EQ(program.Close(), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(
    Files, HandWrittenSettings,
    testing::Values(
        // Bindings of one's own replace the defaults rather than adding to them.
        FileCase{"OwnBindings",
                 Wrap("  <Button Byte=\"40\" Button=\"Green\"/>\n"
                      "  <Button Byte=\"41\" Button=\"Menu\"/>\n"),
                 false,
                 {{"40", "Green"}, {"41", "Menu"}},
                 {{"40", kGreen}, {"41", kMenu}, {"4D", kNothing}, {"36", kNothing}}},
        FileCase{"OneUnusableElement",
                 Wrap("  <Button Byte=\"40\" Button=\"Green\"/>\n"
                      "  <Button Byte=\"41\" Button=\"Purple\"/>\n"
                      "  <Button Byte=\"42\" Button=\"Menu\"/>\n"),
                 true,
                 {{"40", "Green"}, {"42", "Menu"}},
                 {{"40", kGreen}, {"41", kNothing}, {"42", kMenu}, {"4D", kNothing}}},
        FileCase{"NothingUsable",
                 Wrap("  <Button Byte=\"zz\" Button=\"Green\"/>\n"
                      "  <Button Byte=\"41\" Button=\"menu\"/>\n"),
                 true,
                 kDefaults,
                 {{"41", kNothing}, {"4D", kGreen}, {"36", kMenu}}},
        FileCase{"BrokenXml",
                 "<Corvelle><Buttons><Button Byte=\"40\" Button=\"Green\"></Buttons></Corvelle>\n",
                 true,
                 kDefaults,
                 {{"40", kNothing}, {"4D", kGreen}, {"36", kMenu}}},
        FileCase{"WrongRoot",
                 "<?xml version=\"1.0\"?>\n<Settings><Buttons><Button Byte=\"40\" "
                 "Button=\"Green\"/></Buttons></Settings>\n",
                 true,
                 kDefaults,
                 {{"40", kNothing}, {"4D", kGreen}, {"36", kMenu}}}),
    [](const testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// --- A home where nothing can be saved -----------------------------------------------------------

TEST(UnwritableHome, SaysSoInAnErrorBoxAndPlaysOnceItIsDismissed) {
    ResetInput();
    Launch launch;
    launch.unwritableHome = true;
    Corvelle program(launch);

    // The start-up save fails; the box is titled with its caption.
    ASSERT_TRUE(WaitForWindow("Error", true));
    // Dismissed the way a window manager's close box would.
    ASSERT_EQ(RunTool({XCLOSE_BIN, "-t", "5", "Error"}), 0);
    ASSERT_TRUE(WaitForWindow("Error", false));
    ASSERT_TRUE(program.WaitUntilReady());

    EXPECT_EQ(PlayNote(program, "4D"), kGreen);
    EXPECT_EQ(PlayNote(program, "36"), kMenu);
    EXPECT_FALSE(WindowExists("Error"));  // playing saves nothing, so no second box
    EXPECT_FALSE(FileExists(program.Home()));
    EXPECT_EQ(program.Close(), "exit 0");
}

// --- Homes of any name, in any locale
// --------------------------------------------------------------

const Bindings kOwn = {{"40", "Green"}, {"41", "Menu"}};
const std::string kOwnFile = Wrap(
    "  <Button Byte=\"40\" Button=\"Green\"/>\n"
    "  <Button Byte=\"41\" Button=\"Menu\"/>\n");

// A German UTF-8 locale of the tests' own, made once into the build folder (Debian's "locales"
// holds its source); empty when it cannot be made.
std::string GermanLocaleFolder() {
    static const std::string folder = [] {
        const std::string dir = std::filesystem::path(CORVELLE_BIN).parent_path() / "test-locales";
        std::filesystem::create_directories(dir);
        if (!FileExists(dir + "/de_DE.UTF-8/LC_CTYPE")) {
            RunTool({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", dir + "/de_DE.UTF-8"},
                    60000);
        }
        return FileExists(dir + "/de_DE.UTF-8/LC_CTYPE") ? dir : std::string();
    }();
    return folder;
}

struct HomeCase {
    const char* name;
    std::string folder;  // the home folder's name, as bytes
    std::vector<std::string> environment;
    std::string file;
    bool backedUp;
    Bindings rewritten;
    std::vector<Probe> probes;
};

void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.name; }

class HomeNames : public testing::TestWithParam<HomeCase> {
protected:
    void SetUp() override { ResetInput(); }
};

// The user's own file in the home the program is given. USER and LOGNAME name a login whose home
// in the password database does not exist, so a program that looked there instead could write
// nothing anywhere.
TEST_P(HomeNames, TheSettingsFileIsTheOneInTheGivenHome) {
    const HomeCase& c = GetParam();
    Launch launch;
    launch.homeName = c.folder;
    launch.withSettings = true;
    launch.settings = c.file;
    launch.environment = {"USER=nobody", "LOGNAME=nobody"};
    launch.environment.insert(launch.environment.end(), c.environment.begin(), c.environment.end());
    if (std::find(c.environment.begin(), c.environment.end(), "LC_ALL=de_DE.UTF-8") !=
        c.environment.end()) {
        ASSERT_NE(GermanLocaleFolder(), "") << "localedef could not make de_DE.UTF-8";
        launch.environment.push_back("LOCPATH=" + GermanLocaleFolder());
    }
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_FALSE(WindowExists("Error"));

    EXPECT_EQ(Trimmed(ReadFile(program.SettingsPath())), SettingsDocument(c.rewritten));
    if (c.backedUp) {
        EXPECT_EQ(ReadFile(program.BackupPath()), c.file);
    } else {
        EXPECT_FALSE(FileExists(program.BackupPath()));
    }
    for (const Probe& probe : c.probes) {
        SCOPED_TRACE(std::string("note ") + probe.note);
        EXPECT_EQ(PlayNote(program, probe.note), probe.events);
    }
    EXPECT_EQ(program.Close(), "exit 0");
    // No complaint about the path's characters (a damaged file's parse error is reported there).
    if (!c.backedUp) {
        EXPECT_EQ(OwnErrorLines(program.Stderr()), std::vector<std::string>{});
    }
}

const std::string kJuergen = "j\xc3\xbcrgen";  // UTF-8

INSTANTIATE_TEST_SUITE_P(Homes, HomeNames,
                         testing::Values(HomeCase{"Utf8NameInTheCLocale",
                                                  kJuergen,
                                                  {"LC_ALL=C", "LANG=C"},
                                                  kOwnFile,
                                                  false,
                                                  kOwn,
                                                  {{"40", kGreen}, {"4D", kNothing}}},
                                         HomeCase{"Utf8NameInCUtf8",
                                                  kJuergen,
                                                  {"LC_ALL=C.UTF-8"},
                                                  kOwnFile,
                                                  false,
                                                  kOwn,
                                                  {{"40", kGreen}, {"4D", kNothing}}},
                                         HomeCase{"Utf8NameInGermanUtf8",
                                                  "J\xc3\xbcrgen M\xc3\xbcller",
                                                  {"LC_ALL=de_DE.UTF-8"},
                                                  kOwnFile,
                                                  false,
                                                  kOwn,
                                                  {{"41", kMenu}, {"36", kNothing}}},
                                         // Bytes that are no UTF-8 at all: a home named in Latin-1.
                                         HomeCase{"Latin1BytesInCUtf8",
                                                  "j\xfcrgen",
                                                  {"LC_ALL=C.UTF-8"},
                                                  kOwnFile,
                                                  false,
                                                  kOwn,
                                                  {{"40", kGreen}}},
                                         HomeCase{"UnusableFileBackedUpInTheHome",
                                                  kJuergen,
                                                  {"LC_ALL=C"},
                                                  "<Corvelle><Buttons>\n",
                                                  true,
                                                  kDefaults,
                                                  {{"4D", kGreen}}}),
                         [](const testing::TestParamInfo<HomeCase>& info) {
                             return info.param.name;
                         });

// --- Settings files as users keep them ----------------------------------------------------------

// Paths are relative to the folder that holds the home ("home/...") and "dotfiles/".
struct DiskCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // a link and its text
    std::string file;                                        // where the bindings are kept
    mode_t mode;                                             // the file's, before and after
    std::vector<std::string> others;  // other files there before the start, left alone
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

class KeptFiles : public testing::TestWithParam<DiskCase> {
protected:
    void SetUp() override { ResetInput(); }
};

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST_P(KeptFiles, TheStartUpSaveWritesTheKeptFileAndKeepsItsLinksAndMode) {
    const DiskCase& c = GetParam();
    const std::string kOtherText = "another save's bindings";
    Launch launch;
    launch.prepare = [&](const std::string& home) {
        const std::string root = home + "/..";
        std::filesystem::create_directory(root + "/dotfiles");
        WriteFile(root + "/" + c.file, kOwnFile);
        chmod((root + "/" + c.file).c_str(), c.mode);
        for (const auto& [link, text] : c.links)
            std::filesystem::create_symlink(text, root + "/" + link);
        for (const std::string& other : c.others) WriteFile(root + "/" + other, kOtherText);
    };
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady());
    const std::string root = program.Home() + "/..";

    EXPECT_EQ(PlayNote(program, "40"), kGreen);
    EXPECT_EQ(PlayNote(program, "4D"), kNothing);
    EXPECT_EQ(Trimmed(ReadFile(root + "/" + c.file)), SettingsDocument(kOwn));
    struct stat st {};
    ASSERT_EQ(stat((root + "/" + c.file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    std::map<std::string, std::set<std::string>> expected = {{"home", {}}, {"dotfiles", {}}};
    auto expect = [&](const std::string& path) {
        expected[path.substr(0, path.find('/'))].insert(path.substr(path.find('/') + 1));
    };
    expect(c.file);
    for (const auto& [link, text] : c.links) {
        expect(link);
        std::error_code error;
        EXPECT_EQ(std::filesystem::read_symlink(root + "/" + link, error).string(), text) << link;
    }
    for (const std::string& other : c.others) {
        expect(other);
        EXPECT_EQ(ReadFile(root + "/" + other), kOtherText);
    }
    // No temporary file is left behind, beside the link or beside its target.
    for (const auto& [folder, names] : expected) EXPECT_EQ(Entries(root + "/" + folder), names);
    EXPECT_EQ(program.Close(), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeptFiles,
    testing::Values(
        DiskCase{"PrivateFile", {}, "home/Corvelle.xml", 0600, {}},
        DiskCase{"LinkToDotfiles",
                 {{"home/Corvelle.xml", "../dotfiles/Corvelle.xml"}},
                 "dotfiles/Corvelle.xml",
                 0644,
                 {}},
        DiskCase{"ChainOfLinksToAPrivateFile",
                 {{"home/Corvelle.xml", "../dotfiles/current.xml"},
                  {"dotfiles/current.xml", "Corvelle-2.xml"}},
                 "dotfiles/Corvelle-2.xml",
                 0600,
                 {}},
        // Another Corvelle's save in flight, under the name every save once used.
        DiskCase{
            "AnotherSavesTemporaryFile", {}, "home/Corvelle.xml", 0644, {"home/Corvelle.xml.tmp"}}),
    [](const testing::TestParamInfo<DiskCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
