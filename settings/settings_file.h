// The bindings file: "Corvelle.xml" in the home directory, converted to and from a CodeMap.
#pragma once

#include <wx/string.h>

#include "core/buttons.h"

// The file's long path: the home directory and "Corvelle.xml". On Unix the home directory is HOME
// as it stands, whatever bytes it holds (the toolkit's file functions get the same bytes back).
wxString SettingsFilePath();

enum class SettingsLoad {
    Missing,   // no file at the path
    Unusable,  // not well-formed, not decodable, or another root element
    Partial,   // read, but at least one "Button" element was skipped
    Complete,  // every "Button" element was taken
};

// Adds the bindings stored at `path` to `map` (a later element for a note wins).
SettingsLoad LoadBindings(const wxString& path, CodeMap& map);

// The document for `map`, as the file holds it.
wxString BindingsDocument(const CodeMap& map);

// Writes `map` to `path` through a temporary file beside it that is synced and then renamed over
// the old one, so a failed or interrupted save never leaves a damaged file. False on failure,
// with the previous file untouched. On Unix a symbolic link at `path` stays: the file at the end
// of its chain is the one replaced. The new file keeps the replaced file's mode, and the
// temporary file has a name of its own ("Corvelle.xml.XXXXXX.tmp"), so two saves at once
// cannot take each other's.
bool SaveBindings(const wxString& path, const CodeMap& map);

// Keeps a copy of a file that cannot be used as it stands, as "<path>.bak", before it is
// overwritten. False when the copy failed.
bool BackUpSettingsFile(const wxString& path);
