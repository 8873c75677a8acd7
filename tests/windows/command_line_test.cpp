// The command line as launchers, shortcuts and game libraries give it: words Corvelle does not
// know are ignored and the keytar plays as without them; the help is written to standard output
// without a window.
#include <gtest/gtest.h>

#include "program_support.h"

namespace win {
namespace {

using Events = std::vector<std::string>;

TEST(CommandLine, WordsCorvelleDoesNotKnowAreIgnoredAndTheKeytarPlays) {
    RemoveSettings();
    Launch launch;
    launch.arguments = L"-v --verbose --input=xtest \"C:\\Games\\Other.xml\" %command%";
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady());
    Witness witness;
    ASSERT_TRUE(witness.Ready());
    ParkPointer();
    EXPECT_EQ(Play(program, witness, {"short 0 90 4D 64", "short 0 90 4D 00"}),
              (Events{"key press 56 2F", "button press left", "key release 56 2F",
                      "button release left"}));
    EXPECT_EQ(Trimmed(ReadFileText(SettingsPath())), SettingsDocument(kDefaultBindings));
    EXPECT_EQ(program.Close(), "exit 0");
}

TEST(CommandLine, HelpIsWrittenToStandardOutputAndEndsWithStatusZero) {
    RemoveSettings();
    for (const wchar_t* help : {L"--help", L"-h"}) {
        SCOPED_TRACE(Narrow(help));
        const RunOutput run = RunToItsEnd(help);
        EXPECT_EQ(run.end, "exit 0");
        EXPECT_NE(run.out.find("Usage: corvelle"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("-h, --help"), std::string::npos) << run.out;
        // Windows has one way for keys.
        EXPECT_EQ(run.out.find("--input"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(FileExists(SettingsPath())) << "nothing written";
    }
}

}  // namespace
}  // namespace win
