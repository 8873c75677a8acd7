#include "app/exit_signals.h"

#include <wx/app.h>
#include <wx/window.h>

#ifdef __WXGTK__

#include <glib-unix.h>

#include <csignal>

namespace {

gboolean CloseTopWindow(gpointer) {
    // A second signal while the window is already going changes nothing.
    if (wxTheApp) {
        if (wxWindow* top = wxTheApp->GetTopWindow()) top->Close(true);
        // The window is destroyed from the toolkit's idle processing, which nothing else may
        // start while the keytar is quiet.
        wxTheApp->WakeUpIdle();
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

void CloseOnExitSignals() {
    // GLib takes the signal in a handler of its own and runs the callback from the main loop,
    // where closing a window is safe.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signal, CloseTopWindow, nullptr);
    }
}

#else

// Windows has no such signals; the end of the session reaches the toolkit as a message.
void CloseOnExitSignals() {}

#endif
