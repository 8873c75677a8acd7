/* xprobe: small timing and pointer helpers for bench/run.sh.
 *
 *   xprobe now                      prints CLOCK_MONOTONIC in microseconds
 *   xprobe stamp FILE CMD [ARG..]   writes CLOCK_MONOTONIC microseconds to FILE, then becomes CMD
 *                                   (same process, so the caller's $! is CMD's pid)
 *   xprobe warp                     moves the pointer to the bottom-right corner of the screen
 *   xprobe mapped TITLE [SECONDS]   prints "ready" once it watches the root window, then the
 *                                   CLOCK_MONOTONIC microseconds at which a top-level window whose
 *                                   _NET_WM_NAME or WM_NAME is TITLE got mapped; exit 1 if none
 *                                   within SECONDS (default 30)
 *
 * All times are comparable with xwitness and with the fake PortMidi's log. */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "xwitness_lib.h"

static long long NowMicros(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

/* Windows may vanish while being looked at. */
static int IgnoreErrors(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;
}

static int Mapped(const char* title, double seconds) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "xprobe: cannot open display\n");
        return 2;
    }
    XSetErrorHandler(IgnoreErrors);
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);

    const long long deadline = NowMicros() + (long long)(seconds * 1e6);
    for (;;) {
        while (XPending(display)) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type != MapNotify || ev.xmap.event != root) continue;
            const long long at = NowMicros();
            if (xw_property_is(display, ev.xmap.window, net_wm_name, title) ||
                xw_property_is(display, ev.xmap.window, XA_WM_NAME, title)) {
                printf("%lld\n", at);
                XCloseDisplay(display);
                return 0;
            }
        }
        const long long left = deadline - NowMicros();
        if (left <= 0) break;
        struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, (int)(left / 1000) + 1);
    }
    fprintf(stderr, "xprobe: no window \"%s\" was mapped\n", title);
    XCloseDisplay(display);
    return 1;
}

static int Warp(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "xprobe: cannot open display\n");
        return 2;
    }
    const int screen = DefaultScreen(display);
    XWarpPointer(display, None, RootWindow(display, screen), 0, 0, 0, 0,
                 DisplayWidth(display, screen) - 1, DisplayHeight(display, screen) - 1);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "now") == 0) {
        printf("%lld\n", NowMicros());
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "stamp") == 0) {
        FILE* out = fopen(argv[2], "w");
        if (!out) {
            perror(argv[2]);
            return 2;
        }
        fprintf(out, "%lld\n", NowMicros());
        fclose(out);
        execvp(argv[3], argv + 3);
        perror(argv[3]);
        return 127;
    }
    if (argc == 2 && strcmp(argv[1], "warp") == 0) return Warp();
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "mapped") == 0) {
        return Mapped(argv[2], argc == 4 ? strtod(argv[3], NULL) : 30.0);
    }
    fprintf(stderr, "usage: %s now | stamp FILE CMD [ARG..] | warp | mapped TITLE [SECONDS]\n",
            argv[0]);
    return 2;
}
