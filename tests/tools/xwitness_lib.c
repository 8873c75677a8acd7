/*
 * Turns XInput2 raw events into XwEvent records and lines of text, and compares window properties
 * for finding a window. xw_open makes the handle, which keeps the connection and the extension's
 * opcode. xw_next takes events off Xlib's queue, passes each through Translate until one is a raw
 * input event, and sleeps in ppoll while the queue is empty. Format then writes the record as
 * text, asking the server's keymap for key names. The two property functions need only a Display,
 * so a program can use them without a handle.
 */
#define _GNU_SOURCE /* ppoll */
#include "xwitness_lib.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <errno.h>
#include <math.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct XWitness {
    Display* display;
    /* Major opcode of the extension, by which Translate tells its events from other generic
       events. */
    int xi_opcode;
};

int64_t xw_now_usec(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

XWitness* xw_open(const char* display_name) {
    Display* display = XOpenDisplay(display_name);
    if (!display) {
        fprintf(stderr, "xwitness: cannot open display \"%s\"\n", XDisplayName(display_name));
        return NULL;
    }
    int opcode, event_base, error_base;
    int major = 2, minor = 2;
    /* The version has to be announced to the server before any other XInput 2 request. On return
       major and minor hold what the server supports. */
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        fprintf(stderr, "xwitness: the server has no XInput 2\n");
        XCloseDisplay(display);
        return NULL;
    }
    /* One bit per event type, so the array is sized from the highest type number. sizeof mask
       gives its length in bytes because it is an array and not a pointer. */
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {0};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XISetMask(mask, XI_RawButtonPress);
    XISetMask(mask, XI_RawButtonRelease);
    XISetMask(mask, XI_RawMotion);
    XIEventMask event_mask = {XIAllMasterDevices, sizeof mask, mask};
    XISelectEvents(display, DefaultRootWindow(display), &event_mask, 1);
    /* Waits until the server has handled the selection. Without it the request could still sit in
       Xlib's buffer when the caller injects its first event, and that event would be lost. */
    XSync(display, False);

    XWitness* w = malloc(sizeof *w);
    w->display = display;
    w->xi_opcode = opcode;
    return w;
}

void xw_close(XWitness* w) {
    /* Null is accepted. Afterwards the Display that xw_display returned is closed as well. */
    if (!w) return;
    XCloseDisplay(w->display);
    free(w);
}

Display* xw_display(XWitness* w) { return w->display; }

/* Fills `ev` from a raw event; 0 for anything else. */
static int Translate(XWitness* w, XEvent* xev, XwEvent* ev) {
    XGenericEventCookie* cookie = &xev->xcookie;
    /* The order matters: XGetEventData fetches the payload only for events of this extension, and
       when it fails there is nothing to free. */
    if (cookie->type != GenericEvent || cookie->extension != w->xi_opcode ||
        !XGetEventData(w->display, cookie)) {
        return 0;
    }
    const XIRawEvent* raw = cookie->data;
    int ok = 1;
    ev->detail = raw->detail;
    ev->dx = ev->dy = 0;
    switch (cookie->evtype) {
        case XI_RawKeyPress:
            ev->kind = XW_KEY_PRESS;
            break;
        case XI_RawKeyRelease:
            ev->kind = XW_KEY_RELEASE;
            break;
        case XI_RawButtonPress:
            ev->kind = XW_BUTTON_PRESS;
            break;
        case XI_RawButtonRelease:
            ev->kind = XW_BUTTON_RELEASE;
            break;
        case XI_RawMotion: {
            ev->kind = XW_MOTION;
            ev->detail = 0;
            /* raw_values holds one value per axis set in the mask, in axis order. */
            const double* value = raw->raw_values;
            /* The value pointer advances only for axes present in the mask. If just axis 1 is set,
               the first value goes to dy and dx stays 0. */
            for (int axis = 0; axis < 2 && axis < raw->valuators.mask_len * 8; ++axis) {
                if (!XIMaskIsSet(raw->valuators.mask, axis)) continue;
                if (axis == 0) ev->dx = *value;
                if (axis == 1) ev->dy = *value;
                ++value;
            }
            break;
        }
        default:
            ok = 0;
    }
    ev->usec = xw_now_usec();
    ev->server_time = raw->time;
    ev->source = raw->sourceid;
    /* raw points into the cookie's data, so its fields are copied before this. Event types that
       are not translated come through here too, so their data is also freed. */
    XFreeEventData(w->display, cookie);
    return ok;
}

int xw_next(XWitness* w, XwEvent* ev, int timeout_ms, const sigset_t* sigmask) {
    /* A fixed end time keeps events that Translate rejects from extending the wait. With a timeout
       of 0, events already there are still returned, but there is no sleep. */
    const int64_t deadline = timeout_ms < 0 ? -1 : xw_now_usec() + (int64_t)timeout_ms * 1000;
    for (;;) {
        /* The queue has to be emptied before sleeping: Xlib may already have read events from the
           socket, and ppoll would not wake for those. XPending also flushes buffered requests. */
        while (XPending(w->display)) {
            XEvent xev;
            XNextEvent(w->display, &xev);
            if (Translate(w, &xev, ev)) return 1;
        }
        struct timespec wait, *wait_ptr = NULL;
        if (deadline >= 0) {
            const int64_t left = deadline - xw_now_usec();
            if (left <= 0) return 0;
            /* Splits microseconds into seconds and nanoseconds: 1500000 left gives 1 s and
               500000000 ns. */
            wait.tv_sec = left / 1000000;
            wait.tv_nsec = (left % 1000000) * 1000;
            wait_ptr = &wait;
        }
        struct pollfd fd = {ConnectionNumber(w->display), POLLIN, 0};
        /* ppoll swaps in the signal mask and starts waiting in one step, so a signal the caller
           keeps blocked can arrive only here and gives -1. After a timeout the loop checks the
           queue once more before it returns 0. */
        if (ppoll(&fd, 1, wait_ptr, sigmask) < 0 && errno == EINTR) return -1;
    }
}

KeySym xw_keysym(XWitness* w, int keycode) {
    return XkbKeycodeToKeysym(w->display, (KeyCode)keycode, 0, 0);
}

/* Whole numbers without decimals (all XTest can send), fractions with three; never "-0". */
static void FormatDelta(double v, char* buf, size_t size) {
    /* Adding 0.0 turns negative zero into plain zero, so it prints as "0". Otherwise -4.0 gives
       "-4" and 0.5 gives "0.500". */
    v += 0.0;
    snprintf(buf, size, v == floor(v) ? "%.0f" : "%.3f", v);
}

static int Format(XWitness* w, const XwEvent* ev, int with_code, char* buf, size_t size) {
    switch (ev->kind) {
        case XW_KEY_PRESS:
        case XW_KEY_RELEASE: {
            /* XKeysymToString returns null for a keysym without a name, and passing that to %s
               would be undefined. */
            const char* name = XKeysymToString(xw_keysym(w, ev->detail));
            const char* what = ev->kind == XW_KEY_PRESS ? "press" : "release";
            if (!with_code) return snprintf(buf, size, "key %s %s", what, name ? name : "NoSymbol");
            return snprintf(buf, size, "key %s %d %s", what, ev->detail, name ? name : "NoSymbol");
        }
        case XW_BUTTON_PRESS:
        case XW_BUTTON_RELEASE:
            return snprintf(buf, size, "button %s %d",
                            ev->kind == XW_BUTTON_PRESS ? "press" : "release", ev->detail);
        case XW_MOTION: {
            char dx[32], dy[32];
            FormatDelta(ev->dx, dx, sizeof dx);
            FormatDelta(ev->dy, dy, sizeof dy);
            return snprintf(buf, size, "motion %s %s", dx, dy);
        }
    }
    return snprintf(buf, size, "unknown");
}

int xw_format(XWitness* w, const XwEvent* ev, char* buf, size_t size) {
    return Format(w, ev, 1, buf, size);
}

int xw_describe(XWitness* w, const XwEvent* ev, char* buf, size_t size) {
    return Format(w, ev, 0, buf, size);
}

int xw_property_is(Display* display, Window window, Atom property, const char* title) {
    Atom type;
    int format;
    unsigned long length, after;
    unsigned char* data = NULL;
    /* The length limit counts 32-bit units, so up to 16384 bytes are fetched. If the window has
       vanished, this returns only when the caller's X error handler does; Xlib's default handler
       ends the process. */
    if (XGetWindowProperty(display, window, property, 0, 4096, False, AnyPropertyType, &type,
                           &format, &length, &after, &data) != Success) {
        return 0;
    }
    /* With format 8 the length counts bytes. An absent property comes back with format 0, so it
       does not match even an empty title. */
    const int same =
        data && format == 8 && length == strlen(title) && memcmp(data, title, length) == 0;
    if (data) XFree(data);
    return same;
}

int xw_window_of_process(Display* display, Window window, long pid) {
    const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    int found = 0;
    if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        /* Xlib hands format 32 items over as an array of long, even where long has 64 bits, hence
           the cast. */
        found = type == XA_CARDINAL && format == 32 && count == 1 && *(long*)data == pid;
    }
    if (data) XFree(data);
    return found;
}
