#include "midi/wxMidi.h"

#include "midi/midi_ports.h"
#include "midi/midi_wake.h"
#include "midi/thread_priority.h"

#ifdef __linux__
#include <dlfcn.h>
#endif
#ifdef _WIN32
#include <windows.h>
// after windows.h, whose types it uses
#include <mmsystem.h>  // MAXPNAMELEN
#endif
#ifndef _WIN32
#include <pthread.h>

#include <csignal>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// How often the reading thread asks the system whether its device is still there, where nothing
// else tells.
constexpr int kPresenceIntervalMs = 1000;

// Everything but Note On, Note Off and Pitch Bend. Note Off cannot be told apart from Note On
// here (one filter holds both).
constexpr int32_t kMeaninglessMessages =
    PM_FILT_ACTIVE | PM_FILT_SYSEX | PM_FILT_CLOCK | PM_FILT_PLAY | PM_FILT_TICK | PM_FILT_FD |
    PM_FILT_RESET | PM_FILT_AFTERTOUCH | PM_FILT_PROGRAM | PM_FILT_CONTROL | PM_FILT_SYSTEMCOMMON;

bool IsStatusByte(uint8_t byte) { return byte >= 0x80; }
bool IsRealTime(uint8_t byte) { return byte >= 0xF8; }

#ifdef __linux__
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Without a sequencer, ALSA's library complains on stderr each time PortMidi starts, every few
// seconds while looking for a device; the Input Log says it once, in the player's words.
// Looked up rather than linked: ALSA is PortMidi's business, and it may not be loaded at all.
void QuietAlsa() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))) {
        set(&IgnoreAlsaError);
    }
}
#else
void QuietAlsa() {}
#endif

}  // namespace

bool wxMidiDeviceFailed(wxMidiError error) {
    return error < 0 && error != wxMIDI_ERROR_NO_DATA && error != pmBufferOverflow;
}

// ---------------------------------------------------------------------------------------------
// MidiService

MidiService* MidiService::s_instance = nullptr;

MidiService* MidiService::Instance() {
    if (!s_instance) s_instance = new MidiService();
    return s_instance;
}

// PortTime is not started: input needs no clock of the program's (streams are opened without a
// time procedure, so the system's own stamps are kept), and on Windows its start would hold the
// system-wide timer resolution at 1 ms for the program's whole life.
MidiService::MidiService() {
    KeepExecutionSpeed();
    QuietAlsa();
    Pm_Initialize();
}

MidiService::~MidiService() {
    Pm_Terminate();
    if (s_instance == this) s_instance = nullptr;
}

void MidiService::CloseLater(std::unique_ptr<wxMidiInDevice> device,
                             std::function<void()> closed) {
    static std::mutex order;  // one close at a time: PortMidi is not safe for two
    {
        std::lock_guard<std::mutex> hold(m_closeLock);
        ++m_closesPending;
    }
    auto close = [this, device = std::move(device), closed = std::move(closed)]() mutable {
        {
            std::lock_guard<std::mutex> one(order);
            device->CloseInput();
            device.reset();
        }
        {
            std::lock_guard<std::mutex> hold(m_closeLock);
            --m_closesPending;
            m_closeDone.notify_all();
        }
        // After the count: whoever hears of it may open at once.
        if (closed) closed();
    };
#ifndef _WIN32
    // As the reading thread: signals are the main thread's business.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
#endif
    std::thread(std::move(close)).detach();
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
}

int MidiService::ClosesPending() const {
    std::lock_guard<std::mutex> hold(m_closeLock);
    return m_closesPending;
}

bool MidiService::WaitForCloses(int ms) {
    std::unique_lock<std::mutex> hold(m_closeLock);
    return m_closeDone.wait_for(hold, std::chrono::milliseconds(ms),
                                [this] { return m_closesPending == 0; });
}

int MidiService::DeviceCount() const { return Pm_CountDevices(); }

void MidiService::Restart() {
    QuietAlsa();
    Pm_Terminate();
    Pm_Initialize();
}

std::vector<std::string> MidiService::InputNames() const {
    std::vector<std::string> names;
    const int count = DeviceCount();
    for (int number = 0; number < count; ++number) {
        const wxMidiDevice device(number);
        if (device.IsInput()) names.push_back(device.RawName());
    }
    return names;
}

wxString wxMidiDeviceName(const std::string& raw) {
#ifdef _WIN32
    // PortMidi hands over WinMM's narrow names, in the system's ANSI code page: "USB-Audiogerät"
    // on a German Windows, Japanese names in code page 932.
    const int length =
        MultiByteToWideChar(CP_ACP, 0, raw.data(), static_cast<int>(raw.size()), nullptr, 0);
    if (length <= 0) return wxString();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, raw.data(), static_cast<int>(raw.size()), &wide[0], length);
    return wxString(wide);
#else
    return wxString::FromUTF8(raw.data(), raw.size());
#endif
}

// ---------------------------------------------------------------------------------------------
// wxMidiDevice

wxMidiDevice::wxMidiDevice(int deviceNumber)
    : m_deviceNumber(deviceNumber), m_info(Pm_GetDeviceInfo(deviceNumber)) {}

std::string wxMidiDevice::RawName() const {
    if (!m_info || !m_info->name) return std::string();
#ifdef _WIN32
    // PortMidi 217 names a WinMM device by the szPname field of the capabilities it read, in
    // place: a name that fills all 32 bytes (Wine gives a long one so) has no NUL of its own, and
    // the name would run on into whatever follows the field. Read within the field, it is the name
    // ListMidiInputs reads.
    return std::string(m_info->name, strnlen(m_info->name, MAXPNAMELEN));
#else
    return std::string(m_info->name);
#endif
}

wxString wxMidiDevice::Name() const { return wxMidiDeviceName(RawName()); }

wxString wxMidiDevice::InterfaceName() const {
    return m_info && m_info->interf ? wxMidiDeviceName(m_info->interf) : wxString();
}

bool wxMidiDevice::IsInput() const { return m_info && m_info->input; }

// ---------------------------------------------------------------------------------------------
// wxMidiThread

wxMidiThread::wxMidiThread(wxMidiInDevice* device, wxMidiListener* listener,
                           std::function<bool()> stillThere)
    : wxThread(wxTHREAD_JOINABLE),
      m_device(device),
      m_listener(listener),
      m_stillThere(std::move(stillThere)) {}

wxThread::ExitCode wxMidiThread::Entry() {
    RaiseThreadPriority(ThreadRole::Reading);
    MidiWake& wake = m_device->Wake();
    bool gone = false;
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastLook = Clock::now();
    for (;;) {
        if (!gone) {
            // Everything waiting, until a read finds nothing: a read past a full queue is what
            // makes PortMidi hear again.
            bool read = false;
            for (;;) {
                wxMidiError error = wxMIDI_NO_ERROR;
                wxMidiMessage* message = m_device->ReadMessage(&error);
                // Lost to PortMidi's full queue, or before it, in the system (seen during the
                // read): what was read before the loss is played first, then everything held
                // is let go.
                const bool lost = TakeMidiInputLoss() | (error == pmBufferOverflow);
                if (message) {
                    m_listener->OnMidiMessage(*message);
                    delete message;
                    read = true;
                }
                if (lost) m_listener->OnMidiLost();
                if (!message && error != pmBufferOverflow) {
                    gone = wxMidiDeviceFailed(error);
                    break;
                }
            }
            m_listener->OnMidiDrained(read);
            const Clock::time_point now = Clock::now();
            if (!gone && m_stillThere &&
                now - lastLook >= std::chrono::milliseconds(kPresenceIntervalMs)) {
                lastLook = now;
                gone = !m_stillThere();
            }
            if (gone) m_listener->OnMidiGone();
        }
        // Until input comes; where the system's own list is what tells that the device left, no
        // longer than until the next look at it. A device that is gone is not read again: only
        // the stop ends the wait.
        int ms = -1;
        if (!gone && m_stillThere) {
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                Clock::now() - lastLook);
            ms = std::max(0, kPresenceIntervalMs - static_cast<int>(since.count()));
        }
        m_device->m_asleep.store(true);
        const bool stopped = !wake.Wait(!gone, ms);
        m_device->m_asleep.store(false);
        if (stopped) break;
    }
    m_listener->OnMidiStopping();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// wxMidiInDevice

wxMidiInDevice::wxMidiInDevice(int deviceNumber) : wxMidiDevice(deviceNumber) {}

wxMidiInDevice::~wxMidiInDevice() { StopReading(); }

wxMidiError wxMidiInDevice::OpenInput() {
    PortMidiStream* stream = nullptr;
    m_errorText.clear();
    if (!m_wake) m_wake = std::make_unique<MidiWake>();
    const PmError result = Pm_OpenInput(&stream, m_deviceNumber, m_wake->DriverInfo(),
                                        kInputQueueSize, nullptr, nullptr);
    if (result != pmNoError) {
        if (result == pmHostError) {
            char text[PM_HOST_ERROR_MSG_LEN] = "";
            Pm_GetHostErrorText(text, sizeof text);
            m_errorText = wxMidiDeviceName(text);
        }
        if (m_errorText.empty()) m_errorText = wxString::FromUTF8(Pm_GetErrorText(result));
        return result;
    }
    m_stream = stream;
    m_inSysEx = false;
    m_wake->Opened();
    return wxMIDI_NO_ERROR;
}

wxMidiError wxMidiInDevice::SetInputFilter() {
    if (!m_stream) return wxMIDI_ERROR_NOT_OPEN;
    const wxMidiError filtered = Pm_SetFilter(m_stream, kMeaninglessMessages);
    const wxMidiError masked = Pm_SetChannelMask(m_stream, Pm_Channel(0));
    return filtered != pmNoError ? filtered : masked;
}

wxMidiError wxMidiInDevice::StartReading(wxMidiListener* listener,
                                         std::function<bool()> stillThere) {
    if (m_thread) return wxMIDI_NO_ERROR;
    if (!m_stream) return wxMIDI_ERROR_NOT_OPEN;
    auto* thread = new wxMidiThread(this, listener, std::move(stillThere));
    m_wake->Rearm();
    TakeMidiInputLoss();  // a loss before this stream opened is none of its business
#ifndef _WIN32
    // A thread starts with its creator's signal mask. The reading thread takes no signals: the
    // program handles them on its main thread, and a read or a sleep cut short by one helps no one.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
#endif
    const wxThreadError started = thread->Run();
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
    if (started != wxTHREAD_NO_ERROR) {
        delete thread;
        return wxMIDI_ERROR_THREAD;
    }
    m_thread = thread;
    return wxMIDI_NO_ERROR;
}

void wxMidiInDevice::StopReading() {
    if (!m_thread) return;
    // The thread may be asleep until input comes: woken by the stop, it ends by itself, and is
    // joined. (wxThread::Delete would not join a thread that has already ended.) Block rather than
    // yield: no event may be dispatched while the owner is tearing down.
    m_wake->Stop();
    m_thread->Wait(wxTHREAD_WAIT_BLOCK);
    delete m_thread;
    m_thread = nullptr;
}

bool wxMidiInDevice::SleepsUntilInput() const { return m_wake && m_wake->Sleeps(); }

int wxMidiInDevice::PollInput() {
    if (!m_stream) return wxMIDI_ERROR_NOT_OPEN;
    return Pm_Poll(m_stream);
}

wxMidiMessage* wxMidiInDevice::ReadMessage(wxMidiError* error) {
    wxMidiError ignored;
    if (!error) error = &ignored;
    if (!m_stream) {
        *error = wxMIDI_ERROR_NOT_OPEN;
        return nullptr;
    }
    PmEvent event;
    const int count = Pm_Read(m_stream, &event, 1);
    if (count != 1) {
        *error = count < 0 ? count : wxMIDI_ERROR_NO_DATA;
        return nullptr;
    }
    *error = wxMIDI_NO_ERROR;

    // PortMidi packs system-exclusive data four bytes to an event, the first starting with 0xF0.
    // Every piece up to EOX becomes a sysex message, so no piece of one can pass for a short
    // message. Real-time messages may come between the pieces; any other status byte ends the
    // sysex early and is a message of its own.
    const uint32_t word = static_cast<uint32_t>(event.message);
    const uint8_t first = word & 0xFF;
    const bool startsSysEx = first == 0xF0;
    const bool continuesSysEx = m_inSysEx && (!IsStatusByte(first) || first == 0xF7);
    if (startsSysEx || continuesSysEx) {
        std::vector<uint8_t> bytes;
        bytes.reserve(4);
        m_inSysEx = true;
        for (int shift = 0; shift < 32; shift += 8) {
            const uint8_t byte = (word >> shift) & 0xFF;
            bytes.push_back(byte);
            if (byte == 0xF7) {
                m_inSysEx = false;
                break;
            }
        }
        return new wxMidiSysExMessage(std::move(bytes), event.timestamp);
    }
    if (m_inSysEx && !IsRealTime(first)) m_inSysEx = false;
    return new wxMidiShortMessage(event.message, event.timestamp);
}

wxMidiError wxMidiInDevice::CloseInput() {
    if (!m_stream) return wxMIDI_NO_ERROR;
    const PmError result = Pm_Close(m_stream);
    m_stream = nullptr;
    m_inSysEx = false;
    return result;
}
