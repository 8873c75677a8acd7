// Our thin MIDI kit over PortMidi and PortTime: the service, devices, the reading thread and the
// message objects. Nothing above this kit calls PortMidi directly.
//
// PortMidi 217 is not safe for two threads on one stream: Pm_Poll and Pm_Read both fetch from the
// system and write the stream's queue. So an open stream is read by its reading thread alone;
// other threads open it before that thread starts and close it after it has ended. The queue
// holds the events it was opened with; once full, PortMidi drops every later event until a read
// goes past the point of the overflow, which Pm_Poll never does: the reading thread reads until a
// read finds nothing, never only while Pm_Poll says input waits.
#pragma once

#include <portmidi.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// 0 for success; PortMidi's own error codes, or the kit's below.
typedef int wxMidiError;
enum {
    wxMIDI_NO_ERROR = 0,
    wxMIDI_ERROR_NOT_OPEN = -20000,  // the device has no open stream
    wxMIDI_ERROR_NO_DATA = -20001,   // a read found nothing
    wxMIDI_ERROR_THREAD = -20002,    // the reading thread could not start
};

// The events a stream is opened with room for. A whammy sends up to about a thousand Pitch Bends
// a second over a MIDI cable (31,250 baud, three bytes each), USB keytars as fast; the queue holds
// a second of that, far longer than the reading thread was ever seen to wait for its turn beside
// a busy game, and costs 8 KiB.
constexpr int32_t kInputQueueSize = 1024;

// True for an error of a read that means the device itself failed, not that nothing was there
// or that messages were lost to a full queue.
bool wxMidiDeviceFailed(wxMidiError error);

class wxMidiInDevice;
class MidiWake;

// The process-wide MIDI service: PortMidi is running while it exists.
class MidiService {
public:
    // Creates the service at the first call.
    static MidiService* Instance();
    // Terminates PortMidi. Delete only after every device is closed, and
    // no close is pending (see CloseLater): one that never comes back ends with the process.
    ~MidiService();

    // Inputs and outputs together, numbered 0 to count - 1.
    int DeviceCount() const;
    // Terminates and initialises PortMidi again, which lists the devices there are now. Only
    // with no stream open.
    void Restart();
    // The names of the input devices PortMidi lists, in device order, as it gives them.
    std::vector<std::string> InputNames() const;

    // Closes the device's stream and deletes it on a thread of its own, then calls `closed` on
    // that thread. A device that is gone may keep each call on its stream waiting for seconds (on
    // Windows: stop, reset, each buffer, close), and the window's thread must not wait with it.
    // Only once the device's reading thread has ended. Closes run one at a time, in order.
    void CloseLater(std::unique_ptr<wxMidiInDevice> device, std::function<void()> closed);
    // How many devices are still being closed. PortMidi may start again, and a device be opened,
    // only when none is: PortMidi is not safe for a close and an open at once.
    int ClosesPending() const;
    // Waits at most `ms` milliseconds until no device is being closed; true when none is.
    bool WaitForCloses(int ms);

private:
    MidiService();
    MidiService(const MidiService&) = delete;
    MidiService& operator=(const MidiService&) = delete;

    static MidiService* s_instance;

    mutable std::mutex m_closeLock;
    std::condition_variable m_closeDone;
    int m_closesPending = 0;
};

class wxMidiDevice {
public:
    explicit wxMidiDevice(int deviceNumber);
    virtual ~wxMidiDevice() = default;

    int DeviceNumber() const { return m_deviceNumber; }
    // The name as PortMidi gives it: UTF-8 from ALSA, the system's ANSI code page from Windows.
    std::string RawName() const;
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

// A device name as the system gives it, for showing: UTF-8 on Linux, the ANSI code page on
// Windows.
wxString wxMidiDeviceName(const std::string& raw);

class wxMidiInDevice;

// What a device's reading thread tells, on that thread. Nothing here may wait for the GUI thread.
class wxMidiListener {
public:
    virtual ~wxMidiListener() = default;
    // Each message, in the order read; the listener keeps nothing of it.
    virtual void OnMidiMessage(const wxMidiMessage& message) = 0;
    // After each pass that read until nothing waited; `read` tells whether it found anything.
    virtual void OnMidiDrained(bool read) = 0;
    // Messages were lost to a full queue (PortMidi's or the system's) before the next one read.
    virtual void OnMidiLost() = 0;
    // The device is gone (unplugged, or its stream fails): nothing more is read from it.
    virtual void OnMidiGone() = 0;
    // The thread is about to end, for whatever reason.
    virtual void OnMidiStopping() = 0;
};

// Sleeps until the system says input came (midi/midi_wake.h), then reads the device's stream until
// nothing waits, handing each message to the listener. Where nothing else tells that the device
// left (`stillThere` given), it also asks the system's own list every second: PortMidi reports no
// error for an unplugged device.
class wxMidiThread : public wxThread {
public:
    wxMidiThread(wxMidiInDevice* device, wxMidiListener* listener,
                 std::function<bool()> stillThere);

protected:
    ExitCode Entry() override;

private:
    wxMidiInDevice* m_device;
    wxMidiListener* m_listener;
    std::function<bool()> m_stillThere;
};

class wxMidiInDevice : public wxMidiDevice {
public:
    explicit wxMidiInDevice(int deviceNumber);
    // Stops reading if it is on; the stream stays open (CloseInput closes it).
    ~wxMidiInDevice() override;

    // Opens the stream with a queue of kInputQueueSize events. A device that fails to open has
    // no stream; ErrorText then says why.
    wxMidiError OpenInput();
    // Why the last open failed, in the system's words where it gave any.
    const wxString& ErrorText() const { return m_errorText; }
    // Lets only what can mean something reach the queue: Note On, Note Off and Pitch Bend on
    // channel 1. Everything else (SysEx, clock, sensing, controllers, other channels) would only
    // fill it. Only with an open stream.
    wxMidiError SetInputFilter();
    // Starts the reading thread; only with an open stream.
    wxMidiError StartReading(wxMidiListener* listener, std::function<bool()> stillThere);
    // Returns once the reading thread has ended.
    void StopReading();
    bool IsReading() const { return m_thread != nullptr; }

    // 1 when input waits, 0 when none; anything else is an error. Only the reading thread may ask
    // while it runs.
    int PollInput();
    // One message, which the caller deletes; or null with a nonzero error. Only the reading thread
    // may read while it runs.
    wxMidiMessage* ReadMessage(wxMidiError* error);
    // Only once the reading thread has ended.
    wxMidiError CloseInput();

    bool IsOpen() const { return m_stream != nullptr; }

    // True while the reading thread sleeps until input comes, with everything it read handed to
    // the listener.
    bool Asleep() const { return m_asleep.load(); }
    // Whether that sleep is on the system's sign, rather than a look every millisecond (only
    // while Asleep).
    bool SleepsUntilInput() const;

private:
    friend class wxMidiThread;
    MidiWake& Wake() { return *m_wake; }

    PortMidiStream* m_stream = nullptr;
    std::unique_ptr<MidiWake> m_wake;
    std::atomic<bool> m_asleep{false};
    wxMidiThread* m_thread = nullptr;
    bool m_inSysEx = false;  // a system-exclusive message has started and not yet ended
    wxString m_errorText;
};
