#pragma once

#include <string>
#include <vector>

// What Corvelle makes of its command line. Read before the toolkit starts, so that --help works
// without a display and nothing on the command line reaches the toolkit or GTK: a launcher, a
// shortcut or a game library that adds a word of its own still gets the window, exactly as
// without it.
struct CommandLine {
    enum class Ends { No, Help, Wrong };
    Ends ends = Ends::No;  // --help, or an --input that asks for what cannot be done
    std::string input;     // --input's way: "xtest", "uinput", or empty for the session's
    std::string wrong;     // why it ends with status 2, in one line
    std::vector<std::string> ignored;  // every other word, as given
};

// The arguments after the program's name.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);

// The help: the options this platform has.
std::string UsageText();

// The one line on stderr naming what was ignored, or empty when nothing was.
std::string IgnoredLine(const CommandLine& line);
