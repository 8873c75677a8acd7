// Keeping one small file safe on disk, whatever it holds: a read that never costs more than a
// bound, a replacement that is whole or nothing (a temporary file beside it, flushed to disk and
// renamed over it), a complete backup copy, and the removal of what saves killed half-way left.
// The settings file (settings_file.h) is kept this way.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>

enum class FileRead {
    Missing,     // nothing at the path, nor at the end of its links
    Unreadable,  // not a file that can be read: a folder, a pipe, a device, a socket, no access
    TooLarge,    // more than the bound
    Read,
};

// Reads the file at `path`, at most `maxBytes` of it: its size is taken from the open file and no
// more than one byte past the bound is ever read, so a huge or growing file costs nothing.
// Anything but a regular file is left unopened (a pipe would block, a device could answer
// forever). For Unreadable, `reason` says why in a few words ("it is a folder", "Permission
// denied").
FileRead ReadBoundedFile(const wxString& path, size_t maxBytes, std::string& bytes,
                         wxString* reason = nullptr);

// Puts `size` bytes in place of the file at `path`: they are written to a temporary file beside
// it ("<file>.XXXXXX.tmp", a name of its own, so two saves at once cannot take each other's),
// flushed to disk, and renamed over the old file in one step, on Windows as well (the file is
// never copied over in place). False on failure, with the previous file untouched and no
// temporary file left. On Unix a symbolic link at `path` stays (the file at the end of its chain
// is the one replaced) and the new file keeps the replaced file's mode.
bool ReplaceFileWhole(const wxString& path, const char* data, size_t size);

// Keeps a complete copy of the file at `path` as "<path>.bak": the copy is written under a
// temporary name, flushed and renamed, so an older backup is only ever replaced by a complete
// one. False, with `reason` set, when no complete copy could be made.
bool BackUpFile(const wxString& path, wxString* reason = nullptr);

// A temporary file younger than this may be a save that is just being made: it is never taken
// for a leftover.
constexpr int kLeftoverAgeSeconds = 60;

// Removes the temporary files ("<file>.XXXXXX.tmp") that saves and backups killed half-way left
// beside the file at `path` (and beside the file its links lead to). One that a running program
// is still writing is kept: whoever writes a temporary file holds it (on Linux an flock, on
// Windows an open handle that refuses deletion) until it is renamed, and one written to within
// kLeftoverAgeSeconds is kept too. Nothing else is touched.
void RemoveLeftoverTemporaries(const wxString& path);
