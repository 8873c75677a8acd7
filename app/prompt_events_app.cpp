#include "app/prompt_events_app.h"

#ifdef __WXGTK__

#include <glib.h>

#include <atomic>

namespace {

// Set while a dispatch is scheduled, so a run of posts schedules one.
std::atomic<bool> dispatchScheduled{false};

gboolean DispatchPendingEvents(gpointer) {
    // Cleared first: an event posted while these are handled schedules the next dispatch.
    dispatchScheduled = false;
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    return G_SOURCE_REMOVE;
}

}  // namespace

void PromptEventsApp::WakeUpIdle() {
    // The toolkit's own wake-up still runs idle processing afterwards, as always.
    wxApp::WakeUpIdle();
    // Posted events rank with input from the X server (GDK's event priority), above GTK's
    // resizing, redrawing and text layout.
    if (!dispatchScheduled.exchange(true))
        g_idle_add_full(G_PRIORITY_DEFAULT, DispatchPendingEvents, nullptr, nullptr);
}

#else

void PromptEventsApp::WakeUpIdle() { wxApp::WakeUpIdle(); }

#endif
