#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui_support.h"

namespace {

using Sent = std::vector<std::string>;

class MidiInput : public FrameTest {
protected:
    // One input device with the default bindings, the window on `page` with an empty log.
    void Start(int page = kInputPage) {
        fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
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
        Send(0, c.status, c.data1, c.data2);
        EXPECT_EQ(Log(), c.log) << c.what;
        EXPECT_EQ(Output(), c.sent) << c.what;
    }
}

TEST_F(MidiInput, LastNoteFollowsEveryNoteOnOnChannelOneOnly) {
    Start(kHelpPage);
    Send(0, 0x90, 0x3C, 0x40);
    EXPECT_EQ(frame->m_lastNote, 0x3C);
    EXPECT_EQ(frame->m_lastVelocity, 0x40);
    Send(0, 0x91, 0x4D, 0x64);
    Send(0, 0x80, 0x4F, 0x10);
    Send(0, 0xE0, 0x11, 0x22);
    EXPECT_EQ(frame->m_lastNote, 0x3C);
    EXPECT_EQ(frame->m_lastVelocity, 0x40);
    Send(0, 0x90, 0x4D, 0x00);
    EXPECT_EQ(frame->m_lastNote, 0x4D);
    EXPECT_EQ(frame->m_lastVelocity, 0x00);
}

TEST_F(MidiInput, OutputPageShowsTheCodeAndOtherPagesShowNothing) {
    Start(kOutputPage);
    EXPECT_EQ(frame->m_midiCode->GetValue(), "0");
    Send(0, 0xE0, 0x00, 0x60);  // a bend shows no code
    EXPECT_EQ(frame->m_midiCode->GetValue(), "0");
    EXPECT_EQ(Output(), Sent{"move 150 0"});
    Send(0, 0x90, 0x3C, 0x40);
    EXPECT_EQ(frame->m_midiCode->GetValue(), "Pitch: 0x3C, 0xVelocity: 40");
    EXPECT_EQ(frame->m_lastNote, 0x3C);
    Send(0, 0x90, 0x05, 0x00);
    EXPECT_EQ(frame->m_midiCode->GetValue(), "Pitch: 0x5, 0xVelocity: 0");
    EXPECT_EQ(Log(), "");

    for (int page : {kHelpPage, kAboutPage, kLicensePage}) {
        Show(page);
        Send(0, 0x90, 0x4D, 0x64);
        EXPECT_EQ(Output(), (Sent{"key 56 down", "mouse 0x2"})) << "page " << page;
        EXPECT_EQ(Log(), "") << "page " << page;
        EXPECT_EQ(frame->m_midiCode->GetValue(), "Pitch: 0x5, 0xVelocity: 0") << "page " << page;
    }
}

TEST_F(MidiInput, FretStrumRuleCountsNoHeldFretsAndRepeatsAreSent) {
    Start();
    for (auto [note, velocity] : {std::pair{0x4D, 0x64},
                                  {0x4F, 0x64},
                                  {0x4D, 0x00},
                                  {0x4F, 0x00},
                                  {0x51, 0x40},
                                  {0x51, 0x40}}) {
        fake_pm_send_short(0, 0x90, note, velocity);
    }
    Drain(0);
    EXPECT_EQ(Output(), (Sent{"key 56 down", "mouse 0x2",     // Green
                              "key 43 down", "mouse 0x2",     // Red
                              "key 56 up", "mouse 0x4",       // Green off: strum off, Red held
                              "key 43 up", "mouse 0x4",       // Red off: strum off again
                              "key 58 down", "mouse 0x2",     // Yellow
                              "key 58 down", "mouse 0x2"}));  // Yellow again, no release between
}

TEST_F(MidiInput, BurstIsHandledInOrderAndSysExDoesNothing) {
    Start();
    const unsigned char sysex[] = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    fake_pm_send_sysex(0, sysex, sizeof sysex);
    for (int i = 0; i < 200; ++i) fake_pm_send_short(0, 0x90, 0x3C, 0x40 + (i % 2));
    fake_pm_send_sysex(0, sysex, sizeof sysex);
    fake_pm_send_short(0, 0x90, 0x54, 0x01);
    Drain(0);
    EXPECT_EQ(Output(), (Sent{"key A0 down", "mouse 0x2"}));
    EXPECT_EQ(frame->m_inputLog->GetNumberOfLines(), 203);  // 201 notes, the press, the end
}

// --- Device selection ----------------------------------------------------------------------

std::vector<std::string> CallLines() {
    std::vector<std::string> lines;
    std::string text = fake_pm_calls();
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// What the fake says when an open fails, without a full stop.
std::string FakeHostErrorText() {
    char text[256] = "";
    Pm_GetHostErrorText(text, sizeof text);
    std::string reason(text);
    while (!reason.empty() && reason.back() == '.') reason.pop_back();
    return reason;
}

long CountCalls(const std::string& call) {
    const std::vector<std::string> calls = CallLines();
    return std::count(calls.begin(), calls.end(), call);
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

TEST_F(MidiInput, ChoiceListsInputsOnlyAndTheFirstIsOpened) {
    fake_pm_add_device("Synth", "ALSA", FAKE_PM_OUTPUT);
    fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
    fake_pm_add_device("USB MIDI", "ALSA", FAKE_PM_INPUT);
    fake_pm_add_device("Out 2", "ALSA", FAKE_PM_OUTPUT);
    MakeFrame();
    EXPECT_EQ(Entries(frame->m_midiInputChoice),
              (std::vector<std::string>{"Keytar [ALSA]", "USB MIDI [ALSA]"}));
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), 0);
    EXPECT_TRUE(fake_pm_is_open(1));
    EXPECT_FALSE(fake_pm_is_open(2));

    PickEntry(*frame, 1);
    EXPECT_FALSE(fake_pm_is_open(1));
    EXPECT_TRUE(fake_pm_is_open(2));
    Send(2, 0x90, 0x4D, 0x64);
    EXPECT_EQ(Output(), (Sent{"key 56 down", "mouse 0x2"}));

    // The current entry again: closed first, then opened anew.
    PickEntry(*frame, 1);
    const std::vector<std::string> calls = CallLines();
    const std::vector<std::string> tail(calls.end() - 4, calls.end() - 1);
    EXPECT_EQ(tail, (std::vector<std::string>{"Pm_Close 2",
                                              "Pm_OpenInput 2 " + std::to_string(kInputQueueSize),
                                              "Pm_SetFilter 2 0x3C00FF4F"}));
    EXPECT_TRUE(fake_pm_is_open(2));

    CloseFrame();
    EXPECT_FALSE(fake_pm_is_open(2));
    EXPECT_EQ(CallLines().back(), "Pm_Close 2");
}

TEST_F(MidiInput, WithoutInputsNothingIsOpenedAndBindingsStillWork) {
    fake_pm_add_device("Synth", "ALSA", FAKE_PM_OUTPUT);
    MakeFrame();
    EXPECT_EQ(frame->m_midiInputChoice->GetCount(), 0u);
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(frame->m_keytar->PlayingEntry(), -1);
    EXPECT_EQ(CallLines(), (std::vector<std::string>{"Pt_Start 1", "Pm_Initialize"}));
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

TEST_F(MidiInput, BrokenDevicesLeaveTheWindowWorkingAndIdle) {
    fake_pm_add_device("Broken", "ALSA", FAKE_PM_INPUT | FAKE_PM_OPEN_FAILS);
    fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
    MakeFrame();
    EXPECT_EQ(frame->m_keytar->PlayingEntry(), -1);
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), wxNOT_FOUND) << "shown as playing";
    double cpu = ProcessCpuSeconds();
    RunLoopFor(0.3);
    EXPECT_LT(ProcessCpuSeconds() - cpu, 0.15) << "busy with a device that failed to open";

    PickEntry(*frame, 1);
    Send(1, 0x90, 0x35, 0x40);
    EXPECT_EQ(Output(), Sent{"mouse 0x20"});
    // A failing stream is closed at once and what its device held is let go; still listed, the
    // device is opened again.
    fake_pm_fail(1);
    fake_pm_send_short(1, 0x90, 0x36, 0x40);
    ASSERT_TRUE(WaitFor([&] { return Output().size() == 2; }));
    EXPECT_EQ(Output(), (Sent{"mouse 0x20", "mouse 0x40"}));
    ASSERT_TRUE(WaitFor([&] { return CountCalls("Pm_Close 1") == 1; }));
    cpu = ProcessCpuSeconds();
    RunLoopFor(0.3);
    EXPECT_LT(ProcessCpuSeconds() - cpu, 0.15) << "busy after a device failed";

    // Still usable: another entry can be picked.
    PickEntry(*frame, 1);
    Send(1, 0x90, 0x35, 0x00);
    EXPECT_EQ(Output(), (Sent{"mouse 0x20", "mouse 0x40", "mouse 0x40"}));
}

// Choosing a device lets go of what the one before held: its Note Offs will never come.
TEST_F(MidiInput, AnotherDeviceReleasesWhatTheLastOneHeld) {
    fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
    fake_pm_add_device("Pads", "ALSA", FAKE_PM_INPUT);
    MakeFrame();
    Send(0, 0x90, 0x4D, 0x64);
    Send(0, 0x90, 0x36, 0x64);
    Send(0, 0x90, 0x35, 0x64);
    Send(0, 0x90, 0x35, 0x00);
    recorder.Clear();
    PickEntry(*frame, 1);
    EXPECT_EQ(Output(), (Sent{"key 56 up", "mouse 0x4", "key 1B up"}));
    recorder.Clear();
    PickEntry(*frame, 0);
    EXPECT_EQ(Output(), Sent{});
}

// PortMidi lists devices only when it starts. While none is open it is started again every few
// seconds, and the device last opened is opened again as soon as it is listed.
TEST_F(MidiInput, ADeviceThatLeavesIsLetGoAndOpenedAgainWhenItIsBack) {
    fake_pm_add_device("Synth", "ALSA", FAKE_PM_OUTPUT);
    fake_pm_add_device("Pads", "ALSA", FAKE_PM_INPUT);
    fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
    MakeFrame();
    PickEntry(*frame, 1);
    Send(2, 0x90, 0x4D, 0x64);
    recorder.Clear();

    fake_pm_unplug("Keytar");
    ASSERT_TRUE(WaitFor([&] { return Output().size() == 2; }));
    EXPECT_EQ(Output(), (Sent{"key 56 up", "mouse 0x4"}));
    // Looked for: gone from the list, and the other input is opened meanwhile.
    ASSERT_TRUE(WaitFor([&] { return fake_pm_is_open(1) == 1; }, 5.0));
    EXPECT_EQ(Entries(frame->m_midiInputChoice), (std::vector<std::string>{"Pads [ALSA]"}));

    // Back while another is open: nothing looks, so it waits to be chosen...
    fake_pm_plug("Keytar", "ALSA", FAKE_PM_INPUT);
    // ...until that one leaves as well.
    const long closed = CountCalls("Pm_Close 1");
    fake_pm_unplug("Pads");
    ASSERT_TRUE(WaitFor([&] { return CountCalls("Pm_Close 1") == closed + 1; }));
    ASSERT_TRUE(WaitFor([&] { return fake_pm_is_open(1) == 1; }, 5.0));
    EXPECT_EQ(Entries(frame->m_midiInputChoice), (std::vector<std::string>{"Keytar [ALSA]"}));
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), 0);
    recorder.Clear();
    Send(1, 0x90, 0x36, 0x64);
    EXPECT_EQ(Output(), Sent{"key 1B down"});

    // Each look restarts PortMidi with no stream open; the timer keeps running throughout.
    const std::vector<std::string> calls = CallLines();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Pt_Start 1"), 1);
    std::string open;
    for (const std::string& call : calls) {
        if (call.rfind("Pm_OpenInput", 0) == 0) open = call;
        if (call.rfind("Pm_Close", 0) == 0) open.clear();
        EXPECT_FALSE(call == "Pm_Terminate" && !open.empty()) << "restarted while " << open;
    }
}

// A device whose stream failed but which is still listed is the one opened again, not the first.
TEST_F(MidiInput, TheDeviceLastOpenedIsPreferredWhenItIsListedAgain) {
    fake_pm_add_device("Pads", "ALSA", FAKE_PM_INPUT);
    fake_pm_add_device("Keytar", "ALSA", FAKE_PM_INPUT);
    MakeFrame();
    PickEntry(*frame, 1);
    fake_pm_fail(1);
    ASSERT_TRUE(WaitFor([&] { return CountCalls("Pm_Close 1") == 1; }));
    ASSERT_TRUE(WaitFor([&] { return fake_pm_is_open(1) == 1; }, 5.0));
    EXPECT_FALSE(fake_pm_is_open(0));
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), 1);
    Send(1, 0x90, 0x3A, 0x40);
    EXPECT_EQ(Output(), Sent{"mouse 0x2"});
}

// A device another program holds: not shown as playing, said once in the log however often it is
// tried again, and no thread reads it.
TEST_F(MidiInput, ADeviceThatCannotBeOpenedSaysWhyOnceAndIsNotShownPlaying) {
    fake_pm_add_device("Busy", "ALSA", FAKE_PM_INPUT | FAKE_PM_OPEN_FAILS);
    MakeFrame();  // on the Input page, where it tries the device first
    for (int look = 0; look < 3; ++look) frame->m_keytar->LookNow();
    RunLoopFor(0.1);
    EXPECT_EQ(Log(), "Unable to open Busy [ALSA]: " + std::string(FakeHostErrorText()) + ".\n");
    EXPECT_EQ(frame->m_keytar->PlayingEntry(), -1);
    EXPECT_EQ(frame->m_midiInputChoice->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(Entries(frame->m_midiInputChoice), (std::vector<std::string>{"Busy [ALSA]"}));
    EXPECT_EQ(fake_pm_poll_count(0), 0) << "something reads a device that is not open";
}

}  // namespace
