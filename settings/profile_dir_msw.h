// Windows: the folder that holds the settings file.
#pragma once

#include <wx/string.h>

// The user's profile folder (C:\Users\<name>) as the shell knows it, whatever HOME says: the
// toolkit's home directory follows HOME when it is set, which MSYS2, Git for Windows and Wine
// pass on from their own environments. Falls back to the toolkit's home directory when the
// shell has no answer.
wxString UserProfileDir();
