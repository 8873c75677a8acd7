// The Input Log's first line: which way keys and clicks go, as chosen at start, or why uinput is
// not used. Run as a process of its own (gui_input_way): the way chosen is the process's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "gui_support.h"
#include "output/input_linux.h"

namespace {

class InputWay : public FrameTest {};

TEST_F(InputWay, TheLogSaysFirstWhichWayKeysGo) {
    const struct {
        const char* asked;
        const char* session;
        std::string first;
    } cases[] = {
        {"", "x11", "Keys and clicks go to the X server (XTest)."},
        {"", "wayland",
         "Keys and clicks go to the X server (XTest), which may not pass them on to the game: "
         "/nonexistent/uinput cannot be used (No such file or directory). To allow uinput, load "
         "the kernel's module (as root: modprobe uinput), or install Corvelle's package and start "
         "the computer again."},
        {"xtest", "wayland", "Keys and clicks go to the X server (XTest)."},
    };
    setenv("CORVELLE_UINPUT", "/nonexistent/uinput", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.asked) + " in " + c.session);
        setenv("XDG_SESSION_TYPE", c.session, 1);
        OpenInput(c.asked);
        MakeFrame();
        // Then what the keytar's side has to say: no keytar is plugged in.
        EXPECT_EQ(frame->m_inputLog->GetValue().ToStdString(),
                  c.first +
                      "\nWaiting for a MIDI keytar: Corvelle opens it as soon as it is "
                      "plugged in.\n");
        CloseFrame();
    }
    unsetenv("XDG_SESSION_TYPE");
    unsetenv("CORVELLE_UINPUT");
}

}  // namespace
