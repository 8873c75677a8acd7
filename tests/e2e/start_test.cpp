// Starting as a user does: a start and close that leave nothing on stderr but the platform's
// notes about missing hardware.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

struct QuietCase {
    const char* name;
    std::vector<std::string> environment;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class QuietStart : public testing::TestWithParam<QuietCase> {};

TEST_P(QuietStart, StartAndCloseWriteNothingOfTheirOwnOnStderr) {
    Launch launch;
    launch.environment = GetParam().environment;
    Corvelle program(launch);
    ASSERT_TRUE(WaitForWindow("Corvelle", true));
    EXPECT_EQ(program.Close(), "exit 0");
    EXPECT_EQ(OwnErrorLines(program.Stderr()), Lines{}) << program.Stderr();
    EXPECT_EQ(program.Stdout(), "");
}

INSTANTIATE_TEST_SUITE_P(
    MidiSystems, QuietStart,
    testing::Values(QuietCase{"FakeKeytar", {}},
                    // The system's PortMidi on a machine without a sound card: ALSA says so.
                    QuietCase{"SystemPortMidi", {"LD_PRELOAD="}}),
    [](const testing::TestParamInfo<QuietCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
