#include "app/exit_signals.h"

#ifdef __WXGTK__

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>

namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t ExitSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : kExitSignals) sigaddset(&signals, signal);
    return signals;
}

// The dynamic loader runs an executable's pre-initialisers before the start-up code of any library
// and before main: from here on the signals wait instead of killing. Threads started meanwhile (the
// toolkit's) keep them held back for good, so only the main thread takes them.
void HoldBackExitSignals(int, char**, char**) {
    const sigset_t signals = ExitSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
}

__attribute__((section(".preinit_array"),
               used)) void (*const holdBackExitSignals)(int, char**, char**) = HoldBackExitSignals;

static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
std::atomic<bool> exitRequested{false};

// The handler only notes the request and wakes the main loop through this pipe; everything else
// happens in the loop, where windows may be touched.
int wakeUp[2] = {-1, -1};

void OnExitSignal(int) {
    const int savedErrno = errno;
    exitRequested = true;
    const char byte = 0;
    // Never blocks: a full pipe wakes the loop as well.
    if (write(wakeUp[1], &byte, 1) < 0) {
    }
    errno = savedErrno;
}

// The boxes being shown, innermost last.
std::vector<wxDialog*> openBoxes;

void EndBox(wxDialog* box) {
    if (box->IsModal()) {
        box->EndModal(wxID_CANCEL);
        return;
    }
    // A message box runs GTK's own dialog loop; it is answered as its close box would answer it.
    GtkWidget* widget = box->GetHandle();
    if (widget && GTK_IS_DIALOG(widget)) {
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
    }
}

void EndInOrder() {
    // The code that showed a box goes on once the box is gone, and must not find its window
    // destroyed under it: the window is closed after the last box has ended (BoxWatch::Exit).
    if (!openBoxes.empty()) {
        for (wxDialog* box : openBoxes) EndBox(box);
        return;
    }
    // During the start-up nothing is closed under the code that builds the window; it asks
    // ExitRequested itself.
    if (!wxTheApp || !wxApp::IsMainLoopRunning()) return;
    // Closing twice changes nothing; the window is destroyed from the toolkit's idle processing,
    // which nothing else may start while the keytar is quiet.
    if (wxWindow* top = wxTheApp->GetTopWindow()) top->Close(true);
    wxTheApp->WakeUpIdle();
}

gboolean OnWakeUp(gint fd, GIOCondition, gpointer) {
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
    EndInOrder();
    return G_SOURCE_CONTINUE;
}

// Every modal box of the toolkit (message boxes included) passes here as it opens and closes.
class BoxWatch : public wxModalDialogHook {
protected:
    int Enter(wxDialog* box) override {
        // Once the program is ending, a box answers at once as if closed and never shows.
        if (exitRequested) return wxID_CANCEL;
        openBoxes.push_back(box);
        return wxID_NONE;
    }
    void Exit(wxDialog* box) override {
        openBoxes.erase(std::remove(openBoxes.begin(), openBoxes.end(), box), openBoxes.end());
        if (exitRequested && openBoxes.empty()) EndInOrder();
    }
};

}  // namespace

void ListenForExitSignals() {
    static BoxWatch watch;
    watch.Register();
    if (pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_unix_fd_add(wakeUp[0], G_IO_IN, OnWakeUp, nullptr);
    }
    struct sigaction action {};
    action.sa_handler = OnExitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kExitSignals) sigaction(signal, &action, nullptr);
    // A signal held back since the start is handled here, before this returns.
    const sigset_t signals = ExitSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

bool ExitRequested() { return exitRequested; }

#else

// Windows has no such signals; the end of the session reaches the toolkit as a message.
void ListenForExitSignals() {}
bool ExitRequested() { return false; }

#endif
