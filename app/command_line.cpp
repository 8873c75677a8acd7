/*
 * Sorts the program's arguments into one CommandLine in a single pass from left to right, and
 * makes the texts printed from it. The pass prints nothing and never stops early: it records
 * whether the start should end and why, and gathers unknown words for IgnoredLine. With _WIN32
 * defined the --input branches are compiled out, so that word is ignored like any other.
 */
#include "app/command_line.h"

namespace {

#ifndef _WIN32
constexpr char kInput[] = "--input";

// "--input=WAY" or "--input WAY"; a way Corvelle does not have ends it, since it asks for
// something it cannot do.
void TakeInput(const std::string& way, CommandLine& line) {
    if (way == "xtest" || way == "uinput") {
        // A later valid way replaces an earlier one, but a Wrong already recorded stands.
        line.input = way;
        return;
    }
    // Keeps the first reason, and a Help already set; a later --help still replaces Wrong.
    if (line.ends == CommandLine::Ends::No) {
        line.ends = CommandLine::Ends::Wrong;
        line.wrong = way.empty() ? "corvelle: --input needs a way: xtest or uinput"
                                 : "corvelle: --input must be xtest or uinput, not \"" + way + "\"";
    }
}
#endif

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "-h" || word == "--help") {
            // Asked for, the help is what the player gets, whatever else was said.
            line.ends = CommandLine::Ends::Help;
#ifndef _WIN32
        } else if (word.compare(0, sizeof kInput, std::string(kInput) + "=") == 0) {
            // sizeof counts the terminating null, so it is 8, the length of "--input=":
            // "--input=xtest" leaves "xtest".
            TakeInput(word.substr(sizeof kInput), line);
        } else if (word == kInput) {
            // A word starting with a dash is not taken as the way, so "--input --help" still ends
            // with the help.
            const bool wayFollows = i + 1 < arguments.size() && arguments[i + 1].rfind("-", 0) != 0;
            // Stepping i past the way keeps it out of the ignored words.
            TakeInput(wayFollows ? arguments[++i] : std::string(), line);
#endif
        } else {
            line.ignored.push_back(word);
        }
    }
    return line;
}

std::string UsageText() {
    return "corvelle - play a PC guitar game with a MIDI keytar\n"
           "\n"
#ifndef _WIN32
           "Usage: corvelle [--input=xtest | --input=uinput]\n"
           "       corvelle --help\n"
           "\n"
           "  --input=xtest   send keys and clicks through the X server named by DISPLAY\n"
           "  --input=uinput  send them through a virtual keyboard and mouse (/dev/uinput)\n"
#else
           "Usage: corvelle\n"
           "       corvelle --help\n"
           "\n"
#endif
           "  -h, --help      show this help and end\n"
           "\n"
#ifndef _WIN32
           "Without --input, the session decides which way keys go. "
#endif
           "Any other word on the command line\nis ignored.\n";
}

std::string IgnoredLine(const CommandLine& line) {
    // Without this, a start with nothing ignored would still print the heading.
    if (line.ignored.empty()) return std::string();
    std::string text = "corvelle: ignored on the command line:";
    for (const std::string& word : line.ignored) text += " \"" + word + "\"";
    return text + "\n";
}
