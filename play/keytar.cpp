#include "play/keytar.h"

#include <algorithm>

#include "output/foreground.h"
#include "output/input.h"

namespace {

wxDEFINE_EVENT(KeytarShownEvent, wxThreadEvent);
wxDEFINE_EVENT(KeytarGoneEvent, wxThreadEvent);
wxDEFINE_EVENT(KeytarClosedEvent, wxThreadEvent);

// How often the list of inputs is compared with what was shown and what plays, where the system
// does not tell when inputs come and go.
constexpr int kLookIntervalMs = 2000;
// How long the window's end waits for the stream of a device to close.
constexpr int kCloseWaitMs = 1000;
// How long the window's thread otherwise waits for a close, so that it answers the player at once
// while a gone device keeps its close waiting.
constexpr int kCloseMomentMs = 50;
// How long what was played after a quiet spell waits to be shown, so that the notes played with
// it (a fret and its strum, a chord) are drawn with it rather than while they are being sent.
constexpr int kShowSettleMs = 40;
// While notes keep coming, the window is drawn at most this often, all they did at once.
constexpr int kShowIntervalMs = 250;
constexpr int kLookTimerId = 1;
constexpr int kShowTimerId = 2;

const char kLostNotice[] =
    "Messages were lost: the keytar sent more than could be read in time, so every button was "
    "let go.";
const char kWaitingNotice[] =
    "Waiting for a MIDI keytar: Corvelle opens it as soon as it is plugged in.";
const char kNoMidiNotice[] =
    "This system has no MIDI: the ALSA sequencer (/dev/snd/seq) is not there. Load it with "
    "\"modprobe snd-seq\" as root, then plug in the keytar.";

// A reason as the system words it, without the full stop it may end with.
std::string Reason(const wxString& text) {
    std::string reason(text.utf8_str());
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ' ||
                               reason.back() == '\n' || reason.back() == '\r')) {
        reason.pop_back();
    }
    return reason;
}

}  // namespace

Keytar::Keytar(KeytarView& view)
    : m_view(view),
      m_lookTimer(this, kLookTimerId),
      m_showTimer(this, kShowTimerId),
      m_closeWord(std::make_shared<CloseWord>()) {
    m_closeWord->keytar = this;
    Bind(KeytarShownEvent, &Keytar::OnShownWaiting, this);
    Bind(KeytarGoneEvent, &Keytar::OnGone, this);
    Bind(KeytarClosedEvent, &Keytar::OnClosed, this);
    Bind(wxEVT_TIMER, &Keytar::OnLookTimer, this, m_lookTimer.GetId());
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ShowHandedOver(); }, m_showTimer.GetId());
}

Keytar::~Keytar() {
    m_lookTimer.Stop();
    m_showTimer.Stop();
    Close();
    CloseMidiInputList();
    {
        std::lock_guard<std::mutex> hold(m_closeWord->lock);
        m_closeWord->keytar = nullptr;
    }
    // Normally done in moments; a gone device that keeps its close waiting is not waited for
    // long (see CorvelleApp::OnExit).
    MidiService::Instance()->WaitForCloses(kCloseWaitMs);
}

void Keytar::Start() {
    m_portMidiInputs = MidiService::Instance()->InputNames();
    for (const MidiPort& port : ListMidiInputs()) m_portMidiIdentities.push_back(port.identity);
    m_watching = WatchMidiInputs([this] { Look(false); });
    Look(true);
}

void Keytar::KeepLooking() {
    const bool needed = !m_watching || (!m_device && !m_failureSaid.empty());
    if (needed && !m_lookTimer.IsRunning()) m_lookTimer.Start(kLookIntervalMs);
    if (!needed && m_lookTimer.IsRunning()) m_lookTimer.Stop();
}

void Keytar::LookNow() { Look(false); }

void Keytar::ShowNow() {
    m_showTimer.Stop();
    ShowHandedOver();
}

void Keytar::Choose(int entry) {
    if (entry < 0 || entry >= static_cast<int>(m_entries.size())) return;
    m_wanted = m_entries[entry].text;
    m_failureSaid.clear();
    Close();
    // Opened as soon as what was playing is closed; at once, as a rule.
    Look(false);
}

bool Keytar::AllShown() const {
    std::lock_guard<std::mutex> hold(m_shownLock);
    return m_shown.empty();
}

// ---------------------------------------------------------------------------------------------
// On the reading thread: each message is played the moment it is read; the window hears of it
// afterwards.

void Keytar::OnMidiMessage(const wxMidiMessage& message) {
    if (message.Kind() != wxMIDI_SHORT_MSG) return;
    if (!m_batch) m_batch.emplace();
    const auto& shortMessage = static_cast<const wxMidiShortMessage&>(message);
    const MessageEffect effect =
        EffectOf(shortMessage.Status(), shortMessage.Data1(), shortMessage.Data2(), m_bindings);
    switch (effect.meaning) {
        case MessageMeaning::NoteOn:
            if (effect.bound) SendPlay(effect.play);
            break;
        case MessageMeaning::PitchBend:
            SendMouseMotion(effect.motion);
            break;
        case MessageMeaning::Ignored:
            return;
    }
    m_pending.push_back({effect, {}});
    // Windows drops input aimed at a game run as administrator without a word; the player hears
    // of it once per such window, after the note's input has left.
    if (effect.meaning == MessageMeaning::PitchBend || effect.bound) {
        std::string warning = ForegroundInputWarning();
        if (!warning.empty()) m_pending.push_back({{}, std::move(warning)});
    }
}

void Keytar::OnMidiDrained(bool) {
    m_batch.reset();
    HandOver();
    ++m_passes;
}

void Keytar::OnMidiLost() {
    // A release may have been among what was lost: nothing may stay held on a guess.
    ReleaseHeldButtons();
    m_pending.push_back({{}, kLostNotice});
}

void Keytar::OnMidiGone() {
    ReleaseHeldButtons();
    HandOver();
    auto* event = new wxThreadEvent(KeytarGoneEvent);
    event->SetInt(m_generation);
    QueueEvent(event);
}

void Keytar::OnMidiStopping() {
    // The reading thread is the one that sends input; it lets go of what it holds as it ends,
    // once, whatever ends it: another input, an unplug, the window closing, a signal, the end of
    // the session.
    ReleaseHeldButtons();
    m_batch.reset();
    HandOver();
}

void Keytar::HandOver() {
    if (m_pending.empty()) return;
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> hold(m_shownLock);
        wasEmpty = m_shown.empty();
        if (wasEmpty) {
            m_shown.swap(m_pending);
        } else {
            m_shown.insert(m_shown.end(), std::make_move_iterator(m_pending.begin()),
                           std::make_move_iterator(m_pending.end()));
        }
    }
    m_pending.clear();
    // One event while the window has not yet taken what was handed over before.
    if (wasEmpty) QueueEvent(new wxThreadEvent(KeytarShownEvent));
}

// ---------------------------------------------------------------------------------------------
// On the window's thread.

void Keytar::ShowHandedOver() {
    std::vector<Shown> shown;
    {
        std::lock_guard<std::mutex> hold(m_shownLock);
        shown.swap(m_shown);
    }
    if (shown.empty()) return;
    m_view.ShowPlayed(shown);
    m_lastShown = std::chrono::steady_clock::now();
}

void Keytar::OnShownWaiting(wxThreadEvent&) {
    // The reading thread tells only when it hands over to an empty queue: until the timer has
    // emptied it, no more word comes, and the window's thread is not woken for every note.
    if (m_showTimer.IsRunning()) return;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - m_lastShown)
                           .count();
    m_showTimer.StartOnce(static_cast<int>(std::max<long long>(kShowSettleMs, kShowIntervalMs - since)));
}

void Keytar::Say(const std::string& line) {
    ShowHandedOver();
    m_view.ShowPlayed({Shown{{}, line}});
}

void Keytar::OnGone(wxThreadEvent& event) {
    if (!m_device || event.GetInt() != m_generation) return;
    LetGo();
    Look(false);
}

void Keytar::OnClosed(wxThreadEvent&) {
    // PortMidi may start again, and the wanted input be opened, now that nothing is closing.
    Look(false);
}

void Keytar::LetGo() {
    // Said by the look that follows, unless it finds an input of that name again.
    m_goneText = m_playingText;
    Close();
}

void Keytar::OnLookTimer(wxTimerEvent&) { Look(false); }

void Keytar::Close() {
    if (!m_device) return;
    // The reading thread lets go of what it holds as it ends, at once; the stream is closed
    // after, away from the window's thread.
    m_device->StopReading();
    ShowHandedOver();
    MidiService::Instance()->CloseLater(std::move(m_device), [word = m_closeWord] {
        std::lock_guard<std::mutex> hold(word->lock);
        if (word->keytar) word->keytar->QueueEvent(new wxThreadEvent(KeytarClosedEvent));
    });
    // A close takes a moment as a rule, and what comes next (another input opened, the list
    // shown) is best done after it; a gone device that keeps it waiting is not waited for.
    MidiService::Instance()->WaitForCloses(kCloseMomentMs);
    m_playingEntry = -1;
    m_playingIdentity.clear();
    m_playingText.clear();
}

void Keytar::Look(bool fresh) {
    MidiService* midi = MidiService::Instance();
    bool known = false;
    std::vector<MidiPort> ports = ListMidiInputs(&known);
    if (!known) {
        // No sequencer to ask: PortMidi's own list, made anew while nothing is open.
        if (!m_device && !fresh && midi->ClosesPending() == 0) {
            midi->Restart();
            m_portMidiInputs = midi->InputNames();
        }
        ports.clear();
        for (size_t i = 0; i < m_portMidiInputs.size(); ++i) {
            ports.push_back({m_portMidiInputs[i], "#" + std::to_string(i)});
        }
    }
    m_listKnown = known;

    bool changed = fresh || ports.size() != m_entries.size();
    for (size_t i = 0; !changed && i < ports.size(); ++i) {
        changed = ports[i].identity != m_entries[i].port.identity ||
                  ports[i].name != m_entries[i].port.name ||
                  ports[i].device != m_entries[i].port.device;
    }
    if (changed) {
        m_entries.clear();
        for (const MidiPort& port : ports) {
            m_entries.push_back({port, wxString::Format("%s [%s]", wxMidiDeviceName(port.name),
                                                        MidiPortInterface())});
        }
    }

    // Where the device playing is in the new list. Gone from it, it is let go now, whether or not
    // its reading thread has seen it yet; a port of the same name listed again is another
    // appearance of it (plugged back in), opened anew below.
    const int before = m_playingEntry;
    if (m_device) {
        m_playingEntry = -1;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].port.identity == m_playingIdentity)
                m_playingEntry = static_cast<int>(i);
        }
        if (m_playingEntry < 0) LetGo();
    }
    if (!m_goneText.empty()) {
        const bool back = std::any_of(m_entries.begin(), m_entries.end(),
                                      [&](const Entry& entry) { return entry.text == m_goneText; });
        if (!back) {
            Say(std::string(m_goneText.utf8_str()) +
                " is gone: every button it held was let go.");
        }
        m_goneText.clear();
    }

    // The wanted input (picked, or until then the device this run opened first) is opened when
    // nothing plays, or when it comes back while another one plays; with none wanted listed, the
    // first device. Only once every close has come back: PortMidi can neither open nor start
    // again while it closes.
    const wxString& target = m_wanted.empty() ? m_firstOpened : m_wanted;
    int wanted = -1;
    for (size_t i = 0; i < m_entries.size() && wanted < 0; ++i) {
        if (!target.empty() && m_entries[i].text == target) wanted = static_cast<int>(i);
    }
    if (changed && m_device && wanted >= 0 && wanted != m_playingEntry) Close();
    if (!m_device && midi->ClosesPending() == 0) {
        int first = -1;
        for (size_t i = 0; i < m_entries.size() && first < 0; ++i) {
            if (m_entries[i].port.device) first = static_cast<int>(i);
        }
        // The wanted input, or when it is not there or cannot be opened, the first device
        // standing in for it.
        if ((wanted < 0 || !Open(wanted)) && first >= 0 && first != wanted) Open(first);
        if (m_device) {
            m_idleSaid = false;
        } else {
            SayWhyNothingPlays();
        }
    }

    if (changed || m_playingEntry != before) ShowInputs();
    KeepLooking();
}

void Keytar::SayWhyNothingPlays() {
    if (m_idleSaid || !m_failureSaid.empty()) return;
    if (!m_listKnown && m_entries.empty() && MidiServiceMissing()) {
        m_idleSaid = true;
        Say(kNoMidiNotice);
        return;
    }
    const bool anyDevice = std::any_of(m_entries.begin(), m_entries.end(),
                                       [](const Entry& entry) { return entry.port.device; });
    if (!anyDevice) {
        m_idleSaid = true;
        Say(kWaitingNotice);
    }
}

bool Keytar::Open(int entry) {
    const Entry chosen = m_entries[entry];
    // PortMidi numbers the devices it found when it started; it may start again only now, with
    // nothing open, and only when the system's list has changed since (each start keeps a little
    // memory of PortMidi's for good).
    std::vector<std::string> identities;
    for (const Entry& e : m_entries) identities.push_back(e.port.identity);
    if (m_listKnown && identities != m_portMidiIdentities) {
        MidiService::Instance()->Restart();
        m_portMidiInputs = MidiService::Instance()->InputNames();
        m_portMidiIdentities = identities;
    }
    // The same place among the inputs of that name.
    int occurrence = 0;
    for (int i = 0; i < entry; ++i) occurrence += m_entries[i].port.name == chosen.port.name;
    int number = -1;
    const int count = MidiService::Instance()->DeviceCount();
    for (int candidate = 0; candidate < count && number < 0; ++candidate) {
        const wxMidiDevice device(candidate);
        if (device.IsInput() && device.RawName() == chosen.port.name && occurrence-- == 0) {
            number = candidate;
        }
    }
    if (number < 0) return false;

    auto device = std::make_unique<wxMidiInDevice>(number);
    ++m_generation;
    if (device->OpenInput() != wxMIDI_NO_ERROR) {
        // Said once; every look tries again quietly until it opens or the player picks another.
        if (m_failureSaid != chosen.text) {
            m_failureSaid = chosen.text;
            Say("Unable to open " + std::string(chosen.text.utf8_str()) + ": " +
                Reason(device->ErrorText()) + ".");
        }
        return false;
    }
    device->SetInputFilter();
    // Where the system tells of inputs coming and going, the window's thread hears of the unplug
    // and lets go; elsewhere the reading thread asks every second whether its device is listed.
    std::function<bool()> stillThere;
    if (m_listKnown && !m_watching) {
        stillThere = [identity = chosen.port.identity] {
            bool known = false;
            const std::vector<MidiPort> ports = ListMidiInputs(&known);
            return !known || std::any_of(ports.begin(), ports.end(), [&](const MidiPort& port) {
                return port.identity == identity;
            });
        };
    }
    if (device->StartReading(this, std::move(stillThere)) != wxMIDI_NO_ERROR) {
        device->CloseInput();
        return false;
    }
    m_device = std::move(device);
    m_playingEntry = entry;
    m_playingIdentity = chosen.port.identity;
    m_playingText = chosen.text;
    m_failureSaid.clear();
    if (m_wanted.empty() && m_firstOpened.empty()) m_firstOpened = chosen.text;
    return true;
}

void Keytar::ShowInputs() {
    std::vector<wxString> texts;
    for (const Entry& entry : m_entries) texts.push_back(entry.text);
    m_view.ShowInputs(texts, m_playingEntry);
}
