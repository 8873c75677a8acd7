/*
 * Builds the expected settings document and brings XML text to the same trimmed form, so that the
 * two compare as plain strings.
 */
#include "support/settings_text.h"

#include <sstream>

std::string Trimmed(const std::string& text) {
    std::istringstream in(text);
    std::string line, result;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        const size_t last = line.find_last_not_of(" \t\r");
        // Each kept line ends in a newline, even an unterminated last one: "  a\r\n\n b" becomes
        // "a\nb\n".
        result += line.substr(first, last - first + 1) + "\n";
    }
    return result;
}

std::string SettingsDocument(const std::vector<std::pair<std::string, std::string>>& bindings) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Corvelle>\n<Buttons>\n";
    for (const auto& [byte, button] : bindings) {
        text += "<Button Byte=\"" + byte + "\" Button=\"" + button + "\"/>\n";
    }
    return text + "</Buttons>\n</Corvelle>\n";
}
