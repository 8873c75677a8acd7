/* A fake ALSA sequencer: the libasound sequencer calls that Debian's libportmidi (and the program,
 * on a handle of its own) makes, over a modelled kernel sequencer with fake devices. It sits below
 * the real PortMidi: preloaded (LD_PRELOAD) in front of the real program, or linked into a test
 * binary before libportmidi so that its symbols win.
 *
 * What it models, as the kernel's sequencer and alsa-lib 1.2.8 do (see fake_alsa.cpp for where
 * each rule comes from):
 *   - clients and ports: system client 0 (Timer 0:0, Announce 0:1); the kernel's "Midi Through"
 *     client 14 with its port "Midi Through Port-0" (read and write, no card; PortMidi lists it
 *     as devices 0 and 1); each device a kernel client of its own, numbered as a card's first
 *     client (16 + 4 * card, cards from 1, each plug the lowest free card, so a device plugged
 *     back gets its old client number when its card is still free); user clients (each
 *     snd_seq_open) from 128 up, the lowest free number;
 *   - a device that leaves takes its client, ports and subscriptions with it: the reader gets no
 *     error, its events just stop; announce events (CLIENT_START/EXIT, PORT_START/EXIT) go to the
 *     subscribers of 0:1;
 *   - events as the kernel delivers them to a subscriber: note on/off, poly pressure, control,
 *     program change, channel pressure, pitch bend (data.control.value -8192..8191), song
 *     position/select, system real-time, SysEx in SND_SEQ_EVENT_SYSEX pieces of at most 256
 *     bytes; stamped in ticks of the subscription's queue when the subscriber asked for it;
 *   - each client's input FIFO holds 200 cells (a SysEx piece takes 1 + its bytes / 28): once it
 *     overflows, the next read returns -ENOSPC and what was waiting is dropped; alsa-lib's input
 *     buffer takes up to 500 cells per read;
 *   - a handle opened blocking blocks in snd_seq_event_input while nothing waits;
 *     snd_seq_event_input_pending(seq, 1) reads what waits without blocking;
 *   - an "in-busy" device: its port refuses a subscription with -EBUSY.
 *
 * Threads: on each handle it is a fault (a VIOLATION in the log, counted) when two threads are
 * inside calls on that handle at once, or when, between a successful subscription to a device
 * made through the handle and its disconnect (or the handle's close), the reading calls
 * (snd_seq_event_input, snd_seq_event_input_pending) come from more than one thread.
 *
 * Preloaded, it is driven by the environment, read at the first snd_seq_open:
 *   FAKE_ALSA_DEVICES   devices at start, separated by ';', each "KIND:NAME" (a third field, as in
 *                       "in:Keytar:ALSA", is ignored); KIND is "in" (a device that sends to us),
 *                       "out" (one we could send to) or "in-busy" (sends, but every subscription
 *                       to it is refused with -EBUSY)
 *   FAKE_ALSA_MIDI_THROUGH  "0": no Midi Through client (as with the kernel module kept out)
 *   FAKE_ALSA_FIFO      a named pipe read for commands, one per line
 *   FAKE_ALSA_COMMANDS  a file followed for the same commands as they are appended, as `tail -f`
 *   FAKE_ALSA_LOG       a file that gets one line per thing that matters, with a monotonic time
 *                       in microseconds first: see fake_alsa.cpp's Log* functions. Lines:
 *                         open CLIENT blocking|nonblocking      close CLIENT
 *                         subscribe NAME S:P D:P                refused NAME S:P D:P ERR
 *                         unsubscribe NAME S:P D:P ERR          (NAME: the sending port's name)
 *                         plug NAME CLIENT                      unplug NAME CLIENT
 *                         readable NAME STATUS FED_US            (an event handed to the reader
 *                                                                 by snd_seq_event_input)
 *                         enospc CLIENT                         (a read returned -ENOSPC)
 *                         VIOLATION ...
 *   FAKE_ALSA_POLL_LOG  per 100 calls of snd_seq_event_input_pending(seq, 1) by a thread, "TID
 *                       PRIORITY POLLS SPAN_US": the thread's id, its nice value, and the time
 *                       from the first of those calls to the last.
 *
 * Commands (DEV is a device's name, or a number: the PortMidi device number a Pm_Initialize made
 * now would give it, counting the ports of every client but 0 in order, for each port its output
 * before its input; with devices plugged or unplugged since PortMidi started, use names):
 *   short DEV STATUS DATA1 DATA2          one channel or system message (hex bytes)
 *   settle                                until the program has read all that was fed and then
 *                                         found nothing more (5 s at most): what is fed next
 *                                         comes in a read of its own
 *   shorts DEV COUNT STATUS DATA1 DATA2   COUNT copies of one such message at once, as one write
 *                                         of them to a card's cable delivers them
 *   sysex DEV F0 .. F7                    SysEx bytes (hex), delivered in pieces of 256 bytes
 *   notes DEV COUNT [NOTE [VEL [VEL2]]]   COUNT Note Ons on channel 1 at once (NOTE 4D, VEL 64
 *                                         by default; velocities alternate VEL, VEL2)
 *   paced DEV COUNT INTERVAL_US [NOTE [VEL [VEL2]]]
 *                                         the same, one every INTERVAL_US; no other command is
 *                                         read until the last is fed
 *   burst DEV COUNT                       COUNT pitch bends on channel 1 at once
 *   enospc DEV                            the FIFOs of DEV's subscribers overflow once: the next
 *                                         read returns -ENOSPC, what waited is lost
 *   plug KIND:NAME                        a device arrives (the lowest free card's client)
 *   sequencer absent|present              /dev/snd/seq missing (every snd_seq_open fails with
 *                                         -ENOENT, after telling the error handler) or back
 *   unplug NAME                           the device leaves with its client
 */
#ifndef FAKE_ALSA_H
#define FAKE_ALSA_H

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets every device, handle, log line and violation; adds the system client again. Only while
 * no handle is open. */
void fake_alsa_reset(void);
/* Runs one command line, as the pipe would. */
void fake_alsa_command(const char* line);
/* The client number of the device named `name`, or -1 when it is not plugged in. */
int fake_alsa_client_of(const char* name);
/* Events the readers of devices have not yet taken, waiting in their FIFOs or in alsa-lib's
 * buffer of their handle, plus one for each reader whose FIFO overflowed since its last read. */
int fake_alsa_unread(void);
/* Faults seen so far (see above). */
int fake_alsa_violations(void);
/* The log so far, without times, one line per entry; valid until the next call into the fake. */
const char* fake_alsa_log(void);

#ifdef __cplusplus
}
#endif

#endif
