#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_messages into messages/: one control byte, then 32-bit
little-endian event words (see fuzz_messages.cpp for the control byte)."""
import os
import struct


def control(unfiltered=False, reopen=False, batch=1):
    return bytes([(batch - 1) << 2 | reopen << 1 | unfiltered])


def words(*packed):
    """Each event as its bytes in order, first byte lowest; missing bytes are 0."""
    out = b""
    for event in packed:
        out += struct.pack("<I", sum(b << (8 * i) for i, b in enumerate(event)))
    return out


SEEDS = {
    # Green pressed and released, a note off (ignored), Star Power, an unbound note.
    "note_on_off": control() + words((0x90, 0x4D, 0x64), (0x90, 0x4D, 0x00), (0x80, 0x4F, 0x40),
                                     (0x90, 0x35, 0x7F), (0x90, 0x35, 0x00), (0x90, 0x20, 0x40)),
    # Full down, centre, full up, half up.
    "bends": control() + words((0xE0, 0x00, 0x00), (0xE0, 0x00, 0x40), (0xE0, 0x7F, 0x7F),
                               (0xE0, 0x00, 0x60)),
    # A sysex over three words whose pieces hold 0x90 and 0xE0 past their first byte, then a note.
    "sysex_words": control(batch=2) + words((0xF0, 0x43, 0x90, 0x4D), (0x00, 0xE0, 0x7E, 0x00),
                                            (0x05, 0xF7), (0x90, 0x4F, 0x64)),
    # Real-time bytes between the pieces of a sysex, with the filter off.
    "sysex_realtime": control(unfiltered=True) + words(
        (0xF0, 0x7E, 0x7F, 0x09), (0xF8,), (0x01, 0x90, 0x4D, 0x40), (0xFE,), (0xF7,),
        (0x90, 0x51, 0x64)),
    # A status cuts a sysex short; the data word after it is no piece of it.
    "sysex_cut": control() + words((0xF0, 0x01, 0x02, 0x03), (0x90, 0x53, 0x64), (0x04, 0x05, 0xF7),
                                   (0xE0, 0x00, 0x20)),
    # Channel 2 notes and bends do nothing; channel 1 between them does.
    "channel_two": control() + words((0x91, 0x4D, 0x64), (0xE1, 0x00, 0x60), (0x90, 0x4D, 0x64),
                                     (0x91, 0x4D, 0x00), (0x90, 0x4D, 0x00)),
    # More events in one batch than the stream's queue of 50 holds.
    "queue_overflow": control(batch=64) + words(*[(0x90, 0x54, 0x64 if i % 2 else 0)
                                                  for i in range(60)]),
    # A sysex split over two drains, the device opened again between them.
    "reopen_mid_sysex": control(reopen=True, batch=2) + words(
        (0xF0, 0x43, 0x10, 0x4C), (0x00, 0x00, 0x7E, 0x00), (0x01, 0x02, 0xF7), (0x90, 0x36, 0x64)),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "messages")
os.makedirs(here, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
