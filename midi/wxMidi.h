// Our thin MIDI kit over PortMidi and PortTime: the service, devices, the polling thread and the
// message objects. Nothing above this kit calls PortMidi directly.
#pragma once

#include <portmidi.h>
#include <porttime.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <cstdint>
#include <vector>

// Posted by a device's polling thread to its receiving window whenever input waits: a command
// event with id 0.
wxDECLARE_EVENT(MidiInputEvent, wxCommandEvent);
// Posted once by a device's polling thread when its open stream starts reporting errors, as an
// unplugged device does: a command event with id 0.
wxDECLARE_EVENT(MidiDeviceErrorEvent, wxCommandEvent);

// 0 for success; PortMidi's own error codes, or the kit's below.
typedef int wxMidiError;
enum {
    wxMIDI_NO_ERROR = 0,
    wxMIDI_ERROR_NOT_OPEN = -20000,  // the device has no open stream
    wxMIDI_ERROR_NO_DATA = -20001,   // a read found nothing
    wxMIDI_ERROR_THREAD = -20002,    // the polling thread could not start
};

// True for an error of a read that means the device itself failed, not that nothing was there
// or that messages were lost to a full queue.
bool wxMidiDeviceFailed(wxMidiError error);

// The process-wide MIDI service: PortTime and PortMidi are running while it exists. The thread
// that creates it, which receives the devices' input, runs at a raised priority from then on (see
// midi/thread_priority.h), as does each device's polling thread.
class MidiService {
public:
    // Creates the service at the first call.
    static MidiService* Instance();
    // Stops PortTime, then terminates PortMidi. Delete only after every device is closed.
    ~MidiService();

    // Inputs and outputs together, numbered 0 to count - 1.
    int DeviceCount() const;
    // Terminates and initialises PortMidi again, which lists the devices there are now; PortTime
    // keeps running. Only with no stream open.
    void Restart();

private:
    MidiService();
    MidiService(const MidiService&) = delete;
    MidiService& operator=(const MidiService&) = delete;

    static MidiService* s_instance;
};

class wxMidiDevice {
public:
    explicit wxMidiDevice(int deviceNumber);
    virtual ~wxMidiDevice() = default;

    int DeviceNumber() const { return m_deviceNumber; }
    wxString Name() const;
    wxString InterfaceName() const;
    bool IsInput() const;

protected:
    const int m_deviceNumber;
    const PmDeviceInfo* m_info;  // owned by PortMidi; null for an unknown device number
};

enum wxMidiMsgType {
    wxMIDI_UNDEFINED_MSG = 0,
    wxMIDI_SHORT_MSG = 1,
    wxMIDI_SYSEX_MSG = 2,
};

class wxMidiMessage {
public:
    explicit wxMidiMessage(PmTimestamp timestamp) : m_timestamp(timestamp) {}
    virtual ~wxMidiMessage() = default;

    virtual wxMidiMsgType Kind() const = 0;
    virtual uint8_t Status() const = 0;
    PmTimestamp Timestamp() const { return m_timestamp; }

private:
    PmTimestamp m_timestamp;
};

class wxMidiShortMessage : public wxMidiMessage {
public:
    wxMidiShortMessage(PmMessage word, PmTimestamp timestamp)
        : wxMidiMessage(timestamp), m_word(word) {}

    wxMidiMsgType Kind() const override { return wxMIDI_SHORT_MSG; }
    uint8_t Status() const override { return m_word & 0xFF; }
    uint8_t Data1() const { return (m_word >> 8) & 0xFF; }
    uint8_t Data2() const { return (m_word >> 16) & 0xFF; }
    PmMessage Message() const { return m_word; }

private:
    PmMessage m_word;
};

// System-exclusive bytes: either the start of a message (0xF0 first) or a later piece of one, up
// to and including EOX (0xF7) when it arrived. Status is always 0xF0.
class wxMidiSysExMessage : public wxMidiMessage {
public:
    wxMidiSysExMessage(std::vector<uint8_t> bytes, PmTimestamp timestamp)
        : wxMidiMessage(timestamp), m_bytes(std::move(bytes)) {}

    wxMidiMsgType Kind() const override { return wxMIDI_SYSEX_MSG; }
    uint8_t Status() const override { return 0xF0; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    bool Complete() const { return !m_bytes.empty() && m_bytes.back() == 0xF7; }

private:
    std::vector<uint8_t> m_bytes;
};

class wxMidiInDevice;

// Polls a device's stream every millisecond and posts MidiInputEvent while input waits, and
// MidiDeviceErrorEvent once when the open stream starts failing.
class wxMidiThread : public wxThread {
public:
    wxMidiThread(wxMidiInDevice* device, wxEvtHandler* receiver);

protected:
    ExitCode Entry() override;

private:
    wxMidiInDevice* m_device;
    wxEvtHandler* m_receiver;
};

class wxMidiInDevice : public wxMidiDevice {
public:
    explicit wxMidiInDevice(int deviceNumber);
    // Stops polling if it is on; the stream stays open (CloseInput closes it).
    ~wxMidiInDevice() override;

    // Opens the stream with a queue of 50 events. A device that fails to open has no stream.
    wxMidiError OpenInput();
    // Keeps Active Sensing and Timing Clock away from the reader; only with an open stream.
    wxMidiError SetInputFilter();
    wxMidiError StartPolling(wxEvtHandler* receiver);
    // Returns once the polling thread has ended.
    void StopPolling();

    // 1 when input waits, 0 when none; anything else is an error.
    int PollInput();
    // One message, which the caller deletes; or null with a nonzero error.
    wxMidiMessage* ReadMessage(wxMidiError* error);
    wxMidiError CloseInput();

    bool IsOpen() const { return m_stream != nullptr; }

private:
    PortMidiStream* m_stream = nullptr;
    wxMidiThread* m_thread = nullptr;
    bool m_inSysEx = false;  // a system-exclusive message has started and not yet ended
};
