#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace {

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

std::string Bindings(const CodeMap& map) {
    std::string text;
    char row[32];
    for (const auto& [note, button] : map) {
        std::snprintf(row, sizeof row, "%s%X %s", text.empty() ? "" : ", ", unsigned{note},
                      kButtonNames[button]);
        text += row;
    }
    return text;
}

std::string Wrap(const std::string& buttons) {
    return "<?xml version=\"1.0\"?><Corvelle><Buttons>" + buttons + "</Buttons></Corvelle>";
}

class SettingsFile : public testing::Test {
protected:
    SettingsLoad Load(const std::string& text, CodeMap& map) {
        WriteFile(home.SettingsPath(), text);
        return LoadBindings(home.SettingsPath(), map);
    }

    wxInitializer wx;
    TempHome home;
};

TEST_F(SettingsFile, PathIsCorvelleXmlInTheHomeDirectory) {
    EXPECT_EQ(SettingsFilePath().ToStdString(), home.SettingsPath());
}

TEST_F(SettingsFile, LoadingRules) {
    struct Case {
        const char* what;
        std::string file;
        std::string bindings;
        SettingsLoad outcome;
    };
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
        CodeMap map;
        EXPECT_EQ(Load(c.file, map), c.outcome) << c.what;
        EXPECT_EQ(Bindings(map), c.bindings) << c.what;
    }
}

TEST_F(SettingsFile, LoadingAddsToWhatIsThereAndAMissingFileChangesNothing) {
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

    ASSERT_TRUE(SaveBindings(home.SettingsPath(), CodeMap{}));
    EXPECT_EQ(ReadFile(home.SettingsPath()),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Corvelle>\n <Buttons/>\n</Corvelle>\n");
    EXPECT_FALSE(FileExists(home.SettingsPath() + ".tmp"));
}

TEST_F(SettingsFile, FailedSaveLeavesThePreviousFileIntact) {
    CodeMap defaults;
    SetDefaultBindings(defaults);
    ASSERT_TRUE(SaveBindings(home.SettingsPath(), defaults));
    // The temporary file cannot be created: something else holds its name.
    std::filesystem::create_directory(home.SettingsPath() + ".tmp");
    EXPECT_FALSE(SaveBindings(home.SettingsPath(), CodeMap{{0x01, Red}}));
    EXPECT_EQ(ReadFile(home.SettingsPath()), kExample);

    home.MakeUnwritable();
    EXPECT_FALSE(SaveBindings(SettingsFilePath(), defaults));
}

TEST_F(SettingsFile, BackupIsAnUnchangedCopy) {
    const std::string broken = "<Corvelle><Buttons>\x01 not xml";
    WriteFile(home.SettingsPath(), broken);
    ASSERT_TRUE(BackUpSettingsFile(home.SettingsPath()));
    EXPECT_EQ(ReadFile(home.SettingsPath() + ".bak"), broken);
}

}  // namespace
