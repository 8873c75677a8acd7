// The keys under a keyboard layout other than the US one: each carries the scan code of the US
// place of its key, as games that read scan codes bind it, not the one the active layout gives
// its virtual key. Run by layout_test.sh, which makes the X server's keymap German or French
// (Wine takes its layout from there) and names it in CORVELLE_LAYOUT.
#include <gtest/gtest.h>

#include <string>

#include "program_support.h"

namespace win {
namespace {

std::string Layout() {
    char name[16] = "";
    GetEnvironmentVariableA("CORVELLE_LAYOUT", name, sizeof name);
    return name;
}

TEST(OtherLayout, KeysCarryTheScanCodesOfTheirUsPlaces) {
    const std::string layout = Layout();
    if (layout.empty()) GTEST_SKIP() << "run by layout_test.sh under another keymap";
    // The layout really is another one: its scan code for Z is not the one of Z's US place (Y's
    // place on a German layout, W's on a French one).
    const UINT expectedZ = layout == "de" ? 0x15 : layout == "fr" ? 0x11 : 0;
    ASSERT_NE(expectedZ, 0u) << "no case for the layout " << layout;
    ASSERT_EQ(MapVirtualKeyW('Z', MAPVK_VK_TO_VSC), expectedZ) << "the layout is not " << layout;

    RemoveSettings();
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    Witness witness;
    ASSERT_TRUE(witness.Ready());
    // Green, Red, Yellow, Blue, Orange and Menu, pressed and released; the frets strum.
    EXPECT_EQ(Play(program, witness,
                   {"short 0 90 4D 64", "short 0 90 4D 00", "short 0 90 4F 64", "short 0 90 4F 00",
                    "short 0 90 51 64", "short 0 90 51 00", "short 0 90 53 64", "short 0 90 53 00",
                    "short 0 90 54 64", "short 0 90 54 00", "short 0 90 36 64", "short 0 90 36 00"}),
              (std::vector<std::string>{
                  "key press 56 2F", "button press left", "key release 56 2F", "button release left",
                  "key press 43 2E", "button press left", "key release 43 2E", "button release left",
                  "key press 58 2D", "button press left", "key release 58 2D", "button release left",
                  "key press 5A 2C", "button press left", "key release 5A 2C", "button release left",
                  "key press A0 2A", "button press left", "key release A0 2A", "button release left",
                  "key press 1B 01", "key release 1B 01"}));
    EXPECT_EQ(program.Close(), "exit 0");
}

}  // namespace
}  // namespace win
