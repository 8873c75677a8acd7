// Shared pieces of the GUI tests: a real wxApp runs them under Xvfb (see gui_main.cpp).
#pragma once

#include <gtest/gtest.h>
#include <wx/modalhook.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_alsa.h"
#include "midi/wxMidi.h"
#include "support/input_recorder.h"
#include "support/temp_home.h"
#include "ui/corvelle_frame.h"

// Runs the main loop until `done` holds or `seconds` pass; true when it held.
bool WaitFor(const std::function<bool()>& done, double seconds = 3.0);

// Lets the loop run for a while: for checking that something does NOT happen.
void RunLoopFor(double seconds);

// The real window, with its state and controls in reach of the tests.
class FrameProbe : public CorvelleFrame {
public:
    using CorvelleFrame::m_aboutBitmap;
    using CorvelleFrame::m_aboutHtml;
    using CorvelleFrame::m_assignButton;
    using CorvelleFrame::m_buttonChoice;
    using CorvelleFrame::m_buttonLabel;
    using CorvelleFrame::m_codeMap;
    using CorvelleFrame::m_deleteHint;
    using CorvelleFrame::m_helpHtml;
    using CorvelleFrame::m_inputLog;
    using CorvelleFrame::m_inputLogLabel;
    using CorvelleFrame::m_keytar;
    using CorvelleFrame::m_lastNote;
    using CorvelleFrame::m_lastVelocity;
    using CorvelleFrame::m_licenseHtml;
    using CorvelleFrame::m_mappingList;
    using CorvelleFrame::m_midiCode;
    using CorvelleFrame::m_midiCodeLabel;
    using CorvelleFrame::m_midiInputChoice;
    using CorvelleFrame::m_midiInputLabel;
    using CorvelleFrame::m_notebook;
    using CorvelleFrame::m_resetButton;

    // "MIDI Button" per row of the binding list, e.g. "3A StrumDown".
    std::vector<std::string> Rows() const;
    // Clicks a button of the Output page the way the toolkit reports a click.
    void Click(int id);
    // Presses `key` in the binding list as the list control reports it.
    void ListKeyDown(int key);
};

// Catches modal dialogs (the save error box) instead of showing them.
class BoxCatcher : public wxModalDialogHook {
public:
    BoxCatcher() { Register(); }
    ~BoxCatcher() override { Unregister(); }

    std::vector<std::string> captions;
    std::vector<std::string> messages;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}
};

// The fake sequencer's log lines so far (see fake_alsa.h), without times.
std::vector<std::string> SequencerLog();
// How many of them begin with `start`.
long CountSequencerLines(const std::string& start);

// A fresh world per test: a fake ALSA sequencer without devices under Debian's real PortMidi, a
// temporary HOME, recorded input, caught boxes. Devices are plugged in (Plug) before the frame is
// made with MakeFrame(), or later, as the player would.
class FrameTest : public testing::Test {
protected:
    FrameTest();
    ~FrameTest() override;
    // Nothing the sequencer saw may have been a fault of the program's threads.
    void TearDown() override;

    FrameProbe& MakeFrame();
    void CloseFrame();
    // A device arrives, e.g. Plug("in:Keytar"), Plug("in-busy:Held elsewhere").
    void Plug(const std::string& kindAndName);
    // Runs fake sequencer commands ("short Keytar 90 4D 64", "burst Keytar 100") and waits until
    // the window has shown everything they fed.
    void Feed(std::initializer_list<std::string> commands);
    // Feeds one short message from `device` and waits until the window has shown it.
    void Send(unsigned status, unsigned data1, unsigned data2, const std::string& device = "Keytar");
    // Whether the reading thread has taken everything the sequencer held for it and sleeps
    // again, everything it read handed over.
    bool ReaderCaughtUp() const;
    // Waits until the reader has caught up and the window has shown everything handed over.
    void Drain();

    TempHome home;
    InputRecorder recorder;
    std::unique_ptr<BoxCatcher> boxes = std::make_unique<BoxCatcher>();
    FrameProbe* frame = nullptr;
};
