/* xwitness: prints the key, button and motion input the X server reports, one line per event.
 *
 *   xwitness [-n COUNT] [-d DISPLAY]
 *
 * Output (stdout, flushed after every line):
 *   ready                              once the server has the selection; nothing before it is seen
 *   USEC key press KEYCODE KEYSYM      e.g. "812345678 key press 55 v"
 *   USEC key release KEYCODE KEYSYM    KEYSYM is the unshifted one, e.g. "Shift_L", "Escape"
 *   USEC button press N                N = 1 left, 2 middle, 3 right
 *   USEC button release N
 *   USEC motion DX DY                  raw relative deltas as sent, e.g. "motion -4 0"
 * USEC is CLOCK_MONOTONIC in microseconds when the event was read, comparable with the clock of any
 * other process on the machine.
 *
 * It ends on SIGTERM or SIGINT (exit 0), after COUNT events with -n (exit 0), or when the X
 * connection is lost (exit 1). Standard input is not read, so it runs under a harness whose stdin
 * is /dev/null. Every injected event is printed once; see xwitness_lib.h for why. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "xwitness_lib.h"

static volatile sig_atomic_t g_stop = 0;

static void OnSignal(int sig) {
    (void)sig;
    g_stop = 1;
}

int main(int argc, char** argv) {
    long count = -1;
    const char* display_name = NULL;
    int opt;
    while ((opt = getopt(argc, argv, "n:d:")) != -1) {
        if (opt == 'n') {
            count = strtol(optarg, NULL, 10);
        } else if (opt == 'd') {
            display_name = optarg;
        } else {
            fprintf(stderr, "usage: %s [-n COUNT] [-d DISPLAY]\n", argv[0]);
            return 2;
        }
    }

    /* The signals are let through only while waiting for the server, so none is missed between
     * the check of g_stop and the wait. */
    sigset_t stop_signals, wait_mask;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, &wait_mask);
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGINT);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);

    XWitness* w = xw_open(display_name);
    if (!w) return 1;
    printf("ready\n");
    fflush(stdout);

    for (long seen = 0; !g_stop && (count < 0 || seen < count);) {
        XwEvent ev;
        if (xw_next(w, &ev, -1, &wait_mask) != 1) continue;
        char line[128];
        xw_format(w, &ev, line, sizeof line);
        printf("%lld %s\n", (long long)ev.usec, line);
        fflush(stdout);
        ++seen;
    }
    xw_close(w);
    return 0;
}
