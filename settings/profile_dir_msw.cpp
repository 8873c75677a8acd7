#include "settings/profile_dir_msw.h"

#include <wx/msw/wrapwin.h>
#include <wx/utils.h>

#include <knownfolders.h>
#include <shlobj.h>

wxString UserProfileDir() {
    // The wide form: a profile folder is named after the user, and the name need not fit the
    // system's ANSI code page.
    PWSTR path = nullptr;
    wxString dir;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &path))) {
        dir = wxString(path);
    }
    CoTaskMemFree(path);
    return dir.empty() ? wxGetHomeDir() : dir;
}
