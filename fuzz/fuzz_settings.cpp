// Any bytes as the settings file. Loading must never crash or hang, must only ever bind notes to
// one of the nine buttons, must say Unusable exactly when it took nothing, must add to what the
// map held the same way whatever it held, and whatever it took must survive a save and a reload.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "settings/settings_file.h"

namespace {

std::string g_home;
wxString g_settingsPath;
wxString g_savedPath;

const char* OutcomeName(SettingsLoad outcome) {
    switch (outcome) {
        case SettingsLoad::Missing:
            return "Missing";
        case SettingsLoad::Unreadable:
            return "Unreadable";
        case SettingsLoad::Unusable:
            return "Unusable";
        case SettingsLoad::Partial:
            return "Partial";
        case SettingsLoad::Complete:
            return "Complete";
    }
    return "?";
}

std::string Describe(const CodeMap& map) {
    std::string text;
    char row[32];
    for (const auto& [note, button] : map) {
        std::snprintf(row, sizeof row, "%02X->%d ", unsigned{note}, static_cast<int>(button));
        text += row;
    }
    return text;
}

void RemoveHome() {
    for (const char* name : {"/Corvelle.xml", "/Saved.xml", "/Saved.xml.tmp"}) {
        unlink((g_home + name).c_str());
    }
    rmdir(g_home.c_str());
}

// A private HOME for the run, in memory when the machine has /dev/shm: one file write per input.
void MakeHome() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
    if (!base) base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string pattern = std::string(base) + "/corvelle-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_home = pattern;
    setenv("HOME", g_home.c_str(), 1);
    std::atexit(RemoveHome);
}

void WriteSettingsFile(const uint8_t* data, size_t size) {
    FILE* file = std::fopen((g_home + "/Corvelle.xml").c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "cannot write the settings file");
    FUZZ_CHECK(std::fwrite(data, 1, size, file) == size, "short write");
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MakeHome();
    StartToolkitForFuzzing();
    // The program's own idea of where the file lives, under the private HOME.
    g_settingsPath = SettingsFilePath();
    FUZZ_CHECK(g_settingsPath.utf8_string() == g_home + "/Corvelle.xml",
               "settings path " + g_settingsPath.utf8_string() + " is not in HOME " + g_home);
    g_savedPath = wxString::FromUTF8(g_home + "/Saved.xml");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteSettingsFile(data, size);

    CodeMap loaded;
    const SettingsLoad outcome = LoadBindings(g_settingsPath, loaded);
    FUZZ_CHECK(outcome != SettingsLoad::Missing, "an existing file was reported missing");
    FUZZ_CHECK(outcome != SettingsLoad::Unreadable, "a readable file was reported unreadable");
    for (const auto& [note, button] : loaded) {
        FUZZ_CHECK(static_cast<int>(button) >= 0 && static_cast<int>(button) < kButtonCount,
                   "note " + std::to_string(note) + " bound to " +
                       std::to_string(static_cast<int>(button)));
    }
    if (outcome == SettingsLoad::Unusable) {
        FUZZ_CHECK(loaded.empty(), "Unusable, yet bindings were taken: " + Describe(loaded));
    }

    // Loading over the defaults: the same outcome, and the file's bindings laid over them.
    CodeMap over;
    SetDefaultBindings(over);
    CodeMap expected = over;
    for (const auto& [note, button] : loaded) expected[note] = button;
    const SettingsLoad overOutcome = LoadBindings(g_settingsPath, over);
    FUZZ_CHECK(overOutcome == outcome, std::string("outcome ") + OutcomeName(outcome) +
                                           " on an empty map, " + OutcomeName(overOutcome) +
                                           " over the defaults");
    FUZZ_CHECK(over == expected,
               "over the defaults: " + Describe(over) + "\nexpected: " + Describe(expected));

    // Whatever was taken is saved as a complete file that loads back to the same map.
    if (outcome == SettingsLoad::Complete || outcome == SettingsLoad::Partial) {
        FUZZ_CHECK(SaveBindings(g_savedPath, loaded), "saving failed");
        CodeMap reloaded;
        const SettingsLoad again = LoadBindings(g_savedPath, reloaded);
        FUZZ_CHECK(again == SettingsLoad::Complete,
                   std::string("the saved file loads as ") + OutcomeName(again));
        FUZZ_CHECK(reloaded == loaded,
                   "saved " + Describe(loaded) + "\nreloaded " + Describe(reloaded));
    }
    return 0;
}
