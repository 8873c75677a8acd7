/*
 * Sends links through one replaceable function pointer, which starts out as wxWidgets' default
 * browser call.
 */
#include "ui/browser.h"

#include <wx/utils.h>

namespace {

bool LaunchDefault(const wxString& url, int flags) { return wxLaunchDefaultBrowser(url, flags); }

BrowserLauncher g_launcher = &LaunchDefault;

}  // namespace

bool LaunchBrowser(const wxString& url, int flags) { return g_launcher(url, flags); }

BrowserLauncher SetBrowserLauncher(BrowserLauncher launcher) {
    BrowserLauncher previous = g_launcher;
    // Null is never stored, because LaunchBrowser calls the pointer unchecked.
    g_launcher = launcher ? launcher : &LaunchDefault;
    return previous;
}
