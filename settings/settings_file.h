// The bindings file: "Corvelle.xml" in the home directory, converted to and from a CodeMap. Its
// format is here; how it is kept safe on disk (bounded reads, whole replacements, backups,
// leftovers) is safe_file.h's.
#pragma once

#include <wx/string.h>

#include <cstddef>

#include "core/buttons.h"
#include "settings/safe_file.h"  // RemoveLeftoverTemporaries

// The largest settings file that is read. 256 bindings take about 12 KB; a larger file is no file
// Corvelle wrote, and reading it would cost every start time and memory, so it counts as damaged.
constexpr size_t kMaxSettingsFileBytes = 64 * 1024;

// The file's long path: the home directory and "Corvelle.xml". On Unix the home directory is HOME
// as it stands, whatever bytes it holds (the toolkit's file functions get the same bytes back).
wxString SettingsFilePath();

enum class SettingsLoad {
    Missing,     // nothing at the path, nor at the end of its links
    Unreadable,  // something is there that cannot be read as a file: a folder, a pipe, a device,
                 // a socket, or a file this user may not read. It is never to be replaced.
    Unusable,    // read, but too large, not well-formed, not decodable, or another root element
    Partial,     // read, but at least one "Button" element was skipped
    Complete,    // every "Button" element was taken
};

// Adds the bindings stored at `path` to `map` (a later element for a note wins). For Unreadable
// and Unusable, `reason` says why in a few words ("it is a folder", "Permission denied").
// `input` gets the MIDI input the player picked, as its entry in MIDI Input reads ("Keytar
// [ALSA]"), or nothing: the "Name" of a "MidiInput" element beside "Buttons", which a reader that
// knows only the bindings passes over.
SettingsLoad LoadBindings(const wxString& path, CodeMap& map, wxString* reason = nullptr,
                          wxString* input = nullptr);

// The same rules applied to a document in memory (at most kMaxSettingsFileBytes of it).
SettingsLoad ParseBindings(const char* bytes, size_t size, CodeMap& map,
                           wxString* reason = nullptr, wxString* input = nullptr);

// The document for `map` and the picked input (none when empty), as the file holds them.
wxString BindingsDocument(const CodeMap& map, const wxString& input = wxString());

// Writes `map` to `path` whole (ReplaceFileWhole): through a temporary file beside it
// ("Corvelle.xml.XXXXXX.tmp") that is flushed and then renamed over the old one, so a failed or
// interrupted save never leaves a damaged file. False on failure, with the previous file
// untouched.
bool SaveBindings(const wxString& path, const CodeMap& map, const wxString& input = wxString());

// Keeps a complete copy of a file that cannot be used as it stands, as "<path>.bak", before it is
// overwritten (BackUpFile). False, with `reason` set, when no complete copy could be made; then
// the file must not be replaced.
bool BackUpSettingsFile(const wxString& path, wxString* reason = nullptr);
