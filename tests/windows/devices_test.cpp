// MIDI devices as Windows has them, through the real portmidi.dll of the zip over the fake
// winmm.dll: the program's memory above 4 GB, a burst that overflows PortMidi's queue, a keytar
// unplugged and plugged in again under another WinMM number, one plugged in while another input
// is open, Windows MIDI Services' loopbacks and second listings, a keytar gone and back at once,
// one Windows tells of before WinMM lists it, one whose calls hang once it is gone, an input
// another program holds, and names in the ANSI code page or filling their whole field.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "program_support.h"

namespace win {
namespace {

using Events = std::vector<std::string>;

const Events kGreenPress = {"key press 56 2F", "button press left"};
const Events kGreenRelease = {"key release 56 2F", "button release left"};
const Events kGreenFret = {"key press 56 2F", "button press left", "key release 56 2F",
                           "button release left"};

Events Fret(Corvelle& program, Witness& witness, int dev = 0) {
    const std::string d = std::to_string(dev);
    return Play(program, witness, {"short " + d + " 90 4D 64", "short " + d + " 90 4D 00"}, dev);
}

// The instance data PortMidi gave midiInOpen for `name`, from the fake's log, or 0.
unsigned long long OpenInstance(const Corvelle& program, const std::string& name) {
    for (const std::string& line : program.Log()) {
        std::istringstream in(line);
        std::string call, device;
        unsigned status = 0;
        unsigned long long instance = 0;
        if (in >> call >> device >> status >> std::hex >> instance && call == "midiInOpen" &&
            device == name && status == 0) {
            return instance;
        }
    }
    return 0;
}

bool WaitFor(bool (*done)(Corvelle&), Corvelle& program, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (done(program)) return true;
        if (!program.Running() || GetTickCount64() >= deadline) return false;
        Sleep(20);
    }
}

class Devices : public testing::Test {
protected:
    void Start(const Launch& launch) {
        RemoveSettings();
        program_ = std::make_unique<Corvelle>(launch);
        ASSERT_TRUE(program_->WaitUntilReady()) << LogText();
        witness_ = std::make_unique<Witness>();
        ASSERT_TRUE(witness_->Ready());
        ParkPointer();
    }
    void TearDown() override {
        witness_.reset();
        if (program_ && !HasFatalFailure()) {
            EXPECT_EQ(program_->Close(), "exit 0") << LogText();
        }
        program_.reset();
    }
    std::string LogText() const {
        std::string text;
        for (const std::string& line : program_->Log()) text += line + "\n";
        return text;
    }

    std::unique_ptr<Corvelle> program_;
    std::unique_ptr<Witness> witness_;
};

// Windows x64 puts a program's heap above 4 GB; PortMidi 217 kept only 32 bits of the pointer
// WinMM hands its callbacks, and crashed at the first one (MIM_OPEN, inside midiInOpen).
TEST_F(Devices, WithItsMemoryAbove4GBTheProgramOpensTheKeytarAndPlays) {
    Launch launch;
    launch.highMemory = true;
    ASSERT_NO_FATAL_FAILURE(Start(launch));
    EXPECT_GT(OpenInstance(*program_, "Keytar"), 0xFFFFFFFFULL)
        << "PortMidi's stream is not above 4 GB:\n" << LogText();
    EXPECT_EQ(Fret(*program_, *witness_), kGreenFret);
}

// More messages at once than PortMidi's queue of 50 holds: the reader is told of the overflow
// once, and everything after it plays.
TEST_F(Devices, AFretAfterABurstThatOverflowsTheQueueIsPlayed) {
    ASSERT_NO_FATAL_FAILURE(Start(Launch()));
    program_->Send("burst 0 51");
    EXPECT_EQ(Fret(*program_, *witness_), kGreenFret) << LogText();
}

// The keytar unplugged while a fret is held: what it held is released, as the program would when
// it closes the device, within the two seconds it takes to notice.
TEST_F(Devices, UnpluggingTheKeytarReleasesWhatItHeld) {
    ASSERT_NO_FATAL_FAILURE(Start(Launch()));
    ASSERT_EQ(Play(*program_, *witness_, {"short 0 90 4D 64"}), kGreenPress);
    program_->Send("unplug Keytar");
    EXPECT_EQ(witness_->Within(2500), kGreenRelease) << LogText();
}

// Unplugged, then plugged in again after another input: WinMM numbers it 1 instead of 0, and the
// program opens it again by its name and plays.
TEST_F(Devices, AKeytarPluggedInAgainUnderAnotherNumberPlaysAgain) {
    ASSERT_NO_FATAL_FAILURE(Start(Launch()));
    ASSERT_EQ(Fret(*program_, *witness_), kGreenFret);
    program_->Send("unplug Keytar");
    ASSERT_TRUE(program_->WaitForLog("midiInClose Keytar", 1, 3000))
        << "the unplugged keytar was not closed:\n" << LogText();
    program_->Send("plug in:Other");
    program_->Send("plug in:Keytar");
    EXPECT_TRUE(program_->WaitForLog("midiInStart Keytar", 2, 3500))
        << "the keytar was not opened again:\n" << LogText();
    EXPECT_EQ(Fret(*program_, *witness_, 1), kGreenFret) << LogText();
}

bool KeytarListed(Corvelle& program) {
    for (const std::string& entry : InputChoices(program)) {
        if (entry == "Keytar [MMSystem]") return true;
    }
    return false;
}

// Another input open, the keytar plugged in: the MIDI Input choice offers it within about the
// two seconds the program takes to look, and the open input stays open.
TEST_F(Devices, AKeytarPluggedInWhileAnotherInputIsOpenIsOffered) {
    Launch launch;
    launch.devices = "out:Synth;in:Other";
    ASSERT_NO_FATAL_FAILURE(Start(launch));
    ASSERT_EQ(InputChoices(*program_), Events{"Other [MMSystem]"});
    program_->Send("plug in:Keytar");
    EXPECT_TRUE(WaitFor(KeytarListed, *program_, 3000))
        << testing::PrintToString(InputChoices(*program_));
    EXPECT_EQ(program_->CountLog("midiInOpen Other"), 1u) << LogText();
    EXPECT_EQ(program_->CountLog("midiInClose"), 0u) << LogText();
    EXPECT_EQ(Fret(*program_, *witness_), kGreenFret);
}

// Windows 11 with Windows MIDI Services, its old driver still listing the devices too: the
// service's loopbacks "Default App Loopback (A)" and "(B)" come first, then the keytar through the
// service, then the keytar again through the old driver. At first start the keytar is opened, not
// a loopback, and plays with nothing picked.
TEST_F(Devices, BehindWindowsMidiServicesLoopbacksTheKeytarIsOpenedAtFirstStartAndPlays) {
    Launch launch;
    launch.environment[L"FAKE_WINMM_MIDI_SERVICE"] = L"1";
    ASSERT_NO_FATAL_FAILURE(Start(launch));
    EXPECT_EQ(InputChoices(*program_),
              (Events{"Default App Loopback (A) [MMSystem]", "Default App Loopback (B) [MMSystem]",
                      "Keytar [MMSystem]", "Keytar [MMSystem]"}));
    EXPECT_EQ(program_->CountLog("midiInOpen Default App Loopback"), 0u) << LogText();
    // What the keytar sends reaches either of its listings.
    EXPECT_EQ(Fret(*program_, *witness_, 2), kGreenFret) << LogText();
}

// A loose plug: the keytar gone and back within a tenth of a second, under the same name at the
// same place, while a fret is held. Its old handle hears nothing more; Windows only broadcasts
// that devices changed. What it held is let go, and it plays again within 3 s, nothing picked.
TEST_F(Devices, AKeytarBouncedWhileAFretIsHeldLetsGoAndPlaysAgain) {
    ASSERT_NO_FATAL_FAILURE(Start(Launch()));
    ASSERT_EQ(Play(*program_, *witness_, {"short 0 90 4D 64"}), kGreenPress);
    program_->Send("bounce Keytar");
    ASSERT_TRUE(program_->WaitForLog("midiInStart Keytar", 2, 3000))
        << "the keytar was not opened again:\n" << LogText();
    Events expected = kGreenRelease;
    expected.insert(expected.end(), kGreenFret.begin(), kGreenFret.end());
    EXPECT_EQ(Fret(*program_, *witness_), expected) << LogText();
}

// Windows may say devices changed before WinMM lists the device, and say nothing once it does:
// here its one word per plug comes 0.7 s before the list changes, and another input is listed
// after the keytar. Unplugged while a fret is held, the keytar lets go and the other input stands
// in; plugged back, the keytar plays again within 3 s, with nothing picked or touched, and then
// nothing looks at the list again.
TEST_F(Devices, AKeytarWindowsToldOfBeforeListingItPlaysAgainAfterItsReplug) {
    Launch launch;
    launch.devices = "out:Synth;in:Keytar;in:Other";
    launch.environment[L"FAKE_WINMM_NOTICE_LEAD_MS"] = L"700";
    ASSERT_NO_FATAL_FAILURE(Start(launch));
    ASSERT_EQ(Play(*program_, *witness_, {"short 0 90 4D 64"}), kGreenPress);
    program_->Send("unplug Keytar");
    EXPECT_EQ(witness_->Within(2500), kGreenRelease) << LogText();
    EXPECT_TRUE(program_->WaitForLog("midiInStart Other", 1, 3000))
        << "the other input did not stand in:\n" << LogText();
    const size_t keytarStarts = program_->CountLog("midiInStart Keytar");
    program_->Send("plug in:Keytar");
    ASSERT_TRUE(program_->WaitForLog("midiInStart Keytar", keytarStarts + 1, 3000))
        << "the keytar was not opened again:\n" << LogText();
    EXPECT_EQ(Fret(*program_, *witness_, 1), kGreenFret) << LogText();
    // The look after the notice was the last: nothing looks on a clock while Windows is quiet.
    const size_t looks = program_->CountLog("midiInGetNumDevs");
    Sleep(3000);
    EXPECT_EQ(program_->CountLog("midiInGetNumDevs"), looks) << LogText();
}

bool Hanging(Corvelle& program) {
    for (const std::string& line : program.Log()) {
        if (line.size() > 6 && line.compare(line.size() - 6, 6, " hangs") == 0) return true;
    }
    return false;
}

// Of the pings sent to `window` every 50 ms for `ms`, those that got no answer within 100 ms.
int UnansweredPings(HWND window, DWORD ms) {
    int unanswered = 0;
    const ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 100, &result)) ++unanswered;
        Sleep(50);
    }
    return unanswered;
}

// Windows MIDI Services answers every call on a disconnected device's open handle only after
// about 5 s, and then with MMSYSERR_NODRIVER. While PortMidi's close of the unplugged keytar
// waits for those answers (stop, reset, close: 15 s), the window answers at once, and the program
// still ends within 5 s of its close box.
TEST_F(Devices, AGoneKeytarWhoseCallsHangLeavesTheWindowAnsweringAndTheProgramEnding) {
    Launch launch;
    launch.environment[L"FAKE_WINMM_GONE_CALLS_MS"] = L"5000";
    ASSERT_NO_FATAL_FAILURE(Start(launch));
    HWND window = program_->Window();
    ASSERT_NE(window, nullptr);
    program_->Send("unplug Keytar");
    ASSERT_TRUE(WaitFor(Hanging, *program_, 5000))
        << "the gone keytar was not closed:\n" << LogText();
    EXPECT_EQ(UnansweredPings(window, 6000), 0)
        << "the window did not answer while the keytar was being closed:\n" << LogText();
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(program_->WaitForExit(5000), "exit 0") << LogText();
    program_.reset();  // ended, or ended by force: nothing left to close
}

// Wine's midiInGetDevCapsA fills all 32 bytes of the name field with a long name, no NUL after
// them. The keytar is listed under those 32 bytes, opened and played.
TEST_F(Devices, AKeytarWhoseNameFillsTheWholeFieldIsListedOpenedAndPlays) {
    const std::string name = "Keytar USB MIDI Interface Port 1 (Group 1)";
    const std::string field = name.substr(0, 32);
    Launch launch;
    launch.devices = "out:Synth;in:" + name;
    ASSERT_NO_FATAL_FAILURE(Start(launch));
    EXPECT_EQ(InputChoices(*program_), Events{field + " [MMSystem]"});
    EXPECT_EQ(program_->CountLog("midiInStart " + name), 1u) << LogText();
    EXPECT_EQ(Fret(*program_, *witness_), kGreenFret) << LogText();
}

bool IsMultiLine(HWND control) { return (GetWindowLongW(control, GWL_STYLE) & ES_MULTILINE) != 0; }

std::string WindowText(HWND window) {
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(wcslen(text.c_str()));
    return Narrow(text);
}

// An input another program holds: midiInOpen answers MMSYSERR_ALLOCATED. The program says so in
// one line of its log, starts no thread to read it, and leaves the MIDI Input choice alone, so a
// player can open its list and pick another input.
TEST(BusyInput, TheProgramSaysSoStartsNoReaderAndLeavesTheChoiceAlone) {
    RemoveSettings();
    Launch launch;
    launch.devices = "out:Synth;busy:Keytar";
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitForLog("midiInOpen Keytar 4"));
    const ULONGLONG deadline = GetTickCount64() + kWaitMs;
    while (!program.Window() && GetTickCount64() < deadline) Sleep(20);
    ASSERT_NE(program.Window(), nullptr);
    HWND choice = program.Control(kMidiInputChoice);
    ASSERT_NE(choice, nullptr);

    SendMessageW(choice, CB_SHOWDROPDOWN, TRUE, 0);
    ASSERT_TRUE(SendMessageW(choice, CB_GETDROPPEDSTATE, 0, 0));
    Sleep(3000);
    EXPECT_TRUE(program.Running());
    EXPECT_TRUE(SendMessageW(choice, CB_GETDROPPEDSTATE, 0, 0))
        << "the list closed while the player had it open";
    SendMessageW(choice, CB_SHOWDROPDOWN, FALSE, 0);

    EXPECT_EQ(program.PollLog(), Events{});
    EXPECT_EQ(TimeCriticalThreads(program), 0u) << "a reading thread runs for nothing";
    HWND log = program.ControlOfClass(L"Edit", IsMultiLine);
    ASSERT_NE(log, nullptr);
    const std::string text = WindowText(log);
    EXPECT_FALSE(Trimmed(text).empty()) << "the failed open is not in the log";
    const std::string lines = Trimmed(text);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << text;
    EXPECT_EQ(program.Close(), "exit 0");
}

// WinMM hands the "A" functions names in the ANSI code page, which Wine takes from LANG: the
// choice shows them as the driver names them.
struct NameCase {
    const char* locale;
    const char* name;  // UTF-8
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.locale; }

class AnsiNames : public testing::TestWithParam<NameCase> {};

TEST_P(AnsiNames, AppearInTheChoiceAsNamed) {
    const char* locales = std::getenv("CORVELLE_LOCPATH");
    ASSERT_NE(locales, nullptr) << "CORVELLE_LOCPATH: the locales run.sh makes";
    RemoveSettings();
    Launch launch;
    launch.devices = std::string("out:Synth;in:") + GetParam().name;
    launch.environment[L"LANG"] = Widen(GetParam().locale);
    launch.environment[L"LC_ALL"] = Widen(GetParam().locale);
    launch.environment[L"LOCPATH"] = Widen(locales);
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_EQ(InputChoices(program), Events{std::string(GetParam().name) + " [MMSystem]"});
    EXPECT_EQ(program.Close(), "exit 0");
}

// A Japanese name in code page 932 ("キーター" under ja_JP.UTF-8) cannot be shown this way: the
// program started from here still runs in code page 1252 under Wine, and WinMM's narrow copy of
// the name is "????" before the program sees it.
INSTANTIATE_TEST_SUITE_P(CodePages, AnsiNames,
                         testing::Values(NameCase{"de_DE.UTF-8", "USB-Audiogerät"}),
                         [](const testing::TestParamInfo<NameCase>&) {
                             return std::string("Cp1252");
                         });

}  // namespace
}  // namespace win
