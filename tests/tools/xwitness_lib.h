/* What the X server itself reports as input: XInput2 raw events on the root window, selected for
 * the master devices only.
 *
 * Why raw events from the masters: every injected event goes through a slave device (the XTEST
 * keyboard or pointer) and its master, and the server sends a raw event for each of them to whoever
 * selected that device. Selecting XIAllDevices therefore yields every event twice (slave, then
 * master); XIAllMasterDevices yields it once, with sourceid naming the slave. Raw events carry the
 * deltas as sent (raw_values), before pointer acceleration and screen-edge clamping, and the
 * server's own key autorepeat produces none, so a held key is one press and one release.
 *
 * Zero motions: Xvfb (xorg-server 21.1) does send a raw motion for a relative motion of (0, 0),
 * with both axes in the valuator mask at value 0, so it is reported like any other motion.
 *
 * Single-threaded; one XWitness per thread at most. */
#pragma once

#include <X11/Xlib.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum XwKind {
    XW_KEY_PRESS,
    XW_KEY_RELEASE,
    XW_BUTTON_PRESS,
    XW_BUTTON_RELEASE,
    XW_MOTION,
} XwKind;

typedef struct XwEvent {
    XwKind kind;
    int detail;       /* key code or button number; 0 for motion */
    double dx, dy;    /* raw deltas of a motion, 0 when the axis was not reported */
    int64_t usec;     /* CLOCK_MONOTONIC when the event was read from the connection */
    Time server_time; /* the server's timestamp, milliseconds */
    int source;       /* the slave device it came through */
} XwEvent;

typedef struct XWitness XWitness;

/* Connects to `display_name` (NULL: $DISPLAY) and selects the raw events; when it returns, the
 * selection is in force on the server. NULL (with a line on stderr) on failure. */
XWitness* xw_open(const char* display_name);
void xw_close(XWitness* w);
Display* xw_display(XWitness* w);

/* Waits up to `timeout_ms` (negative: without limit) for the next event. Returns 1 with `*ev`
 * filled, 0 on timeout, -1 when a signal interrupted the wait. `sigmask`, when not NULL, is the
 * signal mask in force while waiting (as for ppoll). */
int xw_next(XWitness* w, XwEvent* ev, int timeout_ms, const sigset_t* sigmask);

/* The unshifted keysym of a key code in the current layout (NoSymbol if none). */
KeySym xw_keysym(XWitness* w, int keycode);

/* Writes the event as one line without newline or timestamp: "key press 55 v",
 * "key release 50 Shift_L", "button press 1", "button release 3", "motion 150 0". Returns the
 * length as snprintf does. */
int xw_format(XWitness* w, const XwEvent* ev, char* buf, size_t size);

/* The same without the key code, which depends on the server's keymap: "key press v". */
int xw_describe(XWitness* w, const XwEvent* ev, char* buf, size_t size);

int64_t xw_now_usec(void);

/* 1 when `property` of `window` is the bytes of `title`, whatever its text encoding (an ASCII title
 * is the same in STRING, COMPOUND_TEXT and UTF8_STRING): how the tools find a window by title. */
int xw_property_is(Display* display, Window window, Atom property, const char* title);

/* 1 when the window's _NET_WM_PID is `pid`: two programs may show windows of one title. */
int xw_window_of_process(Display* display, Window window, long pid);

#ifdef __cplusplus
}
#endif
