/* What the two programs corvelle is measured against (yardstick.c, limit.c) share: ending on
 * SIGTERM or SIGINT, the clock they print, their X display and the input they inject for Green. */
#ifndef BENCH_REFERENCE_H
#define BENCH_REFERENCE_H

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static volatile sig_atomic_t g_stop = 0;

static void OnSignal(int sig) {
    (void)sig;
    g_stop = 1;
}

/* SIGTERM and SIGINT set g_stop; a blocking call they cut short returns EINTR. */
static void StopOnSignals(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
}

static long long NowMicros(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

/* The display named by DISPLAY, with XTEST; NULL after saying why. */
static Display* OpenXTest(const char* who) {
    Display* display = XOpenDisplay(NULL);
    int event_base, error_base, major, minor;
    if (!display || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        fprintf(stderr, "%s: no X display with XTEST\n", who);
        return NULL;
    }
    return display;
}

/* What corvelle sends for Note On 0x4D (Green by default): key v and left button 1, pressed or
 * released; queued in Xlib until the caller flushes. */
static void InjectGreen(Display* display, Bool press) {
    static KeyCode v = 0;
    if (!v) v = XKeysymToKeycode(display, XK_v);
    XTestFakeKeyEvent(display, v, press, CurrentTime);
    XTestFakeButtonEvent(display, 1, press, CurrentTime);
}

/* "ready USEC" on stdout, once the loop is about to start. */
static void SayReady(void) {
    printf("ready %lld\n", NowMicros());
    fflush(stdout);
}

#endif
