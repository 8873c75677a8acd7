/* A scripted stand-in for Windows' winmm.dll, put beside corvelle.exe and loaded in place of the
 * system's under Wine (WINEDLLOVERRIDES "winmm=n"): the real portmidi.dll the zip ships, and the
 * program itself, call it as they call WinMM. It serves the MIDI input and output calls PortMidi
 * makes (pm_win/pmwinmm.c), the timer calls of PortTime (porttime/ptwinmm.c) and the device list
 * the program reads itself (midiInGetNumDevs, midiInGetDevCapsA/W), all from one list, and faults
 * as WinMM does:
 *   - MIM_OPEN and MIM_CLOSE reach the callback from inside midiInOpen and midiInClose, on the
 *     caller's thread; MIM_DATA and MIM_LONGDATA from a thread of the fake's own, with the
 *     DWORD_PTR instance the caller gave (a callback that keeps only 32 bits of it crashes when
 *     the memory is above 4 GB, see FAKE_WINMM_HIGH_MEMORY);
 *   - system-exclusive bytes arrive only through the buffers added with midiInAddBuffer (prepared
 *     first), each handed back by MIM_LONGDATA; with no buffer queued they are lost; midiInReset
 *     hands back every queued buffer with no bytes, and midiInClose refuses while any is queued;
 *   - a device unplugged leaves the list at once (the devices after it move down one index); its
 *     open handle gets nothing more, and no MIM_ERROR or MIM_CLOSE either: PortMidi would ignore
 *     them anyway. A device plugged in is listed at the end. Either way every top-level window of
 *     the desktop is then sent WM_DEVICECHANGE with DBT_DEVNODES_CHANGED, as Windows broadcasts
 *     it, without waiting for the answer; nothing else tells a program;
 *   - calls on an unplugged device's open handle answer as before, or, with
 *     FAKE_WINMM_GONE_CALLS_MS, each only after that long, failing with MMSYSERR_NODRIVER (a close
 *     that fails closes nothing): as reported of Windows MIDI Services for disconnected devices;
 *   - an input held by another program ("busy") is listed, and midiInOpen answers
 *     MMSYSERR_ALLOCATED, as it does for an input this process has open already;
 *   - names are kept as Unicode and handed to the "A" functions in the process's ANSI code page
 *     (CP_ACP, which Wine takes from LANG), within the 32-byte field: a longer name fills all 32
 *     bytes with no NUL after them, as Wine's midiInGetDevCapsA gives it (the "W" functions get
 *     the first 32 characters, likewise without a NUL); the dwSupport field after it is zero;
 *   - with FAKE_WINMM_MIDI_SERVICE, the devices are listed as a WinMM program sees them on
 *     Windows 11 with Windows MIDI Services while the old driver still lists them too (its
 *     MidisrvTransferComplete registry value missing): the service's ports first, "Default App
 *     Loopback (A)" and "Default App Loopback (B)" (inputs and outputs, the loopback pair the MIDI
 *     Settings app makes at first run) and then every device under its WinMM-compatible name (the
 *     service's default naming), then every device again through the old driver, under the same
 *     name. What a device sends reaches whichever of its two listings is open.
 *
 * Driven by the environment, as tests/fake_portmidi is:
 *   FAKE_WINMM_DEVICES     the devices at start, separated by ';', each "KIND:NAME" (a third
 *                          ":..." field is ignored); KIND "in", "out" or "busy" (an input another
 *                          program holds); NAME in UTF-8. Inputs are numbered in their order from
 *                          0, as midiInOpen numbers them; outputs likewise.
 *   FAKE_WINMM_COMMANDS    a file followed for commands as they are appended to it (as `tail -f`),
 *                          one per line; DEV is an input's WinMM number at the time the command
 *                          is read:
 *                            short DEV STATUS DATA1 DATA2   (hex bytes: one MIM_DATA)
 *                            sysex DEV F0 .. F7            (hex bytes, through the added buffers)
 *                            notes DEV COUNT [NOTE [VEL [VEL2]]]
 *                                (COUNT Note Ons 0x90 NOTE VEL back to back, velocities
 *                                 alternating VEL, VEL2 when VEL2 is given; 4D 64 by default)
 *                            paced DEV COUNT INTERVAL_US [NOTE [VEL [VEL2]]]
 *                                (the same, one every INTERVAL_US microseconds; no other command
 *                                 is read until the last one is delivered)
 *                            burst DEV COUNT              (COUNT Control Changes B0 01 xx back to
 *                                                          back, faster than any reader)
 *                            plug KIND:NAME               (listed at the end from now on)
 *                            unplug NAME                  (leaves the list now; see above)
 *                            bounce NAME                  (unplugged and plugged back in 50 ms
 *                                                          later, at the same places: a loose
 *                                                          plug; its old handle stays gone)
 *                          Messages for an input that is not open and started are lost, as a
 *                          device talking to nobody.
 *   FAKE_WINMM_LOG         one line per call that matters, "<us> <call>", the time monotonic in
 *                          microseconds: "midiInOpen NAME RESULT INSTANCE" (RESULT the MMRESULT,
 *                          INSTANCE the instance data as given, in hex), "midiInStart NAME",
 *                          "midiInStop NAME", "midiInReset NAME", "midiInClose NAME RESULT",
 *                          "midiOutOpen NAME RESULT", "midiOutClose NAME", "timeBeginPeriod N",
 *                          "timeEndPeriod N", "timeSetEvent N", "timeKillEvent N", "plug NAME",
 *                          "unplug NAME", "devices changed" per WM_DEVICECHANGE broadcast,
 *                          "midiInGetNumDevs N" per count of the inputs asked for (a look at
 *                          the list),
 *                          "delivered NAME STATUS" per message handed to a callback
 *                          and "lost NAME STATUS" per message nobody took; and "Pm_Read N" for
 *                          each read of the program's that returned N > 0 messages.
 *   FAKE_WINMM_MIDI_SERVICE "1": Windows MIDI Services' listing, see above.
 *   FAKE_WINMM_GONE_CALLS_MS how long each call on an unplugged device's open handle hangs before
 *                          it fails with MMSYSERR_NODRIVER (logged "CALL NAME hangs" as it starts,
 *                          "CALL NAME 6" as it fails); unset or 0:
 *                          such calls answer at once, as before.
 *   FAKE_WINMM_NOTICE_LEAD_MS Windows' one broadcast per plug, unplug or plug back comes that
 *                          long before the list changes (and, for an unplug, before the open
 *                          handle goes deaf), as Windows may say devices changed before WinMM
 *                          lists a device plugged in; no other command is read meanwhile. Unset
 *                          or 0: the broadcast follows the change.
 *   FAKE_WINMM_POLL_LOG    per 100 calls of Pm_Poll or Pm_Read made by one thread of the program,
 *                          "TID PRIORITY CALLS SPAN_US": the thread's id, its GetThreadPriority
 *                          and the time from the first of those calls to the last.
 *   FAKE_WINMM_HIGH_MEMORY "1": portmidi.dll's malloc, calloc, realloc and free are served from
 *                          memory above 4 GB, each block at the start of its own 4 GB-aligned
 *                          region, as Windows x64 with high-entropy ASLR puts the heap: a pointer
 *                          cut to 32 bits then points into the first 64 KB, which is never
 *                          mapped, and the fault is certain rather than likely.
 * The program's calls to portmidi.dll's Pm_Poll and Pm_Read are watched for those two records
 * by replacing their entries in corvelle.exe's import table with wrappers that call the real
 * functions; portmidi.dll's calls to the C runtime's allocator likewise.
 */
#ifndef FAKE_WINMM_H
#define FAKE_WINMM_H
#endif
