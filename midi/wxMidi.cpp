#include "midi/wxMidi.h"

#include "midi/thread_priority.h"

#ifdef __linux__
#include <dlfcn.h>
#endif
#ifndef _WIN32
#include <pthread.h>

#include <csignal>
#endif

wxDEFINE_EVENT(MidiInputEvent, wxCommandEvent);
wxDEFINE_EVENT(MidiDeviceErrorEvent, wxCommandEvent);

namespace {

constexpr int32_t kInputQueueSize = 50;
constexpr unsigned long kPollIntervalMs = 1;
// A stream that reports errors is checked far less often, so a broken device costs no CPU.
constexpr unsigned long kErrorPollIntervalMs = 50;

bool IsStatusByte(uint8_t byte) { return byte >= 0x80; }
bool IsRealTime(uint8_t byte) { return byte >= 0xF8; }

#ifdef __linux__
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Without a sequencer, ALSA's library complains on stderr each time PortMidi starts. The first
// start has said so; the restarts while looking for a device would repeat it every few seconds.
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

MidiService::MidiService() {
    // The service starts with the program, on the thread that receives the devices' input.
    RaiseThreadPriority(ThreadRole::Handling);
    KeepTimerResolution();
    Pt_Start(1, nullptr, nullptr);
    Pm_Initialize();
}

MidiService::~MidiService() {
    Pt_Stop();
    Pm_Terminate();
    if (s_instance == this) s_instance = nullptr;
}

int MidiService::DeviceCount() const { return Pm_CountDevices(); }

void MidiService::Restart() {
    QuietAlsa();
    Pm_Terminate();
    Pm_Initialize();
}

// ---------------------------------------------------------------------------------------------
// wxMidiDevice

wxMidiDevice::wxMidiDevice(int deviceNumber)
    : m_deviceNumber(deviceNumber), m_info(Pm_GetDeviceInfo(deviceNumber)) {}

wxString wxMidiDevice::Name() const {
    return m_info && m_info->name ? wxString::FromUTF8(m_info->name) : wxString();
}

wxString wxMidiDevice::InterfaceName() const {
    return m_info && m_info->interf ? wxString::FromUTF8(m_info->interf) : wxString();
}

bool wxMidiDevice::IsInput() const { return m_info && m_info->input; }

// ---------------------------------------------------------------------------------------------
// wxMidiThread

wxMidiThread::wxMidiThread(wxMidiInDevice* device, wxEvtHandler* receiver)
    : wxThread(wxTHREAD_JOINABLE), m_device(device), m_receiver(receiver) {}

wxThread::ExitCode wxMidiThread::Entry() {
    RaiseThreadPriority(ThreadRole::Polling);
    PollWait wait;
    bool failureReported = false;
    while (!TestDestroy()) {
        const int polled = m_device->PollInput();
        if (polled == 1) {
            wxCommandEvent event(MidiInputEvent, 0);
            m_receiver->AddPendingEvent(event);
        } else if (polled < 0 && m_device->IsOpen() && !failureReported) {
            // Once: the receiver closes the device, which ends this thread.
            failureReported = true;
            wxCommandEvent event(MidiDeviceErrorEvent, 0);
            m_receiver->AddPendingEvent(event);
        }
        wait.Wait(polled < 0 ? kErrorPollIntervalMs : kPollIntervalMs);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// wxMidiInDevice

wxMidiInDevice::wxMidiInDevice(int deviceNumber) : wxMidiDevice(deviceNumber) {}

wxMidiInDevice::~wxMidiInDevice() { StopPolling(); }

wxMidiError wxMidiInDevice::OpenInput() {
    PortMidiStream* stream = nullptr;
    const PmError result =
        Pm_OpenInput(&stream, m_deviceNumber, nullptr, kInputQueueSize, nullptr, nullptr);
    if (result != pmNoError) return result;
    m_stream = stream;
    m_inSysEx = false;
    return wxMIDI_NO_ERROR;
}

wxMidiError wxMidiInDevice::SetInputFilter() {
    if (!m_stream) return wxMIDI_ERROR_NOT_OPEN;
    return Pm_SetFilter(m_stream, PM_FILT_ACTIVE | PM_FILT_CLOCK);
}

wxMidiError wxMidiInDevice::StartPolling(wxEvtHandler* receiver) {
    if (m_thread) return wxMIDI_NO_ERROR;
    auto* thread = new wxMidiThread(this, receiver);
#ifndef _WIN32
    // A thread starts with its creator's signal mask. The polling thread takes no signals: the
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

void wxMidiInDevice::StopPolling() {
    if (!m_thread) return;
    // Block rather than yield: no event may be dispatched while the owner is tearing down.
    m_thread->Delete(nullptr, wxTHREAD_WAIT_BLOCK);
    delete m_thread;
    m_thread = nullptr;
}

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
