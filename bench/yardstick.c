/* The yardstick: the least a MIDI-to-X bridge can do, to measure corvelle against. One thread,
 * no toolkit: every millisecond it polls PortMidi's input "Keytar" and, for each message waiting,
 * injects through XTest exactly what corvelle injects for Note On 0x90 0x4D (bound to Green by
 * default): key v and left button 1, pressed for a velocity above 0 and released for 0, flushed
 * to the server once everything waiting is handled, as corvelle does. Anything else is read and
 * dropped.
 *
 *   yardstick
 *
 * It opens the stream as corvelle does (queue of 1024, Active Sensing and Timing Clock filtered),
 * then prints "ready USEC" (CLOCK_MONOTONIC microseconds) on stdout once its loop is about to
 * start. It ends on SIGTERM or SIGINT. */
#define _GNU_SOURCE
#include <portmidi.h>
#include <porttime.h>

#include "reference.h"

int main(void) {
    StopOnSignals();

    Pt_Start(1, NULL, NULL);
    Pm_Initialize();
    int device = -1;
    for (int i = 0; i < Pm_CountDevices() && device < 0; ++i) {
        const PmDeviceInfo* info = Pm_GetDeviceInfo(i);
        if (info && info->input && strcmp(info->name, "Keytar") == 0) device = i;
    }
    PortMidiStream* stream = NULL;
    if (device < 0 || Pm_OpenInput(&stream, device, NULL, 1024, NULL, NULL) != pmNoError) {
        fprintf(stderr, "yardstick: no MIDI input could be opened\n");
        return 1;
    }
    Pm_SetFilter(stream, PM_FILT_ACTIVE | PM_FILT_CLOCK);

    Display* display = OpenXTest("yardstick");
    if (!display) return 1;
    SayReady();

    const struct timespec interval = {0, 1000000};
    while (!g_stop) {
        /* Everything waiting is handled now, one message per read, as corvelle does. */
        int injected = 0;
        while (Pm_Poll(stream) == pmGotData) {
            PmEvent event;
            if (Pm_Read(stream, &event, 1) != 1) break;
            const PmMessage message = event.message;
            if (Pm_MessageStatus(message) != 0x90 || Pm_MessageData1(message) != 0x4D) continue;
            const Bool press = Pm_MessageData2(message) != 0;
            InjectGreen(display, press);
            injected = 1;
        }
        if (injected) XFlush(display);
        nanosleep(&interval, NULL);
    }

    Pm_Close(stream);
    Pt_Stop();
    Pm_Terminate();
    XCloseDisplay(display);
    return 0;
}
