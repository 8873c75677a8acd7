/*
 * Checks how button bindings are loaded from Corvelle.xml, saved to it and backed up, and how
 * leftover temporary files are removed, using real files in a temporary home that each test gets
 * anew. Small helpers turn maps, folders, modes and links into values that can be compared.
 * Failures are brought about through the system itself: size limits, links, pipes, sockets and
 * permissions. Where a second program is needed, or a change the test process could not take back,
 * a forked child does the work and answers through its exit status, which the parent collects with
 * waitpid before it judges the files.
 */
#include "settings/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/init.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace {

// The exact bytes a save of the default bindings must produce: one space of indent per level,
// notes ascending in lowercase hex, and a newline at the end. It also serves as input for loading,
// so a change of the format or of the defaults has to be made here too.
const char kExample[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Corvelle>\n"
    " <Buttons>\n"
    "  <Button Byte=\"35\" Button=\"StarPower\"/>\n"
    "  <Button Byte=\"36\" Button=\"Menu\"/>\n"
    "  <Button Byte=\"38\" Button=\"StrumUp\"/>\n"
    "  <Button Byte=\"3a\" Button=\"StrumDown\"/>\n"
    "  <Button Byte=\"4d\" Button=\"Green\"/>\n"
    "  <Button Byte=\"4f\" Button=\"Red\"/>\n"
    "  <Button Byte=\"51\" Button=\"Yellow\"/>\n"
    "  <Button Byte=\"53\" Button=\"Blue\"/>\n"
    "  <Button Byte=\"54\" Button=\"Orange\"/>\n"
    " </Buttons>\n"
    "</Corvelle>\n";

// Puts a map into one line in the map's own order, so a whole map is compared as text: 0x10 bound
// to Menu and 0x11 to Red give "10 Menu, 11 Red". An empty map gives an empty string.
std::string Bindings(const CodeMap& map) {
    std::string text;
    char row[32];
    for (const auto& [note, button] : map) {
        // %X takes an unsigned int, so the note is widened first. The separator is left out while
        // the text is still empty.
        std::snprintf(row, sizeof row, "%s%X %s", text.empty() ? "" : ", ", unsigned{note},
                      kButtonNames[button]);
        text += row;
    }
    return text;
}

// Puts Button elements into the smallest document around them, so a case shows only what it is
// about.
std::string Wrap(const std::string& buttons) {
    return "<?xml version=\"1.0\"?><Corvelle><Buttons>" + buttons + "</Buttons></Corvelle>";
}

// The names in `folder`, sorted.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order. The sort goes by byte, so capitals come before small
    // letters and "dotfiles" follows "Corvelle.xml" in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Follows links, so it tells the mode of the file at the end of a chain. The mask drops the file
// type bits and keeps the permissions with the set-id and sticky bits; a path that cannot be
// looked up gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Reads the link's own text without following it, so relative and dangling links can be compared
// as they were made. The error code turns a plain file into a text that fails the comparison
// instead of an exception.
std::string LinkText(const std::string& path) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    return error ? "(not a link)" : target.string();
}

// The file name bytes a path stands for, as the file functions get them.
std::string Bytes(const wxString& path) { return std::string(path.fn_str()); }

class SettingsFile : public testing::Test {
protected:
    // Replaces the settings file with `text` and loads it into `map` as it stands. Loading adds to
    // a map, so callers that want just the file's bindings pass an empty one.
    SettingsLoad Load(const std::string& text, CodeMap& map) {
        WriteFile(home.SettingsPath(), text);
        return LoadBindings(home.SettingsPath(), map);
    }

    // Declared before the home, so it is built first and destroyed last: the toolkit is up for as
    // long as the fixture's other member lives.
    wxInitializer wx;
    TempHome home;
};

TEST_F(SettingsFile, PathIsCorvelleXmlInTheHomeDirectory) {
    EXPECT_EQ(SettingsFilePath().ToStdString(), home.SettingsPath());
}

// The user's own home, whatever bytes its name holds and whatever the locale: the toolkit's own
// lookup fell back to the password database's home for any byte above 127.
TEST_F(SettingsFile, TheHomeIsTakenAsItsBytesInAnyLocale) {
    struct Case {
        const char* locale;
        std::string folder;
        // A slash at the end of HOME must not show up twice: the expected path is the same with or
        // without it.
        std::string homeEnd;  // added to HOME after the folder's path
    };
    const std::vector<Case> cases = {
        {"C", "j\xc3\xbcrgen", ""},
        {"C.UTF-8", "j\xc3\xbcrgen", ""},
        {"C", "J\xc3\xbcrgen M\xc3\xbcller \xe6\x97\xa5\xe6\x9c\xac", "/"},
        {"C.UTF-8", "\xce\xb1\xce\xb2", "/"},
    };
    CodeMap defaults;
    SetDefaultBindings(defaults);
    const std::string broken = "<Corvelle>";
    // Copied into a string, because the text setlocale returns may be overwritten by the next
    // call.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.folder);
        // A locale the system lacks stops the test here; otherwise the case would quietly run
        // under the locale before it.
        ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);
        const std::string folder = home.UseFolder(c.folder);
        setenv("HOME", (folder + c.homeEnd).c_str(), 1);
        const std::string file = folder + "/Corvelle.xml";
        // Nothing is written anywhere before the path is known to be this one.
        ASSERT_EQ(Bytes(SettingsFilePath()), file);

        ASSERT_TRUE(SaveBindings(SettingsFilePath(), defaults));
        EXPECT_EQ(ReadFile(file), kExample);
        CodeMap loaded;
        EXPECT_EQ(LoadBindings(SettingsFilePath(), loaded), SettingsLoad::Complete);
        EXPECT_EQ(loaded, defaults);
        // The root element is never closed, so this is not valid XML, and the backup still has to
        // match it byte for byte.
        WriteFile(file, broken);
        EXPECT_TRUE(BackUpSettingsFile(SettingsFilePath()));
        EXPECT_EQ(ReadFile(file + ".bak"), broken);
        // Exactly two names: no temporary file stayed behind, and no file was made under another
        // spelling of the path.
        EXPECT_EQ(Entries(folder), (std::vector<std::string>{"Corvelle.xml", "Corvelle.xml.bak"}));
    }
    // The locale belongs to the whole process, so later tests would run under the last case's one.
    std::setlocale(LC_ALL, before.c_str());
}

TEST_F(SettingsFile, LoadingRules) {
    struct Case {
        const char* what;
        std::string file;
        std::string bindings;
        // Partial means that the document was read but at least one Button element was skipped;
        // Unusable means that nothing was taken from it.
        SettingsLoad outcome;
    };
    // A Byte is read as hex up to the first character that does not fit, so "7fjunk" gives 7F, and
    // only its low byte counts: "13f" gives 3F and "ffff" gives FF. "10000" is past FFFF and is
    // skipped rather than cut to 0. A missing Byte means note 0, but an empty one is skipped.
    const std::vector<Case> cases = {
        {"example", kExample,
         "35 StarPower, 36 Menu, 38 StrumUp, 3A StrumDown, 4D Green, 4F Red, 51 Yellow, 53 Blue, "
         "54 Orange",
         SettingsLoad::Complete},
        {"hex forms",
         Wrap("<Button Byte=\"3C\" Button=\"Red\"/><Button Byte=\"3d\" Button=\"Red\"/>"
              "<Button Byte=\" 0x3e\" Button=\"Red\"/><Button Byte=\"13f\" Button=\"Red\"/>"
              "<Button Byte=\"7fjunk\" Button=\"Blue\"/>"),
         "3C Red, 3D Red, 3E Red, 3F Red, 7F Blue", SettingsLoad::Complete},
        {"bad bytes skipped",
         Wrap("<Button Byte=\"\" Button=\"Red\"/><Button Byte=\"zz\" Button=\"Red\"/>"
              "<Button Byte=\"10000\" Button=\"Red\"/><Button Byte=\"ffff\" Button=\"Menu\"/>"),
         "FF Menu", SettingsLoad::Partial},
        {"names are exact",
         Wrap("<Button Byte=\"40\" Button=\"green\"/><Button Byte=\"41\" Button=\"Green\"/>"
              "<Button Byte=\"42\"/><Button/>"),
         "41 Green", SettingsLoad::Partial},
        {"later element wins, two notes one button",
         Wrap("<Button Byte=\"40\" Button=\"Red\"/><Button Byte=\"40\" Button=\"Blue\"/>"
              "<Button Byte=\"41\" Button=\"Blue\"/>"),
         "40 Blue, 41 Blue", SettingsLoad::Complete},
        {"no Byte binds note 0, attribute order free",
         Wrap("<Button Button=\"Menu\"/><Button Button=\"Red\" Byte=\"5\"/>"), "0 Menu, 5 Red",
         SettingsLoad::Complete},
        {"extras ignored",
         "<?xml version=\"1.0\"?>\n<!-- mine -->\n<Corvelle version=\"2\">\n <Other/>\n"
         " <Buttons>\n  <Note Byte=\"1\" Button=\"Red\"/>\n  <!-- c -->\n"
         "  <Button Byte=\"4d\" Button=\"Green\" Colour=\"green\"/>\n </Buttons>\n"
         " <Buttons><Button Byte=\"4f\" Button=\"Red\"/></Buttons>\n</Corvelle>\n",
         "4D Green, 4F Red", SettingsLoad::Complete},
        {"empty Buttons", Wrap(""), "", SettingsLoad::Complete},
        {"wrong root",
         "<?xml version=\"1.0\"?><corvelle><Buttons><Button Byte=\"1\" Button=\"Red\"/>"
         "</Buttons></corvelle>",
         "", SettingsLoad::Unusable},
        {"broken XML", "<Corvelle><Buttons><Button Byte=\"1\" Button=\"Red\"></Corvelle>", "",
         SettingsLoad::Unusable},
        {"empty file", "", "", SettingsLoad::Unusable},
    };
    for (const Case& c : cases) {
        // A new map for each case, since bindings of the case before would otherwise stay in it.
        CodeMap map;
        EXPECT_EQ(Load(c.file, map), c.outcome) << c.what;
        // Compared for unusable files too: in the broken XML case a Button element comes before
        // the error, and still nothing of it may reach the map.
        EXPECT_EQ(Bindings(map), c.bindings) << c.what;
    }
}

TEST_F(SettingsFile, LoadingAddsToWhatIsThereAndAMissingFileChangesNothing) {
    // Starts with a binding that neither load mentions, so a load that cleared the map would show.
    CodeMap map = {{0x10, Menu}};
    EXPECT_EQ(LoadBindings(home.SettingsPath(), map), SettingsLoad::Missing);
    EXPECT_EQ(Bindings(map), "10 Menu");
    EXPECT_EQ(Load(Wrap("<Button Byte=\"11\" Button=\"Red\"/>"), map), SettingsLoad::Complete);
    EXPECT_EQ(Bindings(map), "10 Menu, 11 Red");
}

TEST_F(SettingsFile, SavingWritesTheDocumentAscendingInLowercaseAndLoadsBack) {
    CodeMap defaults;
    SetDefaultBindings(defaults);
    ASSERT_TRUE(SaveBindings(home.SettingsPath(), defaults));
    EXPECT_EQ(ReadFile(home.SettingsPath()), kExample);

    // Listed out of order and with both ends of the range. In the file they must be ascending,
    // without leading zeros: "0", "5", "7f", "ff".
    const CodeMap edge = {{0x7F, Red}, {0x00, Menu}, {0x05, Blue}, {0xFF, Green}};
    ASSERT_TRUE(SaveBindings(home.SettingsPath(), edge));
    const std::string text = ReadFile(home.SettingsPath());
    EXPECT_NE(
        text.find(
            "<Button Byte=\"0\" Button=\"Menu\"/>\n  <Button Byte=\"5\" Button=\"Blue\"/>\n"
            "  <Button Byte=\"7f\" Button=\"Red\"/>\n  <Button Byte=\"ff\" Button=\"Green\"/>"),
        std::string::npos)
        << text;
    CodeMap loaded;
    EXPECT_EQ(LoadBindings(home.SettingsPath(), loaded), SettingsLoad::Complete);
    EXPECT_EQ(loaded, edge);

    // An empty map is a valid thing to save: it replaces the earlier bindings with an empty
    // Buttons element instead of leaving the file alone.
    ASSERT_TRUE(SaveBindings(home.SettingsPath(), CodeMap{}));
    EXPECT_EQ(ReadFile(home.SettingsPath()),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Corvelle>\n <Buttons/>\n</Corvelle>\n");
    EXPECT_EQ(Entries(home.Path()), std::vector<std::string>{"Corvelle.xml"});
}

// The disk takes no more than `bytes` of any file this process writes, as a full disk would.
class FileSizeLimit {
public:
    // Applies to everything the process writes to files, not just the settings, so an object of
    // this class should live only as long as the save it is meant for.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error the save can report, so this has to come before the limit is
        // set.
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        // Lowers the soft limit alone. The hard limit stays as it was, which is what lets the
        // destructor raise the soft one again.
        const rlimit limit{bytes, m_old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse: the limit goes first, so there is no moment when it holds
    // while the signal can end the process.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    sighandler_t m_oldHandler;
};

TEST_F(SettingsFile, FailedSaveLeavesThePreviousFileIntact) {
    CodeMap defaults;
    SetDefaultBindings(defaults);
    ASSERT_TRUE(SaveBindings(home.SettingsPath(), defaults));
    {
        // The temporary file is cut short.
        FileSizeLimit limit(16);
        // The XML declaration alone has 38 characters, so even this one binding cannot fit into 16
        // bytes.
        EXPECT_FALSE(SaveBindings(home.SettingsPath(), CodeMap{{0x01, Red}}));
    }
    // Read after the block has ended and the limit is lifted. The old document must be whole and
    // the cut temporary file gone.
    EXPECT_EQ(ReadFile(home.SettingsPath()), kExample);
    EXPECT_EQ(Entries(home.Path()), std::vector<std::string>{"Corvelle.xml"});

    home.MakeUnwritable();
    EXPECT_FALSE(SaveBindings(SettingsFilePath(), defaults));
}

// A settings file kept with other dotfiles and linked from the home: the links stay, the file at
// the end of the chain gets the bindings, and nothing is left beside either.
TEST_F(SettingsFile, SavingThroughALinkWritesItsTargetAndKeepsTheLink) {
    struct Case {
        const char* what;
        // Link paths are taken from the root. A relative text is resolved from the folder the link
        // lies in, so "../dotfiles" in home leads to the dotfiles folder beside it.
        std::vector<std::pair<std::string, std::string>> links;  // link, its text
        std::string target;                                      // where the bindings land
        bool targetExists;
    };
    const std::string root = home.Path();
    const std::vector<Case> cases = {
        {"absolute",
         {{"home/Corvelle.xml", root + "/dotfiles/Corvelle.xml"}},
         "dotfiles/Corvelle.xml",
         true},
        {"relative",
         {{"home/Corvelle.xml", "../dotfiles/Corvelle.xml"}},
         "dotfiles/Corvelle.xml",
         true},
        {"chain",
         {{"home/Corvelle.xml", "../dotfiles/current.xml"},
          {"dotfiles/current.xml", root + "/dotfiles/v2/Corvelle.xml"}},
         "dotfiles/v2/Corvelle.xml",
         true},
        {"to a file not there yet",
         {{"home/Corvelle.xml", "../dotfiles/Corvelle.xml"}},
         "dotfiles/Corvelle.xml",
         false},
    };
    CodeMap defaults;
    SetDefaultBindings(defaults);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty folders: making a link fails if the one of the case before
        // is still there.
        std::filesystem::remove_all(root + "/home");
        std::filesystem::remove_all(root + "/dotfiles");
        std::filesystem::create_directories(root + "/dotfiles/v2");
        // Has to follow the removal above, since the links are made inside this folder.
        home.UseFolder("home");
        if (c.targetExists) WriteFile(root + "/" + c.target, "old");
        for (const auto& [link, text] : c.links) {
            std::filesystem::create_symlink(text, root + "/" + link);
        }

        ASSERT_TRUE(SaveBindings(SettingsFilePath(), defaults));
        // The text must be the same character for character: a link rewritten from relative to
        // absolute would lead to the same file and still fail here.
        for (const auto& [link, text] : c.links) EXPECT_EQ(LinkText(root + "/" + link), text);
        EXPECT_EQ(ReadFile(root + "/" + c.target), kExample);
        CodeMap loaded;
        EXPECT_EQ(LoadBindings(SettingsFilePath(), loaded), SettingsLoad::Complete);
        // Nothing else beside the links or the target: no temporary file left.
        std::vector<std::string> expected = {"dotfiles", "dotfiles/v2", "home", c.target};
        // In the chain case this adds home/Corvelle.xml and dotfiles/current.xml to the three
        // folders and the target.
        for (const auto& link : c.links) expected.push_back(link.first);
        std::sort(expected.begin(), expected.end());
        // std::unique drops only equal neighbours, which is why the list is sorted first.
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            // Cuts off the root and the slash after it, so the names match the relative ones in
            // the case table.
            found.push_back(entry.path().string().substr(root.size() + 1));
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
    }
}

// The link's text is its own name, so following it never arrives at a file. The save has to fail,
// since a rename onto the path would destroy the link.
TEST_F(SettingsFile, ALinkThatLeadsBackToItselfIsNotReplaced) {
    std::filesystem::create_symlink("Corvelle.xml", home.SettingsPath());
    EXPECT_FALSE(SaveBindings(home.SettingsPath(), CodeMap{{0x01, Red}}));
    EXPECT_EQ(LinkText(home.SettingsPath()), "Corvelle.xml");
    EXPECT_EQ(Entries(home.Path()), std::vector<std::string>{"Corvelle.xml"});
}

TEST_F(SettingsFile, SavingKeepsTheModeOfTheReplacedFileAndANewFileFollowsTheUmask) {
    CodeMap defaults;
    SetDefaultBindings(defaults);
    // With 0444 the old file cannot be written, but replacing it by a rename needs write
    // permission on the folder only. 0664 shows that the mode is not cut by a usual umask such as
    // 022, which would leave 0644.
    for (const mode_t mode : {0600, 0640, 0444, 0664}) {
        WriteFile(home.SettingsPath(), "old");
        chmod(home.SettingsPath().c_str(), mode);
        ASSERT_TRUE(SaveBindings(home.SettingsPath(), defaults));
        EXPECT_EQ(ModeOf(home.SettingsPath()), mode) << std::oct << mode;
        EXPECT_EQ(ReadFile(home.SettingsPath()), kExample);
    }
    // Behind a link, the target's mode counts.
    const std::string target = home.Path() + "/kept.xml";
    // The plain file has to go first, because a link cannot be made under a name that is taken.
    std::remove(home.SettingsPath().c_str());
    WriteFile(target, "old");
    chmod(target.c_str(), 0600);
    std::filesystem::create_symlink("kept.xml", home.SettingsPath());
    ASSERT_TRUE(SaveBindings(home.SettingsPath(), defaults));
    EXPECT_EQ(ModeOf(target), 0600u);

    for (const mode_t mask : {022, 077}) {
        // Leaves the link leading nowhere, so the save has to create its target and there is no
        // earlier mode to keep.
        std::remove(target.c_str());
        const mode_t old = umask(mask);
        const bool saved = SaveBindings(home.SettingsPath(), defaults);
        // The umask belongs to the whole process. It is put back before the ASSERT, which could
        // leave the test early.
        umask(old);
        ASSERT_TRUE(saved);
        // A mask of 022 gives 0644 and one of 077 gives 0600.
        EXPECT_EQ(ModeOf(target), 0666u & ~mask) << std::oct << mask;
    }
}

// The temporary file's name is the save's own: one already there (another save's, under the old
// fixed name or any other) is neither written nor taken, and the file is replaced by a rename.
TEST_F(SettingsFile, SavingLeavesOtherTemporaryFilesAloneAndReplacesTheFileWhole) {
    CodeMap defaults;
    SetDefaultBindings(defaults);
    // Lies beside the settings file with the plain ".tmp" ending, a name the save must not take
    // for its own.
    const std::string other = home.SettingsPath() + ".tmp";
    WriteFile(other, "another save's bindings");
    ASSERT_TRUE(SaveBindings(home.SettingsPath(), CodeMap{}));
    struct stat first {};
    stat(home.SettingsPath().c_str(), &first);
    ASSERT_TRUE(SaveBindings(home.SettingsPath(), defaults));
    struct stat second {};
    stat(home.SettingsPath().c_str(), &second);

    EXPECT_EQ(ReadFile(home.SettingsPath()), kExample);
    // The second save's file is created while the first still exists, so the two cannot share an
    // inode number. An equal number would mean that the old file was written in place.
    EXPECT_NE(first.st_ino, second.st_ino);
    EXPECT_EQ(ReadFile(other), "another save's bindings");
    EXPECT_EQ(Entries(home.Path()), (std::vector<std::string>{"Corvelle.xml", "Corvelle.xml.tmp"}));
}

// Two programs saving into one home at the same moment: every save succeeds and the file always
// holds one of the two documents whole.
TEST_F(SettingsFile, TwoProgramsSavingAtOnceBothSucceed) {
    CodeMap defaults;
    SetDefaultBindings(defaults);
    const CodeMap own = {{0x40, Green}};
    constexpr int kSaves = 300;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failed = 0;
        // A failed save returns false, so the negation adds 1 for each failure.
        for (int i = 0; i < kSaves; ++i) failed += !SaveBindings(home.SettingsPath(), own);
        // _exit ends the child without running destructors or exit handlers, so the fixture is
        // taken down by the parent alone.
        _exit(failed > 0 ? 1 : 0);
    }
    int failed = 0;
    for (int i = 0; i < kSaves; ++i) {
        failed += !SaveBindings(home.SettingsPath(), defaults);
        const std::string text = ReadFile(home.SettingsPath());
        // Either document is right, since the child may have saved again between this process's
        // save and its read. Anything else, such as the start of one document, counts as a
        // failure.
        if (text != kExample && text != BindingsDocument(own).ToStdString()) ++failed;
    }
    int status = 0;
    // Waited for before any check, so the child is finished when the folder is listed and none of
    // its temporary files can still be in use.
    waitpid(child, &status, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Entries(home.Path()), std::vector<std::string>{"Corvelle.xml"});
}

TEST_F(SettingsFile, BackupIsAnUnchangedCopy) {
    // The byte 01 is not allowed in XML 1.0, so a backup that went through a parser could not
    // bring it out unchanged.
    const std::string broken = "<Corvelle><Buttons>\x01 not xml";
    WriteFile(home.SettingsPath(), broken);
    ASSERT_TRUE(BackUpSettingsFile(home.SettingsPath()));
    EXPECT_EQ(ReadFile(home.SettingsPath() + ".bak"), broken);
}

// A file of any shape within the bound is read in one pass that keeps nothing of it but the
// bindings; a larger one is not parsed at all.
TEST_F(SettingsFile, FilesOfAnyShapeWithinTheBoundAreReadAndLargerOnesAreNot) {
    const std::string red = "<Button Byte=\"3c\" Button=\"Red\"/>";
    // Fills a document that binds 3C to Red up to `size` bytes with `open`/`close` repeated, or
    // with `fill` once, inside "Buttons".
    auto within = [&](size_t size, const std::string& open, const std::string& close) {
        std::string head = "<?xml version=\"1.0\"?><Corvelle><Buttons>" + red;
        const std::string tail = "</Buttons></Corvelle>";
        // Rounds down, so the document is never larger than `size`; with "<a>" and "</a>" it falls
        // at most 6 bytes short.
        const size_t count = (size - head.size() - tail.size()) / (open.size() + close.size());
        std::string text = head;
        text.reserve(size);
        // All the opening tags come before the first closing one, so the elements lie inside each
        // other `count` deep. A reader that calls itself for each level would need a stack of that
        // depth.
        for (size_t i = 0; i < count; ++i) text += open;
        for (size_t i = 0; i < count; ++i) text += close;
        return text + tail;
    };
    // Gives a document of exactly `size` bytes: the run of x fills what head and tail leave. That
    // is what makes the bound + 1 case a single byte too large.
    auto padded = [&](size_t size, const std::string& before, const std::string& after) {
        const std::string head = "<?xml version=\"1.0\"?><Corvelle><Buttons>" + red + before;
        const std::string tail = after + "</Buttons></Corvelle>";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    // Each entity names the one before it ten times. "lol" is 3 characters, so l9 stands for 3
    // times 10 to the 9th, about 3 GB of text, from a declaration of well under 1 KB.
    std::string laughs = "<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    const std::string doctype = "<?xml version=\"1.0\"?><!DOCTYPE Corvelle [" + laughs + "]>";
    const size_t bound = kMaxSettingsFileBytes;
    struct Case {
        const char* what;
        std::string file;
        std::string bindings;
        SettingsLoad outcome;
    };
    // Within the bound, the shape of the file must not matter. The same entity is passed over in
    // text, where 3C Red is kept, but makes the file unusable in an attribute, and then the
    // binding read before it is not kept either.
    const std::vector<Case> cases = {
        {"nested to the bound", within(bound, "<a>", "</a>"), "3C Red", SettingsLoad::Complete},
        {"one long text", padded(bound, "", ""), "3C Red", SettingsLoad::Complete},
        {"one long comment", padded(bound, "<!--", "-->"), "3C Red", SettingsLoad::Complete},
        {"one long attribute", padded(bound, "<Other Note=\"", "\"/>"), "3C Red",
         SettingsLoad::Complete},
        {"entities in text", doctype + "<Corvelle><Buttons>" + red + "&l9;</Buttons></Corvelle>",
         "3C Red", SettingsLoad::Complete},
        {"entities in an attribute",
         doctype + "<Corvelle><Buttons>" + red + "<Other Note=\"&l9;\"/></Buttons></Corvelle>", "",
         SettingsLoad::Unusable},
        {"a byte over the bound", padded(bound + 1, "", ""), "", SettingsLoad::Unusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CodeMap map;
        EXPECT_EQ(Load(c.file, map), c.outcome);
        EXPECT_EQ(Bindings(map), c.bindings);
    }

    // 50 MB that are never read: only its size is looked at.
    const int fd = open(home.SettingsPath().c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    // Sets the size to 50 * 1,048,576 bytes without writing any data.
    ASSERT_EQ(ftruncate(fd, 50 << 20), 0);
    close(fd);
    CodeMap map;
    wxString reason;
    EXPECT_EQ(LoadBindings(home.SettingsPath(), map, &reason), SettingsLoad::Unusable);
    EXPECT_EQ(reason, "it is too large");
}

// Whatever is at the path and cannot be read as a file is reported, with the reason, and left
// exactly as it is: not opened (a pipe would block), not replaced.
TEST_F(SettingsFile, WhatCannotBeReadAsAFileIsReportedAndLeftAlone) {
    const std::string path = home.SettingsPath();
    const std::string elsewhere = home.Path() + "/elsewhere";
    struct Case {
        const char* what;
        // Puts the case's object at the path, which the loop below has emptied just before.
        std::function<void()> make;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"folder", [&] { mkdir(path.c_str(), 0700); }, "it is a folder"},
        {"named pipe", [&] { mkfifo(path.c_str(), 0600); }, "it is a named pipe"},
        {"link to a named pipe",
         [&] {
             mkfifo(elsewhere.c_str(), 0600);
             symlink(elsewhere.c_str(), path.c_str());
         },
         "it is a named pipe"},
        {"socket",
         [&] {
             // Binding creates the socket's entry in the folder, and the entry stays after the
             // descriptor is closed.
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
             bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
             close(fd);
         },
         "it is a socket"},
        {"link that leads back to itself", [&] { symlink(path.c_str(), path.c_str()); },
         std::strerror(ELOOP)},
    };
    // Loads from the path and compares what lies there before and after. An ASSERT in here leaves
    // only the lambda, so the remaining cases still run.
    auto check = [&](const std::string& what, const std::string& reason) {
        SCOPED_TRACE(what);
        struct stat before {};
        // lstat looks at the link itself. stat would follow it, and for the link that leads to
        // itself it would fail.
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        CodeMap map;
        wxString said;
        EXPECT_EQ(LoadBindings(path, map, &said), SettingsLoad::Unreadable);
        EXPECT_EQ(said.ToStdString(), reason);
        EXPECT_TRUE(map.empty());
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        // The same inode and mode show that the entry was neither replaced nor altered.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    };
    for (const Case& c : cases) {
        // Removes a link without touching what it leads to, and does nothing if the path is empty,
        // so the target of the pipe case needs a removal of its own.
        std::filesystem::remove_all(path);
        std::filesystem::remove_all(elsewhere);
        c.make();
        check(c.what, c.reason);
    }

    std::filesystem::remove_all(path);
    // Making a device node and changing to another user are reserved for root. The cases above
    // have already been checked by then.
    if (getuid() != 0) {
        GTEST_SKIP() << "a device node and another user's file need root";
    }
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // like /dev/null
    check("device", "it is a device");

    // A file left by a run as root, read by the user: a child that is the user reads it.
    std::filesystem::remove_all(path);
    WriteFile(path, kExample);
    chmod(path.c_str(), 0600);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after giving up root the process could no longer change
        // it. Exit status 2 tells a failed change of user from a failed check, which gives 1.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        CodeMap map;
        wxString said;
        // All three must hold: the outcome, the system's own text for the refusal, and an
        // untouched map.
        const bool refused = LoadBindings(wxString(path), map, &said) == SettingsLoad::Unreadable &&
                             said == std::strerror(EACCES) && map.empty();
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(path), kExample);
}

// The backup is made beside the file under a temporary name and renamed: an older backup is
// replaced only by a complete copy, and a copy that cannot be made leaves nothing behind.
TEST_F(SettingsFile, BackupReplacesAnOlderOneOnlyWithACompleteCopy) {
    const std::string path = home.SettingsPath();
    const std::string backup = path + ".bak";
    // Four times the 1000 bytes the child may write, so its copy is bound to be cut short.
    const std::string broken(4000, '<');
    WriteFile(path, broken);
    chmod(path.c_str(), 0600);
    WriteFile(backup, "older");

    // The disk fills up half-way through the copy.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        // Lowers the hard limit too, which an ordinary process cannot raise again. Done in a
        // child, it ends with the child and the backup further down is not affected.
        const rlimit small{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &small);
        wxString reason;
        const bool failed = !BackUpSettingsFile(wxString(path), &reason) && !reason.empty();
        _exit(failed ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The failed copy never took the backup's name, so the older one is still complete.
    EXPECT_EQ(ReadFile(backup), "older");
    EXPECT_EQ(ReadFile(path), broken);
    EXPECT_EQ(Entries(home.Path()), (std::vector<std::string>{"Corvelle.xml", "Corvelle.xml.bak"}));

    ASSERT_TRUE(BackUpSettingsFile(path));
    EXPECT_EQ(ReadFile(backup), broken);
    EXPECT_EQ(ModeOf(backup), 0600u);  // as private as the file it keeps

    // A folder in the backup's place stays, and so does the file.
    std::filesystem::remove(backup);
    // A rename cannot put a file in the place of a folder. It fails with EISDIR, whose text is the
    // reason expected below.
    mkdir(backup.c_str(), 0700);
    wxString reason;
    EXPECT_FALSE(BackUpSettingsFile(path, &reason));
    EXPECT_EQ(reason.ToStdString(), std::strerror(EISDIR));
    EXPECT_TRUE(std::filesystem::is_directory(backup));
    EXPECT_EQ(Entries(home.Path()), (std::vector<std::string>{"Corvelle.xml", "Corvelle.xml.bak"}));
}

// Makes the file at `path` look last written `seconds` ago.
void Age(const std::string& path, int seconds) {
    // The first entry is the time of last access, the second that of last writing; both are set
    // alike.
    const timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    // Stamps a link itself rather than the file it leads to.
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Saves and backups killed half-way leave "<file>.XXXXXX.tmp" beside the file (or beside the file
// its link leads to); a later start removes exactly those.
TEST_F(SettingsFile, LeftoverTemporariesAreRemovedAndNothingElse) {
    const std::string dotfiles = home.Path() + "/dotfiles";
    mkdir(dotfiles.c_str(), 0700);
    // The target's name begins with a small c, so leftovers beside it are known by the target's
    // name and not by the link's.
    symlink("dotfiles/corvelle.xml", home.SettingsPath().c_str());
    // Two of these fit: the settings file's name or its target's, a dot, six letters or digits,
    // and ".tmp". The others miss by one thing each, such as five characters in "Ab1Cd", no such
    // part at all, or something after ".tmp".
    for (const std::string name :
         {"Corvelle.xml.Ab12Cd.tmp", "Corvelle.xml.tmp", "Corvelle.xml.Ab1Cd.tmp",
          "Corvelle.xml.Ab12Cd.tmp.old", "Corvelle.xml.bak", "Other.xml.Ab12Cd.tmp",
          "dotfiles/corvelle.xml.zZ09aA.tmp", "dotfiles/Corvelle.xml.zZ09aA.txt"}) {
        WriteFile(home.Path() + "/" + name, "x");
        // Twice the limit, so none of these files is kept merely for being too young.
        Age(home.Path() + "/" + name, 2 * kLeftoverAgeSeconds);
    }
    // The folder here and the link below have names that fit the pattern, with six characters
    // each, and must still be there afterwards.
    mkdir((home.Path() + "/Corvelle.xml.Folder.tmp").c_str(), 0700);
    symlink("/nonexistent", (home.Path() + "/Corvelle.xml.Link00.tmp").c_str());

    RemoveLeftoverTemporaries(home.SettingsPath());
    EXPECT_EQ(Entries(home.Path()),
              (std::vector<std::string>{"Corvelle.xml", "Corvelle.xml.Ab12Cd.tmp.old",
                                        "Corvelle.xml.Ab1Cd.tmp", "Corvelle.xml.Folder.tmp",
                                        "Corvelle.xml.Link00.tmp", "Corvelle.xml.bak",
                                        "Corvelle.xml.tmp", "Other.xml.Ab12Cd.tmp", "dotfiles"}));
    EXPECT_EQ(Entries(dotfiles), std::vector<std::string>{"Corvelle.xml.zZ09aA.txt"});
}

// Another Corvelle over the same home (on another display) may be in the middle of a save: a
// temporary file its writer still holds, or one written a moment ago, is no leftover.
TEST_F(SettingsFile, TemporariesBeingWrittenAreKept) {
    struct Case {
        const char* name;
        int age;    // seconds since it was last written
        bool held;  // by a writer in another process
        bool kept;
    };
    // "Almost" is 5 seconds short of the limit, which leaves time for the test to run before it
    // counts as old. "Held00" is old enough and is kept by its writer alone.
    const std::vector<Case> cases = {
        {"Corvelle.xml.Old000.tmp", 2 * kLeftoverAgeSeconds, false, false},
        {"Corvelle.xml.Fresh0.tmp", 0, false, true},
        {"Corvelle.xml.Almost.tmp", kLeftoverAgeSeconds - 5, false, true},
        {"Corvelle.xml.Held00.tmp", 2 * kLeftoverAgeSeconds, true, true},
        {"Corvelle.xml.Held01.tmp", 0, true, true},
    };
    // One pipe for each direction: the writer reports that its files are held, and later the test
    // tells it to end.
    int toWriter[2];
    int fromWriter[2];
    ASSERT_EQ(pipe(toWriter), 0);
    ASSERT_EQ(pipe(fromWriter), 0);
    for (const Case& c : cases) WriteFile(home.Path() + "/" + c.name, "<Corv");
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Holds its files the way a save holds the temporary file it writes, until told.
        for (const Case& c : cases) {
            if (!c.held) continue;
            const int fd = open((home.Path() + "/" + c.name).c_str(), O_WRONLY | O_CLOEXEC);
            // The descriptor is deliberately left open: the lock lasts until it is closed, which
            // here happens when the process ends.
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        }
        char byte = 'h';
        if (write(fromWriter[1], &byte, 1) != 1) _exit(1);
        // Blocks until the parent writes its byte, so the locks are held during the whole first
        // removal.
        _exit(read(toWriter[0], &byte, 1) == 1 ? 0 : 1);
    }
    char byte = 0;
    // Waits for the writer's byte. Without it the removal could run before the locks are taken and
    // delete Held00.
    ASSERT_EQ(read(fromWriter[0], &byte, 1), 1);
    // Set after all writing, since a write would make the file new again; opening it without
    // truncating leaves the time alone.
    for (const Case& c : cases) Age(home.Path() + "/" + c.name, c.age);

    RemoveLeftoverTemporaries(home.SettingsPath());
    for (const Case& c : cases) {
        EXPECT_EQ(FileExists(home.Path() + "/" + c.name), c.kept) << c.name;
    }

    // Once the writer is gone, its old files are leftovers like any other.
    ASSERT_EQ(write(toWriter[1], "x", 1), 1);
    int status = 0;
    // The locks are gone for certain only when the process has ended, so the second removal has to
    // wait for that.
    waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    RemoveLeftoverTemporaries(home.SettingsPath());
    // Held00 has now gone as well. Held01 is no longer held either, but it is too new to be a
    // leftover.
    EXPECT_EQ(Entries(home.Path()), (std::vector<std::string>{"Corvelle.xml.Almost.tmp",
                                                              "Corvelle.xml.Fresh0.tmp",
                                                              "Corvelle.xml.Held01.tmp"}));
    for (int fd : {toWriter[0], toWriter[1], fromWriter[0], fromWriter[1]}) close(fd);
}

// One program saving over and over while another starts over and over, removing leftovers each
// time: every save succeeds.
TEST_F(SettingsFile, SavesSucceedWhileAnotherProgramRemovesLeftovers) {
    CodeMap defaults;
    SetDefaultBindings(defaults);
    constexpr int kSaves = 300;
    const pid_t saver = fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
        int failed = 0;
        // A temporary file taken away before its rename would make the save fail and be counted
        // here.
        for (int i = 0; i < kSaves; ++i) failed += !SaveBindings(home.SettingsPath(), defaults);
        _exit(failed > 0 ? 1 : 0);
    }
    // With WNOHANG, waitpid returns 0 while the saver runs, so leftovers are removed over and over
    // during its 300 saves, and the call that ends the loop fills in the exit status.
    int status = 0;
    while (waitpid(saver, &status, WNOHANG) == 0) RemoveLeftoverTemporaries(home.SettingsPath());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(home.SettingsPath()), kExample);
}

}  // namespace
