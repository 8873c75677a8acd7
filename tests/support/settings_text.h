// The settings file's text as the program writes it, for comparing with what a test reads back.
#pragma once

#include <string>
#include <utility>
#include <vector>

// XML text with each line trimmed and empty lines dropped, so indentation and line ends do not
// matter.
std::string Trimmed(const std::string& text);

// The settings document for these bindings ("Byte" value, button name), as the program writes
// it (trimmed).
std::string SettingsDocument(const std::vector<std::pair<std::string, std::string>>& bindings);
