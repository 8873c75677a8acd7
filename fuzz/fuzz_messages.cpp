// Any stream of PortMidi events, system-exclusive pieces and real-time bytes included, read
// through the MIDI kit from the fake PortMidi and turned into input the way the window does it.
//
// The input: one control byte, then the events as 32-bit little-endian words (a trailing partial
// word is dropped). The control byte:
//   bit 0      the filter is left off (the keytar sets it: only Note On, Note Off and Pitch Bend
//              on channel 1 reach the reader)
//   bit 1      the device is closed and opened again after each batch, as choosing it again does
//   bits 2..7  batch size - 1: that many words are fed before each drain, so
//              a sysex can straddle two drains
//
// The drain below mirrors the keytar's reading thread (play/keytar.cpp) step by step, on this
// thread and without the texts it hands the window. Beside it, an independent model of the words decides which
// messages the kit must hand out and which input they must give: only a word whose first byte is
// exactly 0x90 or 0xE0 and that is no piece of a system-exclusive message acts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/buttons.h"
#include "core/interpret.h"
#include "fake_portmidi.h"
#include "fuzz_support.h"
#include "midi/midi_ports.h"
#include "midi/wxMidi.h"
#include "output/input.h"

// The fake PortMidi has no system below it to lose anything.
bool TakeMidiInputLoss() { return false; }

namespace {

// --- what reached the input sink -------------------------------------------------------------

std::vector<INPUT> g_records;

UINT WINAPI Record(UINT count, LPINPUT inputs, int size) {
    FUZZ_CHECK(count == 1, "records are sent one at a time, not " + std::to_string(count));
    FUZZ_CHECK(size == static_cast<int>(sizeof(INPUT)), "record size " + std::to_string(size));
    g_records.push_back(inputs[0]);
    return count;
}

std::string Describe(const INPUT& r) {
    char text[64];
    if (r.type == INPUT_KEYBOARD) {
        std::snprintf(text, sizeof text, "key %X flags %X", unsigned{r.ki.wVk},
                      unsigned{r.ki.dwFlags});
    } else if (r.type == INPUT_MOUSE) {
        std::snprintf(text, sizeof text, "mouse flags %X dx %d dy %d", unsigned{r.mi.dwFlags},
                      int{r.mi.dx}, int{r.mi.dy});
    } else {
        std::snprintf(text, sizeof text, "type %u", unsigned{r.type});
    }
    return text;
}

std::string Describe(const std::vector<INPUT>& records) {
    std::string text;
    for (const INPUT& r : records) text += Describe(r) + "; ";
    return text;
}

// --- the model ------------------------------------------------------------------------------

struct Expected {
    bool sysex;
    uint32_t word;               // a short message's word
    std::vector<uint8_t> bytes;  // a sysex piece's bytes
};

// The input a button's press or release must give, from the key table alone.
INPUT ButtonRecord(GameButton button, bool press) {
    INPUT r{};
    const uint8_t code = kButtonKeys[button];
    if (code == 0x01 || code == 0x02 || code == 0x04) {
        r.type = INPUT_MOUSE;
        const DWORD down = code == 0x01   ? MOUSEEVENTF_LEFTDOWN
                           : code == 0x02 ? MOUSEEVENTF_RIGHTDOWN
                                          : MOUSEEVENTF_MIDDLEDOWN;
        r.mi.dwFlags = press ? down : down << 1;  // each UP flag is its DOWN flag doubled
    } else {
        r.type = INPUT_KEYBOARD;
        r.ki.wVk = code;
        r.ki.dwFlags = press ? 0 : KEYEVENTF_KEYUP;
    }
    return r;
}

// One session of the device, from open to close: which messages the words make, and the input
// the acting ones give.
class Model {
public:
    Model(bool filtered, const CodeMap& map) : m_filtered(filtered), m_map(map) {}

    void Feed(uint32_t word) {
        const uint8_t first = word & 0xFF;
        if (m_filtered && Filtered(word)) return;  // never reaches the reader
        // A sysex starts with 0xF0; until the word holding 0xF7 every word starting with a data
        // byte or 0xF7 is a piece of it. Real-time bytes may come between the pieces; any other
        // status ends it early.
        if (first == 0xF0 || (m_inSysEx && (first < 0x80 || first == 0xF7))) {
            Expected piece{true, 0, {}};
            m_inSysEx = true;
            for (int i = 0; i < 4; ++i) {
                const uint8_t byte = (word >> (8 * i)) & 0xFF;
                piece.bytes.push_back(byte);
                if (byte == 0xF7) {
                    m_inSysEx = false;
                    break;
                }
            }
            messages.push_back(std::move(piece));
            return;
        }
        if (first < 0xF8) m_inSysEx = false;
        messages.push_back(Expected{false, word, {}});
        if (first == 0x90) {
            const uint8_t note = (word >> 8) & 0xFF;
            const uint8_t velocity = (word >> 16) & 0xFF;
            const auto bound = m_map.find(note);
            if (bound == m_map.end()) return;
            const bool press = velocity != 0;
            records.push_back(ButtonRecord(bound->second, press));
            if (bound->second <= Orange) records.push_back(ButtonRecord(StrumDown, press));
        } else if (first == 0xE0) {
            // |msb - 64| / 64 of 300 units, truncated.
            const int msb = (word >> 16) & 0xFF;
            INPUT r{};
            r.type = INPUT_MOUSE;
            r.mi.dwFlags = MOUSEEVENTF_MOVE;
            r.mi.dx = std::abs(msb - 64) * 300 / 64;
            records.push_back(r);
        }
    }

    std::vector<Expected> messages;
    std::vector<INPUT> records;

private:
    // PortMidi's filter as the keytar sets it: SysEx and every system message but the undefined
    // F4, F5 and a stray F7; aftertouch, control and program changes; other channels than 1.
    bool Filtered(uint32_t word) {
        const uint8_t first = word & 0xFF;
        bool ends = false;
        for (int i = 0; i < 4; ++i) ends = ends || ((word >> (8 * i)) & 0xFF) == 0xF7;
        if (first == 0xF0 || (m_filteredSysEx && first < 0x80)) {
            m_filteredSysEx = !ends;
            return true;
        }
        if (first >= 0x80 && first < 0xF8) m_filteredSysEx = false;
        if (first >= 0xF0) return first != 0xF4 && first != 0xF5 && first != 0xF7;
        const uint8_t kind = first >> 4;
        if (kind == 0xA || kind == 0xB || kind == 0xC || kind == 0xD) return true;
        return (first & 0x0F) != 0;
    }

    const bool m_filtered;
    const CodeMap& m_map;
    bool m_inSysEx = false;
    bool m_filteredSysEx = false;
};

bool SameRecord(const INPUT& a, const INPUT& b) {
    if (a.type != b.type) return false;
    if (a.type == INPUT_KEYBOARD) return a.ki.wVk == b.ki.wVk && a.ki.dwFlags == b.ki.dwFlags;
    return a.mi.dwFlags == b.mi.dwFlags && a.mi.dx == b.mi.dx && a.mi.dy == b.mi.dy;
}

void CheckMessage(const wxMidiMessage& message, const Expected& expected, size_t index) {
    const std::string where = "message " + std::to_string(index);
    if (expected.sysex) {
        FUZZ_CHECK(message.Kind() == wxMIDI_SYSEX_MSG, where + " should be a sysex piece");
        const auto& sysex = static_cast<const wxMidiSysExMessage&>(message);
        FUZZ_CHECK(sysex.Status() == 0xF0, where);
        FUZZ_CHECK(sysex.Bytes() == expected.bytes, where + ": wrong sysex bytes");
        FUZZ_CHECK(sysex.Complete() == (expected.bytes.back() == 0xF7), where);
    } else {
        FUZZ_CHECK(message.Kind() == wxMIDI_SHORT_MSG, where + " should be a short message");
        const auto& short_ = static_cast<const wxMidiShortMessage&>(message);
        FUZZ_CHECK(static_cast<uint32_t>(short_.Message()) == expected.word, where);
        FUZZ_CHECK(short_.Status() == (expected.word & 0xFF), where);
        FUZZ_CHECK(short_.Data1() == ((expected.word >> 8) & 0xFF), where);
        FUZZ_CHECK(short_.Data2() == ((expected.word >> 16) & 0xFF), where);
    }
}

// --- the device and the drain ------------------------------------------------------------------

CodeMap g_map;

std::unique_ptr<wxMidiInDevice> OpenDevice(int number, bool filtered) {
    auto device = std::make_unique<wxMidiInDevice>(number);
    FUZZ_CHECK(device->OpenInput() == wxMIDI_NO_ERROR, "the fake keytar did not open");
    if (filtered) FUZZ_CHECK(device->SetInputFilter() == wxMIDI_NO_ERROR, "filter not set");
    return device;
}

void CloseDevice(std::unique_ptr<wxMidiInDevice>& device) {
    FUZZ_CHECK(device->CloseInput() == wxMIDI_NO_ERROR, "closing failed");
    device.reset();
}

// The reading thread's pass without the texts: read until a read finds nothing, acting on each
// message. Each is checked against the model before it is deleted, as the thread deletes it.
void Drain(wxMidiInDevice& device, const Model& model, size_t& read) {
    for (;;) {
        wxMidiError error = wxMIDI_NO_ERROR;
        wxMidiMessage* message = device.ReadMessage(&error);
        if (!message) {
            FUZZ_CHECK(error == wxMIDI_ERROR_NO_DATA, "a read failed with " + std::to_string(error));
            break;
        }
        FUZZ_CHECK(error == wxMIDI_NO_ERROR, "a message came with error " + std::to_string(error));
        FUZZ_CHECK(read < model.messages.size(), "more messages than the words make");
        CheckMessage(*message, model.messages[read], read);
        ++read;
        if (message->Kind() == wxMIDI_SHORT_MSG) {
            const auto* shortMessage = static_cast<const wxMidiShortMessage*>(message);
            switch (MeaningOf(shortMessage->Status())) {
                case MessageMeaning::NoteOn: {
                    const auto bound = g_map.find(shortMessage->Data1());
                    if (bound != g_map.end())
                        SendPlay(PlayOf(bound->second, shortMessage->Data2()));
                    break;
                }
                case MessageMeaning::PitchBend:
                    SendMouseMotion(WhammyMotion(BendOf(shortMessage->Data2())));
                    break;
                case MessageMeaning::Ignored:
                    break;
            }
        }
        delete message;
    }
}

void CheckSession(const Model& model, size_t read, int number) {
    FUZZ_CHECK(read == model.messages.size(), "read " + std::to_string(read) + " messages of " +
                                                  std::to_string(model.messages.size()));
    FUZZ_CHECK(fake_pm_pending(number) == 0, "events left unread");
    bool same = g_records.size() == model.records.size();
    for (size_t i = 0; same && i < g_records.size(); ++i) {
        same = SameRecord(g_records[i], model.records[i]);
    }
    FUZZ_CHECK(same, "input sent:     " + Describe(g_records) +
                         "\ninput expected: " + Describe(model.records));
}

uint32_t WordAt(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartToolkitForFuzzing();
    SetDefaultBindings(g_map);
    SetInputSink(&Record);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool filtered = !(data[0] & 1);
    const bool reopen = data[0] & 2;
    const size_t batch = (data[0] >> 2) + 1;
    const uint8_t* words = data + 1;
    const size_t count = (size - 1) / 4;

    fake_pm_reset();
    MidiService::Instance();
    fake_pm_add_device("Synth", "ALSA", FAKE_PM_OUTPUT);
    const int keytar = fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
    std::unique_ptr<wxMidiInDevice> device = OpenDevice(keytar, filtered);
    auto model = std::make_unique<Model>(filtered, g_map);
    size_t read = 0;
    g_records.clear();

    for (size_t start = 0; start < count; start += batch) {
        for (size_t i = start; i < count && i < start + batch; ++i) {
            const uint32_t word = WordAt(words + 4 * i);
            model->Feed(word);
            // The fake packs sysex bytes four to an event, so four bytes make exactly this word.
            unsigned char bytes[4];
            for (int k = 0; k < 4; ++k) bytes[k] = (word >> (8 * k)) & 0xFF;
            fake_pm_send_sysex(keytar, bytes, 4);
        }
        Drain(*device, *model, read);
        if (reopen) {
            CheckSession(*model, read, keytar);
            CloseDevice(device);
            device = OpenDevice(keytar, filtered);
            g_records.clear();
            model = std::make_unique<Model>(filtered, g_map);
            read = 0;
        }
    }
    CheckSession(*model, read, keytar);

    CloseDevice(device);
    delete MidiService::Instance();
    return 0;
}
