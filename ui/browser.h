// Opening a link in the system's default handler, behind a seam so tests see the address.
#pragma once

#include <wx/string.h>

using BrowserLauncher = bool (*)(const wxString& url, int flags);

// Passes `url` on unchanged, web and mail links alike.
bool LaunchBrowser(const wxString& url, int flags);

// Tests swap in their own launcher; nullptr restores wxLaunchDefaultBrowser. Returns the
// previous one.
BrowserLauncher SetBrowserLauncher(BrowserLauncher launcher);
