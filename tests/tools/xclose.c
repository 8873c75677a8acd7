/* xclose: asks a top-level window to close, as a window manager's close box does.
 *
 *   xclose [-t SECONDS] [-d DISPLAY] [-p PID] TITLE
 *
 * Looks among the viewable top-level windows (children of the root, and their children in case a
 * window manager has framed them) for those whose _NET_WM_NAME or WM_NAME is exactly TITLE and that
 * take WM_DELETE_WINDOW, and sends each a WM_PROTOCOLS / WM_DELETE_WINDOW ClientMessage. With -p,
 * only windows whose _NET_WM_PID is PID count (two programs may show windows of one title). Looks
 * every 50 ms for up to SECONDS (default 0: look once). Exit 0 when sent, 1 when no such window
 * was found in time, 2 on bad arguments or no display. */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "xwitness_lib.h"

static Atom g_wm_protocols, g_wm_delete_window, g_net_wm_name;
static long g_pid = -1; /* -p: the only process whose windows count; -1 for any */

static int OfProcess(Display* display, Window window) {
    return g_pid < 0 || xw_window_of_process(display, window, g_pid);
}

static int TakesDelete(Display* display, Window window) {
    Atom* protocols = NULL;
    int count = 0, found = 0;
    if (XGetWMProtocols(display, window, &protocols, &count)) {
        for (int i = 0; i < count; ++i) found |= protocols[i] == g_wm_delete_window;
        XFree(protocols);
    }
    return found;
}

static int SendDelete(Display* display, Window window) {
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = g_wm_protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)g_wm_delete_window;
    ev.xclient.data.l[1] = CurrentTime;
    return XSendEvent(display, window, False, NoEventMask, &ev) != 0;
}

/* Sends to every matching window among `parent`'s children, down `depth` more levels. */
static int CloseUnder(Display* display, Window parent, const char* title, int depth) {
    Window root, up, *children = NULL;
    unsigned int count = 0;
    int sent = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        if ((xw_property_is(display, children[i], g_net_wm_name, title) ||
             xw_property_is(display, children[i], XA_WM_NAME, title)) &&
            TakesDelete(display, children[i]) && OfProcess(display, children[i])) {
            sent += SendDelete(display, children[i]);
        } else if (depth > 0) {
            sent += CloseUnder(display, children[i], title, depth - 1);
        }
    }
    if (children) XFree(children);
    return sent;
}

/* Windows may vanish while being looked at; that is no error here. */
static int IgnoreErrors(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;
}

int main(int argc, char** argv) {
    double seconds = 0;
    const char* display_name = NULL;
    int opt;
    while ((opt = getopt(argc, argv, "t:d:p:")) != -1) {
        if (opt == 't') {
            seconds = strtod(optarg, NULL);
        } else if (opt == 'p') {
            g_pid = strtol(optarg, NULL, 10);
        } else if (opt == 'd') {
            display_name = optarg;
        } else {
            optind = argc + 1;
            break;
        }
    }
    if (optind != argc - 1) {
        fprintf(stderr, "usage: %s [-t SECONDS] [-d DISPLAY] [-p PID] TITLE\n", argv[0]);
        return 2;
    }
    const char* title = argv[optind];

    Display* display = XOpenDisplay(display_name);
    if (!display) {
        fprintf(stderr, "xclose: cannot open display \"%s\"\n", XDisplayName(display_name));
        return 2;
    }
    XSetErrorHandler(IgnoreErrors);
    g_wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    g_wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    g_net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);

    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (CloseUnder(display, DefaultRootWindow(display), title, 1) > 0) {
            XSync(display, False);
            XCloseDisplay(display);
            return 0;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 >= seconds) break;
        usleep(50000);
    }
    fprintf(stderr, "xclose: no window titled \"%s\"\n", title);
    XCloseDisplay(display);
    return 1;
}
