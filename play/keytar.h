// The keytar's whole life below the window: which inputs there are, opening one, reading it and
// playing each message on the reading thread, letting go when it overflows or is unplugged, and
// opening it again when it is back. The window only shows what it is told and passes on what the
// player picks.
#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/interpret.h"
#include "core/live_bindings.h"
#include "midi/midi_ports.h"
#include "midi/wxMidi.h"
#include "output/input.h"

// Something the window shows, in the order it happened: a message played (or ignored), or a
// line of its own for the Input Log.
struct Shown {
    MessageEffect effect;
    std::string notice;  // not empty: a line of its own, without its line break
};

// What the window does for the keytar; called on the window's thread only.
class KeytarView {
public:
    virtual ~KeytarView() = default;
    // The MIDI Input entries, "name [interface]", and the one playing (or -1).
    virtual void ShowInputs(const std::vector<wxString>& entries, int playing) = 0;
    // What was played since the last call, oldest first.
    virtual void ShowPlayed(const std::vector<Shown>& shown) = 0;
};

class Keytar : public wxEvtHandler, private wxMidiListener {
public:
    explicit Keytar(KeytarView& view);
    // Lets go of everything held and closes the device.
    ~Keytar() override;
    Keytar(const Keytar&) = delete;
    Keytar& operator=(const Keytar&) = delete;

    // The input the player picked at an earlier start, as its entry reads ("Keytar [ALSA]"):
    // opened whenever it is listed. Before Start.
    void Remember(const wxString& entry) { m_wanted = entry; }
    // The input the player picked, now or at an earlier start; empty when none.
    const wxString& Wanted() const { return m_wanted; }

    // Lists the inputs and opens the wanted one, or with none listed the first device (never a
    // program's port or a loopback: those only when picked); from then on follows the inputs
    // coming and going, as the system tells it, or by looking every 2 seconds where it cannot.
    void Start();
    // The player picked this entry of the list last shown; it is wanted from now on.
    void Choose(int entry);
    // The bindings the reading thread plays from now on.
    void SetBindings(const CodeMap& map) { m_bindings.Set(map); }
    // Looks at once rather than at the next tick.
    void LookNow();
    // Shows at once what was played and not yet shown: before the window acts on what it shows
    // (Assign binds the last note shown).
    void ShowNow();

    // For tests: how many times the reading thread has read until nothing waited, whether
    // everything read has been shown, and whether it sleeps.
    unsigned long Passes() const { return m_passes.load(); }
    bool AllShown() const;
    // Whether a reading thread sleeps until input comes, everything it read handed over.
    bool ReaderAsleep() const { return m_device && m_device->Asleep(); }
    // The entry playing, or -1.
    int PlayingEntry() const { return m_playingEntry; }

private:
    struct Entry {
        MidiPort port;
        wxString text;
    };

    // wxMidiListener, on the reading thread.
    void OnMidiMessage(const wxMidiMessage& message) override;
    void OnMidiDrained(bool read) override;
    void OnMidiLost() override;
    void OnMidiGone() override;
    void OnMidiStopping() override;

    // Hands this drain's lines to the window's thread.
    void HandOver();
    // Shows what the reading thread has handed over.
    void ShowHandedOver();
    void OnShownWaiting(wxThreadEvent& event);
    void OnGone(wxThreadEvent& event);
    void OnClosed(wxThreadEvent& event);
    void OnLookTimer(wxTimerEvent& event);

    void Look(bool fresh);
    // Opens entry `entry` of m_entries; false when it could not be opened.
    bool Open(int entry);
    void Close();
    // Closes the device playing, which is gone. The look that follows says so, unless an entry
    // of its name is listed again (it was plugged back in, or may have been, and is opened anew).
    void LetGo();
    // When nothing plays and nothing can be opened: says once why, until something plays.
    void SayWhyNothingPlays();
    void Say(const std::string& line);
    void ShowInputs();
    // Looks on a timer only where the system does not tell of inputs coming and going, or while
    // an input that could not be opened is tried again.
    void KeepLooking();

    KeytarView& m_view;
    LiveBindings m_bindings;
    wxTimer m_lookTimer;
    // Shows what was handed over a little later, all at once: while notes keep coming the window
    // is drawn a few times a second however fast they come, so drawing it (milliseconds of the
    // X server's, which every note's input passes through) seldom holds up a note.
    wxTimer m_showTimer;
    std::chrono::steady_clock::time_point m_lastShown;

    // The inputs last shown, and whether the system could be asked for them.
    std::vector<Entry> m_entries;
    bool m_listKnown = false;
    // What PortMidi listed at its last start: its inputs' names in device order, and, where the
    // system can be asked, which appearance of each device that was (a device plugged back in has
    // the same name but is another port, which PortMidi knows only after a new start).
    std::vector<std::string> m_portMidiInputs;
    std::vector<std::string> m_portMidiIdentities;

    std::unique_ptr<wxMidiInDevice> m_device;
    int m_playingEntry = -1;
    std::string m_playingIdentity;
    wxString m_playingText;
    // Counts the devices opened, so that word from a reading thread about a device already let go
    // is not taken for the one playing now.
    int m_generation = 0;
    // The entry the player wants: picked now or at an earlier start. Opened whenever it is
    // listed and something else (or nothing) plays. A device opened only because nothing wanted
    // was there is not wanted: it gives way to the wanted one when that appears.
    wxString m_wanted;
    // Until the player picks one: the device this run opened first, by itself. Opened again when
    // it is back while another stands in; not kept for the next start.
    wxString m_firstOpened;
    // The device whose failure to open was said last, so a retry every look says it only once.
    wxString m_failureSaid;
    // Whether the system tells of inputs coming and going (otherwise the timer looks).
    bool m_watching = false;
    // Why nothing plays, said once until something plays again.
    bool m_idleSaid = false;
    // The entry of a device just let go, for the look that follows to say it is gone.
    wxString m_goneText;
    // Shared with the closes running on threads of their own: tells them whether this keytar
    // still exists to hear that they are done.
    struct CloseWord {
        std::mutex lock;
        Keytar* keytar;
    };
    std::shared_ptr<CloseWord> m_closeWord;

    // From the reading thread to the window's, in order.
    mutable std::mutex m_shownLock;
    std::vector<Shown> m_shown;
    std::vector<Shown> m_pending;  // on the reading thread: this drain's, handed over at its end
    // On the reading thread: what a drain sends reaches the system together at its end, one
    // hand-over instead of one per record (a chord, a burst); a lone note is its own drain.
    std::optional<InputBatch> m_batch;
    std::atomic<unsigned long> m_passes{0};
};
