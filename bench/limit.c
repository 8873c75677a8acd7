/* The limit: the least a program can do on a keytar's event, to measure corvelle against. One
 * thread, no toolkit, no PortMidi: a sequencer client of its own, subscribed to the first input of
 * a sound card (the keytar), blocked in poll() on the client's descriptor until the kernel has an
 * event for it, then reading until nothing waits. For each Note On 0x90 0x4D (Green by default)
 * it injects through XTest exactly what corvelle injects: key v and left button 1, pressed for a
 * velocity above 0 and released for 0, flushed to the server once everything waiting is handled.
 * Anything else is read and dropped.
 *
 *   limit
 *
 * Prints "ready USEC" (CLOCK_MONOTONIC microseconds) on stdout once its loop is about to start.
 * It ends on SIGTERM or SIGINT. */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <errno.h>
#include <poll.h>

#include "reference.h"

/* The first port of a card's client that others may read from; 0 when found. */
static int FindKeytar(snd_seq_t* seq, int* client, int* port) {
    snd_seq_client_info_t* cinfo;
    snd_seq_port_info_t* pinfo;
    snd_seq_client_info_alloca(&cinfo);
    snd_seq_port_info_alloca(&pinfo);
    snd_seq_client_info_set_client(cinfo, -1);
    while (snd_seq_query_next_client(seq, cinfo) == 0) {
        if (snd_seq_client_info_get_card(cinfo) < 0) continue;
        snd_seq_port_info_set_client(pinfo, snd_seq_client_info_get_client(cinfo));
        snd_seq_port_info_set_port(pinfo, -1);
        while (snd_seq_query_next_port(seq, pinfo) == 0) {
            const unsigned caps = snd_seq_port_info_get_capability(pinfo);
            if ((caps & SND_SEQ_PORT_CAP_READ) && (caps & SND_SEQ_PORT_CAP_SUBS_READ)) {
                *client = snd_seq_port_info_get_client(pinfo);
                *port = snd_seq_port_info_get_port(pinfo);
                return 0;
            }
        }
    }
    return -1;
}

int main(void) {
    StopOnSignals();

    snd_seq_t* seq = NULL;
    int client = -1, port = -1;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
        fprintf(stderr, "limit: no sequencer\n");
        return 1;
    }
    snd_seq_set_client_name(seq, "limit");
    const int own = snd_seq_create_simple_port(
        seq, "limit", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (own < 0 || FindKeytar(seq, &client, &port) < 0 ||
        snd_seq_connect_from(seq, own, client, port) < 0) {
        fprintf(stderr, "limit: no MIDI input could be opened\n");
        return 1;
    }
    struct pollfd descriptor;
    if (snd_seq_poll_descriptors(seq, &descriptor, 1, POLLIN) != 1) {
        fprintf(stderr, "limit: no descriptor to wait on\n");
        return 1;
    }

    Display* display = OpenXTest("limit");
    if (!display) return 1;
    SayReady();

    while (!g_stop) {
        if (poll(&descriptor, 1, -1) < 0) continue; /* a signal: g_stop tells */
        int injected = 0;
        snd_seq_event_t* event;
        int result;
        /* Everything waiting, until a read finds nothing (-EAGAIN); -ENOSPC (the FIFO overflowed)
         * is read past as well. */
        while ((result = snd_seq_event_input(seq, &event)) >= 0 || result == -ENOSPC) {
            if (result < 0) continue;
            if (event->type != SND_SEQ_EVENT_NOTEON || event->data.note.channel != 0 ||
                event->data.note.note != 0x4D) {
                continue;
            }
            const Bool press = event->data.note.velocity != 0;
            InjectGreen(display, press);
            injected = 1;
        }
        if (injected) XFlush(display);
    }

    snd_seq_close(seq);
    XCloseDisplay(display);
    return 0;
}
