#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui_support.h"

namespace {

using Sent = std::vector<std::string>;

const char kThrough[] = "Midi Through Port-0 [ALSA]";
const char kWaitingNotice[] =
    "Waiting for a MIDI keytar: Corvelle opens it as soon as it is plugged in.\n";

const char kLostNotice[] =
    "Messages were lost: the keytar sent more than could be read in time, so every button was "
    "let go.\n";

class MidiInput : public FrameTest {
protected:
    // One input device with the default bindings, the window on `page` with an empty log.
    void Start(int page = kInputPage) {
        Plug("in:Keytar");
        MakeFrame();
        Show(page);
    }

    void Show(int page) {
        frame->m_notebook->SetSelection(page);
        frame->m_inputLog->Clear();
        recorder.Clear();
    }

    std::string Log() const { return frame->m_inputLog->GetValue().ToStdString(); }
    Sent Output() const { return Describe(recorder.Sent()); }

    // Pads and the Keytar listed, the Keytar picked, then unplugged: true once Pads plays.
    bool PickTheKeytarAndUnplugIt();
};

TEST_F(MidiInput, MessagesOnTheInputPage) {
    Start();
    struct Case {
        const char* what;
        unsigned status, data1, data2;
        std::string log;
        Sent sent;
    };
    const std::vector<Case> cases = {
        {"fret press",
         0x90,
         0x4D,
         0x64,
         "Received Note On (Pitch: 0x4D, 0xVelocity: 64)\n Press Green\n",
         {"key 56 down", "mouse 0x2"}},
        {"fret release",
         0x90,
         0x4D,
         0x00,
         "Received Note On (Pitch: 0x4D, 0xVelocity: 0)\n Release Green\n",
         {"key 56 up", "mouse 0x4"}},
        {"star power",
         0x90,
         0x35,
         0x40,
         "Received Note On (Pitch: 0x35, 0xVelocity: 40)\n Press StarPower\n",
         {"mouse 0x20"}},
        {"strum itself",
         0x90,
         0x3A,
         0x40,
         "Received Note On (Pitch: 0x3A, 0xVelocity: 40)\n Press StrumDown\n",
         {"mouse 0x2"}},
        {"menu",
         0x90,
         0x36,
         0x7F,
         "Received Note On (Pitch: 0x36, 0xVelocity: 7F)\n Press Menu\n",
         {"key 1B down"}},
        {"unbound", 0x90, 0x3C, 0x40, "Received Note On (Pitch: 0x3C, 0xVelocity: 40)\n", {}},
        {"bend up",
         0xE0,
         0x00,
         0x60,
         "Received Pitch Bend 96 0.500000 (0x0, 0x60)\n",
         {"move 150 0"}},
        {"bend centre",
         0xE0,
         0x7F,
         0x40,
         "Received Pitch Bend 64 0.000000 (0x7F, 0x40)\n",
         {"move 0 0"}},
        {"bend down",
         0xE0,
         0x00,
         0x00,
         "Received Pitch Bend 0 -1.000000 (0x0, 0x0)\n",
         {"move 300 0"}},
        {"note off", 0x80, 0x4D, 0x40, "", {}},
        {"note on channel 2", 0x91, 0x4D, 0x64, "", {}},
        {"note on channel 16", 0x9F, 0x4D, 0x64, "", {}},
        {"bend channel 2", 0xE1, 0x00, 0x60, "", {}},
        {"control change", 0xB0, 0x07, 0x64, "", {}},
        {"program change", 0xC0, 0x05, 0x00, "", {}},
        {"aftertouch", 0xA0, 0x4D, 0x20, "", {}},
    };
    for (const Case& c : cases) {
        frame->m_inputLog->Clear();
        recorder.Clear();
        Send(c.status, c.data1, c.data2);
        EXPECT_EQ(Log(), c.log) << c.what;
        EXPECT_EQ(Output(), c.sent) << c.what;
    }
}

TEST_F(MidiInput, LastNoteFollowsEveryNoteOnOnChannelOneOnly) {
    Start(kHelpPage);
    Send(0x90, 0x3C, 0x40);
    EXPECT_EQ(frame->m_lastNote, 0x3C);
    EXPECT_EQ(frame->m_lastVelocity, 0x40);
    Send(0x91, 0x4D, 0x64);
    Send(0x80, 0x4F, 0x10);
    Send(0xE0, 0x11, 0x22);
    EXPECT_EQ(frame->m_lastNote, 0x3C);
    EXPECT_EQ(frame->m_lastVelocity, 0x40);
    Send(0x90, 0x4D, 0x00);
    EXPECT_EQ(frame->m_lastNote, 0x4D);
    EXPECT_EQ(frame->m_lastVelocity, 0x00);
}

TEST_F(MidiInput, OutputPageShowsTheCodeAndOtherPagesShowNothing) {
    Start(kOutputPage);
    EXPECT_EQ(frame->m_midiCode->GetValue(), "0");
    Send(0xE0, 0x00, 0x60);  // a bend shows no code
    EXPECT_EQ(frame->m_midiCode->GetValue(), "0");
    EXPECT_EQ(Output(), Sent{"move 150 0"});
    Send(0x90, 0x3C, 0x40);
    EXPECT_EQ(frame->m_midiCode->GetValue(), "Pitch: 0x3C, 0xVelocity: 40");
    EXPECT_EQ(frame->m_lastNote, 0x3C);
    Send(0x90, 0x05, 0x00);
    EXPECT_EQ(frame->m_midiCode->GetValue(), "Pitch: 0x5, 0xVelocity: 0");
    EXPECT_EQ(Log(), "");

    for (int page : {kHelpPage, kAboutPage, kLicensePage}) {
        Show(page);
        Send(0x90, 0x4D, 0x64);
        EXPECT_EQ(Output(), (Sent{"key 56 down", "mouse 0x2"})) << "page " << page;
        EXPECT_EQ(Log(), "") << "page " << page;
        EXPECT_EQ(frame->m_midiCode->GetValue(), "Pitch: 0x5, 0xVelocity: 0") << "page " << page;
    }
}

TEST_F(MidiInput, FretStrumRuleCountsNoHeldFretsAndRepeatsAreSent) {
    Start();
    Feed({"short Keytar 90 4D 64", "short Keytar 90 4F 64", "short Keytar 90 4D 00",
          "short Keytar 90 4F 00", "short Keytar 90 51 40", "short Keytar 90 51 40"});
    EXPECT_EQ(Output(), (Sent{"key 56 down", "mouse 0x2",     // Green
                              "key 43 down", "mouse 0x2",     // Red
                              "key 56 up", "mouse 0x4",       // Green off: strum off, Red held
                              "key 43 up", "mouse 0x4",       // Red off: strum off again
                              "key 58 down", "mouse 0x2",     // Yellow
                              "key 58 down", "mouse 0x2"}));  // Yellow again, no release between
}

TEST_F(MidiInput, BurstIsHandledInOrderAndSysExDoesNothing) {
    Start();
    // As many as the sequencer holds for its reader at once (200 events, a short SysEx two).
    const std::string sysex = "sysex Keytar F0 43 10 4C 00 00 7E 00 F7";
    Feed({sysex, "notes Keytar 190 3C 40 41", sysex, "short Keytar 90 54 01"});
    EXPECT_EQ(Output(), (Sent{"key A0 down", "mouse 0x2"}));
    EXPECT_EQ(frame->m_inputLog->GetNumberOfLines(), 193);  // 191 notes, the press, the end
    EXPECT_EQ(CountSequencerLines("enospc "), 0);
}

// --- Device selection ----------------------------------------------------------------------

// Whether PortMidi holds a subscription to the device named `name`: each open subscribes to its
// port and each close unsubscribes, whatever the sequencer answers.
bool Subscribed(const std::string& name) {
    if (name == "Midi Through") {
        return CountSequencerLines("subscribe Midi Through Port-0 ") >
               CountSequencerLines("unsubscribe Midi Through Port-0 ");
    }
    return CountSequencerLines("subscribe " + name + " ") >
           CountSequencerLines("unsubscribe " + name + " ");
}

std::vector<std::string> Entries(wxChoice* choice) {
    std::vector<std::string> entries;
    for (unsigned i = 0; i < choice->GetCount(); ++i) {
        entries.push_back(choice->GetString(i).ToStdString());
    }
    return entries;
}

void PickEntry(FrameProbe& frame, int entry) {
    frame.m_midiInputChoice->SetSelection(entry);
    wxCommandEvent event(wxEVT_CHOICE, ID_MIDI_INPUT_CHOICE);
    event.SetInt(entry);
    event.SetEventObject(frame.m_midiInputChoice);
    frame.m_midiInputChoice->GetEventHandler()->ProcessEvent(event);
}

// The kernel's Midi Through is listed first, and may be picked; with nothing picked, the first
// device (a sound card's port) is opened.
TEST_F(MidiInput, ChoiceListsInputsOnlyAndTheFirstDeviceIsOpened) {
    for (const char* device : {"out:Synth", "in:Keytar", "in:USB MIDI", "out:Out 2"}) Plug(device);
    MakeFrame();
    EXPECT_EQ(Entries(frame->m_midiInputChoice),
              (std::vector<std::string>{kThrough, "Keytar [ALSA]", "USB MIDI [ALSA]"}));
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), 1);
    EXPECT_FALSE(Subscribed("Midi Through"));
    EXPECT_TRUE(Subscribed("Keytar"));
    EXPECT_FALSE(Subscribed("USB MIDI"));

    PickEntry(*frame, 2);
    EXPECT_FALSE(Subscribed("Keytar"));
    EXPECT_TRUE(Subscribed("USB MIDI"));
    Send(0x90, 0x4D, 0x64, "4");  // by PortMidi's number: the fake's commands split at spaces
    EXPECT_EQ(Output(), (Sent{"key 56 down", "mouse 0x2"}));

    // The current entry again: closed first, then opened anew.
    PickEntry(*frame, 2);
    std::vector<std::string> log = SequencerLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].rfind("unsubscribe USB MIDI ", 0), 0u) << log[log.size() - 2];
    EXPECT_EQ(log.back().rfind("subscribe USB MIDI ", 0), 0u) << log.back();
    EXPECT_TRUE(Subscribed("USB MIDI"));

    CloseFrame();
    EXPECT_FALSE(Subscribed("USB MIDI"));
    // The input's subscription is the last thing ended, but for the window's own connection that
    // only asked which inputs there are.
    log = SequencerLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].rfind("unsubscribe USB MIDI ", 0), 0u) << log[log.size() - 2];
    EXPECT_EQ(log.back().rfind("close ", 0), 0u) << log.back();
}

// Only Midi Through and an output: nothing is opened, and the log says once what Corvelle waits
// for.
TEST_F(MidiInput, WithoutADeviceNothingIsOpenedTheLogSaysWhyAndBindingsStillWork) {
    Plug("out:Synth");
    MakeFrame();
    EXPECT_EQ(Entries(frame->m_midiInputChoice), std::vector<std::string>{kThrough});
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(frame->m_keytar->PlayingEntry(), -1);
    frame->m_keytar->LookNow();
    frame->m_keytar->LookNow();
    EXPECT_EQ(Log(), kWaitingNotice);
    // Nothing subscribed but the window's own watch of the announcements, and PortMidi not
    // started again for a list that did not change.
    EXPECT_EQ(CountSequencerLines("subscribe "), CountSequencerLines("subscribe Announce 0:1 "));
    EXPECT_EQ(CountSequencerLines("close "), 0);
    EXPECT_EQ(frame->Rows().size(), 9u);
    frame->m_buttonChoice->SetSelection(Menu);
    frame->Click(ID_ASSIGN_BUTTON);
    EXPECT_EQ(frame->Rows().front(), "0 Menu");
}

double ProcessCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A stream that reports errors is the PortMidi fake's alone (Debian's PortMidi over ALSA never
// reports one): the end-to-end tests show it on that fake.
TEST_F(MidiInput, BrokenDevicesLeaveTheWindowWorkingAndIdle) {
    Plug("in-busy:Broken");
    Plug("in:Keytar");
    MakeFrame();
    EXPECT_EQ(frame->m_keytar->PlayingEntry(), -1);
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), wxNOT_FOUND) << "shown as playing";
    const double cpu = ProcessCpuSeconds();
    RunLoopFor(0.3);
    EXPECT_LT(ProcessCpuSeconds() - cpu, 0.15) << "busy with a device that failed to open";

    PickEntry(*frame, 2);
    Send(0x90, 0x35, 0x40);
    EXPECT_EQ(Output(), Sent{"mouse 0x20"});
    // Still usable: the entry can be picked again (which lets go of what it held, as any choice
    // does), and the release then comes once more from the keytar.
    PickEntry(*frame, 2);
    Send(0x90, 0x35, 0x00);
    EXPECT_EQ(Output(), (Sent{"mouse 0x20", "mouse 0x40", "mouse 0x40"}));
}

// Choosing a device lets go of what the one before held: its Note Offs will never come.
TEST_F(MidiInput, AnotherDeviceReleasesWhatTheLastOneHeld) {
    Plug("in:Keytar");
    Plug("in:Pads");
    MakeFrame();
    Send(0x90, 0x4D, 0x64);
    Send(0x90, 0x36, 0x64);
    Send(0x90, 0x35, 0x64);
    Send(0x90, 0x35, 0x00);
    recorder.Clear();
    PickEntry(*frame, 2);
    EXPECT_EQ(Output(), (Sent{"key 56 up", "mouse 0x4", "key 1B up"}));
    recorder.Clear();
    PickEntry(*frame, 1);
    EXPECT_EQ(Output(), Sent{});
}

// What overflows the sequencer's FIFO for the reader: its next read loses what waited.
const char* const kFloods[] = {"burst Keytar 2000", "enospc Keytar"};

// After a flood the sequencer could not keep for the reader, a fret is played.
TEST_F(MidiInput, AFretAfterAFloodIsPlayed) {
    for (const char* flood : kFloods) {
        SCOPED_TRACE(flood);
        Start();
        const long lost = CountSequencerLines("enospc ");
        Feed({flood});
        EXPECT_EQ(CountSequencerLines("enospc "), lost + 1);
        Send(0x90, 0x51, 0x40);
        EXPECT_EQ(Output(), (Sent{"key 58 down", "mouse 0x2"}));
        CloseFrame();
        delete MidiService::Instance();
        EXPECT_EQ(fake_alsa_violations(), 0) << fake_alsa_log();
        fake_alsa_reset();
    }
}

// Messages the sequencer could not keep for the reader are lost, Note Offs perhaps among them:
// every button held is let go and the log says so once. PortMidi itself never says it (its
// alsa_poll takes the sequencer's -ENOSPC for "nothing waiting"); the program sees the error on
// its way to PortMidi.
TEST_F(MidiInput, LostMessagesLetGoOfEverythingHeldAndSayItOnce) {
    for (const char* flood : kFloods) {
        SCOPED_TRACE(flood);
        Start();
        Send(0x90, 0x4D, 0x64);
        ASSERT_EQ(Output(), (Sent{"key 56 down", "mouse 0x2"}));
        Show(kInputPage);
        Feed({flood});
        EXPECT_EQ(Log(), kLostNotice);
        EXPECT_EQ(Output(), (Sent{"key 56 up", "mouse 0x4"}));
        recorder.Clear();
        Send(0x90, 0x51, 0x40);
        EXPECT_EQ(Output(), (Sent{"key 58 down", "mouse 0x2"}));
        EXPECT_EQ(Log(), std::string(kLostNotice) +
                             "Received Note On (Pitch: 0x51, 0xVelocity: 40)\n Press Yellow\n");
        CloseFrame();
        delete MidiService::Instance();
        EXPECT_EQ(fake_alsa_violations(), 0) << fake_alsa_log();
        fake_alsa_reset();
    }
}

// More events than a small queue would hold, with a SysEx of a whole sequencer piece among the
// notes: the filter keeps the SysEx out, and every note and the fret after it are played.
TEST_F(MidiInput, ASysExAmidManyNotesLeavesTheFretAfterThemPlayed) {
    Start();
    std::string sysex = "sysex Keytar F0";
    for (int i = 0; i < 254; ++i) sysex += " 7D";
    sysex += " F7";
    Feed({"notes Keytar 51 3C 40", sysex, "notes Keytar 5 3C 41", "short Keytar 90 4D 64"});
    EXPECT_EQ(CountSequencerLines("readable Keytar F0"), 1) << "the SysEx never came";
    EXPECT_EQ(Output(), (Sent{"key 56 down", "mouse 0x2"}));
    const std::string log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 51 + 5 + 2);
    const std::string fret = "Received Note On (Pitch: 0x4D, 0xVelocity: 64)\n Press Green\n";
    ASSERT_GE(log.size(), fret.size());
    EXPECT_EQ(log.substr(log.size() - fret.size()), fret);
    // The five notes after the SysEx, in their place after the fifty-one before it.
    EXPECT_GT(log.find("Velocity: 41)"), log.rfind("Velocity: 40)"));
    EXPECT_EQ(CountSequencerLines("enospc "), 0);
}

// Unplugged with a fret held: the fret is let go at once, the log says the keytar is gone and
// that Corvelle waits for it, and the entry leaves the list.
TEST_F(MidiInput, ADeviceThatLeavesIsLetGo) {
    Start();
    Send(0x90, 0x4D, 0x64);
    recorder.Clear();
    fake_alsa_command("unplug Keytar");
    ASSERT_TRUE(WaitFor([&] { return Output().size() == 2; }, 2.5)) << "still held";
    EXPECT_EQ(Output(), (Sent{"key 56 up", "mouse 0x4"}));
    ASSERT_TRUE(WaitFor([&] { return Log().find("is gone") != std::string::npos; }));
    EXPECT_EQ(Log(), std::string("Received Note On (Pitch: 0x4D, 0xVelocity: 64)\n Press Green\n"
                                 "Keytar [ALSA] is gone: every button it held was let go.\n") +
                         kWaitingNotice);
    ASSERT_TRUE(WaitFor([&] { return frame->m_midiInputChoice->GetCount() == 1; }, 2.5));
    EXPECT_EQ(frame->m_keytar->PlayingEntry(), -1);
    EXPECT_FALSE(Subscribed("Keytar"));
}

// Plugged back in (under its old client number, as the kernel gives it), the keytar plays again
// without anyone touching the window, and the list shows it playing; also when it is back before
// the window's thread had a moment to look (a loose cable, a hub resetting).
TEST_F(MidiInput, ADeviceThatLeavesPlaysAgainWhenItIsBack) {
    for (const bool quick : {false, true}) {
        SCOPED_TRACE(quick ? "back at once" : "back later");
        Start();
        const int before = fake_alsa_client_of("Keytar");
        Send(0x90, 0x4D, 0x64);
        recorder.Clear();
        fake_alsa_command("unplug Keytar");
        if (!quick) {
            ASSERT_TRUE(WaitFor([&] { return frame->m_midiInputChoice->GetCount() == 1; }, 2.5));
        }
        Plug("in:Keytar");
        EXPECT_EQ(fake_alsa_client_of("Keytar"), before);
        ASSERT_TRUE(WaitFor([&] { return Output().size() == 2; }, 2.5)) << "still held";
        EXPECT_EQ(Output(), (Sent{"key 56 up", "mouse 0x4"}));
        ASSERT_TRUE(WaitFor(
            [&] {
                return frame->m_keytar->PlayingEntry() == 1 &&
                       CountSequencerLines("subscribe Keytar ") == 2;
            },
            3.0))
            << fake_alsa_log() << Log();
        EXPECT_EQ(Entries(frame->m_midiInputChoice),
                  (std::vector<std::string>{kThrough, "Keytar [ALSA]"}));
        EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), 1);
        EXPECT_TRUE(Subscribed("Keytar"));
        EXPECT_EQ(CountSequencerLines("refused "), 0);
        recorder.Clear();
        Send(0x90, 0x36, 0x64);
        EXPECT_EQ(Output(), Sent{"key 1B down"});
        // Back at once, it was never gone for the player: the log says nothing of it.
        if (quick) EXPECT_EQ(Log().find("is gone"), std::string::npos) << Log();
        CloseFrame();
        delete MidiService::Instance();
        EXPECT_EQ(fake_alsa_violations(), 0) << fake_alsa_log();
        fake_alsa_reset();
    }
}

bool MidiInput::PickTheKeytarAndUnplugIt() {
    Plug("in:Pads");
    Plug("in:Keytar");
    MakeFrame();
    PickEntry(*frame, 2);
    fake_alsa_command("unplug Keytar");
    return WaitFor([&] { return Subscribed("Pads"); }, 3.0);
}

// PortMidi lists devices only when it starts, and may start again only with no stream open.
TEST_F(MidiInput, PortMidiStartsAgainOnlyWithNoStreamOpen) {
    ASSERT_TRUE(PickTheKeytarAndUnplugIt());
    Plug("in:Keytar");
    ASSERT_TRUE(WaitFor([&] { return Subscribed("Keytar"); }, 3.0));
    std::vector<std::string> open;
    long restarts = 0;
    for (const std::string& line : SequencerLog()) {
        // The window's own watch of the announcements is no stream of PortMidi's.
        if (line.find(" Announce 0:1 ") != std::string::npos) continue;
        if (line.rfind("subscribe ", 0) == 0) open.push_back(line);
        if (line.rfind("unsubscribe ", 0) == 0 && !open.empty()) open.pop_back();
        if (line == "close 128") {
            ++restarts;
            EXPECT_TRUE(open.empty()) << "PortMidi started again while open: " << open.back();
        }
    }
    EXPECT_GE(restarts, 2) << "not started again for the inputs that came and went";
}

// The device last picked is the one opened again when it is back, though another plays by then.
TEST_F(MidiInput, TheDeviceLastPickedIsPreferredWhenItIsListedAgain) {
    // Gone: the other input plays meanwhile.
    ASSERT_TRUE(PickTheKeytarAndUnplugIt());
    EXPECT_EQ(Entries(frame->m_midiInputChoice),
              (std::vector<std::string>{kThrough, "Pads [ALSA]"}));
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), 1);

    Plug("in:Keytar");
    ASSERT_TRUE(WaitFor([&] { return Subscribed("Keytar"); }, 3.0));
    EXPECT_FALSE(Subscribed("Pads"));
    EXPECT_EQ(Entries(frame->m_midiInputChoice),
              (std::vector<std::string>{kThrough, "Pads [ALSA]", "Keytar [ALSA]"}));
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), 2);
    recorder.Clear();
    Send(0x90, 0x3A, 0x40);
    EXPECT_EQ(Output(), Sent{"mouse 0x2"});
}

// The input the player picked is kept with the bindings (beside them, where a reader of the
// bindings alone passes over it) and opened at the next start, wherever it is listed; without
// it listed the first device stands in and gives way to it when it is plugged in.
TEST_F(MidiInput, TheInputPickedIsKeptAcrossStarts) {
    Plug("in:Pads");
    Plug("in:Keytar");
    MakeFrame();
    EXPECT_TRUE(Subscribed("Pads"));
    EXPECT_EQ(ReadFile(home.SettingsPath()).find("MidiInput"), std::string::npos)
        << "nothing picked yet";
    PickEntry(*frame, 2);
    const std::string saved = ReadFile(home.SettingsPath());
    EXPECT_NE(saved.find(" </Buttons>\n <MidiInput Name=\"Keytar [ALSA]\"/>\n</Corvelle>"),
              std::string::npos)
        << saved;
    // An edit of the bindings keeps it.
    frame->m_buttonChoice->SetSelection(Menu);
    frame->Click(ID_ASSIGN_BUTTON);
    EXPECT_NE(ReadFile(home.SettingsPath()).find("MidiInput Name=\"Keytar [ALSA]\""),
              std::string::npos);
    CloseFrame();

    MakeFrame();
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), 2);
    EXPECT_TRUE(Subscribed("Keytar"));
    EXPECT_FALSE(Subscribed("Pads"));
    CloseFrame();

    fake_alsa_command("unplug Keytar");
    MakeFrame();
    EXPECT_TRUE(Subscribed("Pads")) << "nothing stands in for the input picked";
    Send(0x90, 0x4D, 0x64, "Pads");
    recorder.Clear();
    Plug("in:Keytar");
    ASSERT_TRUE(WaitFor([&] { return Subscribed("Keytar"); }, 3.0));
    EXPECT_FALSE(Subscribed("Pads"));
    // The stand-in lets go of what it held as it gives way.
    EXPECT_EQ(Output(), (Sent{"key 56 up", "mouse 0x4"}));
}

void CountRemoved(GtkTreeModel*, GtkTreePath*, gpointer count) { ++*static_cast<int*>(count); }

// A device plugged in while another plays is listed within a look, and the one playing stays
// picked; a look that finds nothing new leaves the list alone (an open drop-down stays open).
TEST_F(MidiInput, ADevicePluggedInIsListedAndALookThatFindsNothingNewChangesNothing) {
    Start();
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(frame->m_midiInputChoice->GetHandle()));
    ASSERT_NE(model, nullptr);
    int removed = 0;
    const gulong handler = g_signal_connect(model, "row-deleted", G_CALLBACK(CountRemoved), &removed);
    for (int look = 0; look < 3; ++look) frame->m_keytar->LookNow();
    RunLoopFor(0.1);
    EXPECT_EQ(removed, 0) << "the list was made again";
    EXPECT_EQ(Entries(frame->m_midiInputChoice),
              (std::vector<std::string>{kThrough, "Keytar [ALSA]"}));
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), 1);

    Send(0x90, 0x4D, 0x64);
    Plug("in:Pads");
    ASSERT_TRUE(WaitFor([&] { return frame->m_midiInputChoice->GetCount() == 3; }, 2.5));
    g_signal_handler_disconnect(model, handler);
    EXPECT_EQ(Entries(frame->m_midiInputChoice),
              (std::vector<std::string>{kThrough, "Keytar [ALSA]", "Pads [ALSA]"}));
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), 1);
    EXPECT_EQ(frame->m_keytar->PlayingEntry(), 1);
    EXPECT_FALSE(Subscribed("Pads"));
    // Still playing, and still holding the fret: nothing was let go.
    Send(0x90, 0x4D, 0x00);
    EXPECT_EQ(Output(), (Sent{"key 56 down", "mouse 0x2", "key 56 up", "mouse 0x4"}));
}

// A device another program holds: not shown as playing, said once in the log however often it is
// tried again, and no thread reads it.
TEST_F(MidiInput, ADeviceThatCannotBeOpenedSaysWhyOnceAndIsNotShownPlaying) {
    Plug("in-busy:Busy");
    MakeFrame();  // on the Input page, where it tries the device first
    for (int look = 0; look < 3; ++look) frame->m_keytar->LookNow();
    RunLoopFor(0.1);
    EXPECT_EQ(Log(), "Unable to open Busy [ALSA]: Device or resource busy.\n");
    EXPECT_EQ(frame->m_keytar->PlayingEntry(), -1);
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(Entries(frame->m_midiInputChoice),
              (std::vector<std::string>{kThrough, "Busy [ALSA]"}));
    // Tried at every look, refused every time, never read.
    EXPECT_EQ(CountSequencerLines("refused Busy "), 4);
    EXPECT_EQ(CountSequencerLines("subscribe Busy "), 0);
    const unsigned long passes = frame->m_keytar->Passes();
    RunLoopFor(0.1);
    EXPECT_EQ(frame->m_keytar->Passes(), passes) << "something reads a device that is not open";
}

}  // namespace
