/* A scripted stand-in for PortMidi and PortTime. Tests link it in place of the system library;
 * built as a shared library it is preloaded in front of the system library, so the real program
 * runs with fake devices. It still builds for Windows (as portmidi.dll, in place of the real
 * one), but the Windows tests no longer use it: they run the real portmidi.dll over a fake
 * winmm.dll (tests/fake_winmm), which the Windows parts below were first written for.
 *
 * Preloaded, it is driven by the environment:
 *   FAKE_PORTMIDI_DEVICES  devices, separated by ';', each "kind:name:interface" where kind is
 *                          "in", "out", or "in-fail" (an input whose open fails)
 *   FAKE_PORTMIDI_FIFO     a named pipe read for commands, one per line (DEV: a device number
 *                          as PortMidi lists it now, or the name of an input):
 *                            short DEV STATUS DATA1 DATA2   (hex bytes)
 *                            sysex DEV F0 .. F7            (hex bytes, packed 4 to an event)
 *                            notes DEV COUNT [NOTE [VEL [VEL2]]]
 *                                (COUNT Note Ons 0x90 NOTE VEL at once, velocities alternating
 *                                 VEL, VEL2 when VEL2 is given; NOTE 4D and VEL 64 by default)
 *                            paced DEV COUNT INTERVAL_US [NOTE [VEL [VEL2]]]
 *                                (the same, one note every INTERVAL_US microseconds; no other
 *                                 command is read until the last one is fed)
 *                            fail DEV                      (the open stream starts failing)
 *                            plug KIND:NAME:INTERFACE      (a device arrives; PortMidi lists it
 *                                                           from its next Pm_Initialize on)
 *                            unplug NAME                   (the device leaves: its open stream
 *                                                           fails, and the next Pm_Initialize
 *                                                           no longer lists it)
 *   FAKE_PORTMIDI_COMMANDS a file followed for the same commands as they are appended to it, as
 *                          `tail -f` does: for Windows under Wine, where a test cannot share a
 *                          named pipe with the program
 *   FAKE_PORTMIDI_LOG      a file that gets one line per call that matters, with a monotonic
 *                          time in microseconds: "<us> Pm_OpenInput 1 50" and the like, and
 *                          "<us> readable DEV STATUS FED_US" when a message fed at FED_US becomes
 *                          readable.
 *   FAKE_PORTMIDI_POLL_LOG a file that gets, per 100 polls of a thread, "TID PRIORITY POLLS
 *                          SPAN_US": the polling thread's id, its priority as it sees it (nice
 *                          value on Linux, GetThreadPriority on Windows), and the time the polls
 *                          took from the first to the last.
 */
#ifndef FAKE_PORTMIDI_H
#define FAKE_PORTMIDI_H

#ifdef __cplusplus
extern "C" {
#endif

enum { FAKE_PM_INPUT = 1, FAKE_PM_OUTPUT = 2, FAKE_PM_OPEN_FAILS = 4 };

/* Forgets every device, message and logged call. */
void fake_pm_reset(void);
/* Adds a device and returns its number. */
int fake_pm_add_device(const char* name, const char* interf, int flags);
/* Queues one short message for device `dev` (dropped unless the device is open, like hardware
 * talking to nobody). */
void fake_pm_send_short(int dev, unsigned status, unsigned data1, unsigned data2);
/* Queues system-exclusive bytes, packed four to an event as PortMidi delivers them. */
void fake_pm_send_sysex(int dev, const unsigned char* bytes, int length);
/* From now on the open stream of `dev` reports a host error from Pm_Poll and Pm_Read. */
void fake_pm_fail(int dev);
/* A device arrives; PortMidi lists it from its next Pm_Initialize on. */
void fake_pm_plug(const char* name, const char* interf, int flags);
/* The device named `name` leaves: its open stream fails from now on, and the next Pm_Initialize
 * no longer lists it. */
void fake_pm_unplug(const char* name);
/* 1 while `dev` has an open stream. */
int fake_pm_is_open(int dev);
/* Messages queued for `dev` and not yet read. */
int fake_pm_pending(int dev);
/* Pm_Poll calls on `dev`'s streams so far, and Pm_Read calls that found nothing or failed. */
long fake_pm_poll_count(int dev);
/* The calls so far, one per line, without times: "Pt_Start 1", "Pm_Initialize",
 * "Pm_OpenInput 1 50", "Pm_SetFilter 1 0x4100", "Pm_Close 1", "Pt_Stop", "Pm_Terminate". The
 * text stays valid until the next call into the fake. */
const char* fake_pm_calls(void);

#ifdef __cplusplus
}
#endif

#endif
