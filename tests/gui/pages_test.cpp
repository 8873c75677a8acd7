/*
 * Builds the program's window for each test that needs one and checks what its notebook pages
 * show, when the input log empties, how far it grows and where links go. MIDI messages go in
 * through a virtual keytar that is plugged in before the window is made, and the log control is
 * read back as text. Link clicks end in a recording launcher instead of a browser, so the fixture
 * must install it before a test body runs and put the former one back afterwards.
 */
#include <gtest/gtest.h>
#include <wx/html/htmlwin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/interpret.h"
#include "gui_support.h"
#include "ui/browser.h"
#include "ui/page_texts.h"

namespace {

// RecordLaunch has no context argument, so it leaves its calls here; the fixture's constructor
// empties the list for each test.
std::vector<std::string> g_launched;

// Upper case with no prefix or padding: 10 gives "A" and 127 gives "7F". The buffer holds seven
// digits, far more than the values below 128 passed here.
std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// The flags go into the recorded text so that one string comparison covers both arguments.
bool RecordLaunch(const wxString& url, int flags) {
    g_launched.push_back(url.ToStdString() + " flags=" + std::to_string(flags));
    return true;
}

class Pages : public FrameTest {
protected:
    // SetBrowserLauncher returns the launcher it replaces, which the destructor needs to undo the
    // swap.
    Pages() : m_previous(SetBrowserLauncher(&RecordLaunch)) { g_launched.clear(); }
    ~Pages() override { SetBrowserLauncher(m_previous); }

    // Clicks the link with `text` as the toolkit reports it.
    void ClickLink(wxHtmlWindow* html, const std::string& href) {
        wxHtmlLinkInfo link(href);
        wxHtmlLinkEvent event(html->GetId(), link);
        // Going through the window's own handler reaches the bindings a real click would, without
        // a mouse position or a layout. ProcessEvent is synchronous, so the launch is recorded on
        // return.
        event.SetEventObject(html);
        html->GetEventHandler()->ProcessEvent(event);
    }

    std::string Log() const { return frame->m_inputLog->GetValue().ToStdString(); }

private:
    BrowserLauncher m_previous;
};

TEST_F(Pages, WindowOpensOnTheInputPageWithItsPagesFilled) {
    MakeFrame();
    EXPECT_EQ(frame->GetTitle(), "Corvelle");
    EXPECT_EQ(frame->m_notebook->GetSelection(), kInputPage);
    EXPECT_EQ(frame->m_midiCode->GetValue(), "0");
    EXPECT_TRUE(frame->GetIcons().GetIconCount() == 4) << frame->GetIcons().GetIconCount();
    EXPECT_TRUE(frame->m_aboutBitmap->GetBitmap().IsOk());
    EXPECT_EQ(frame->m_aboutBitmap->GetBitmap().GetSize(), wxSize(334, 233));

    // ToText drops the markup, so the searches see what a reader sees and not the HTML source.
    const std::string help = frame->m_helpHtml->ToText().ToStdString();
    EXPECT_NE(help.find("Corvelle Help"), std::string::npos) << help;
    EXPECT_NE(help.find("Yamaha SHS-10 Keytar settings."), std::string::npos);
    const std::string about = frame->m_aboutHtml->ToText().ToStdString();
    EXPECT_NE(about.find(kVersionLine), std::string::npos);
    EXPECT_NE(about.find("wxWidgets"), std::string::npos);
    EXPECT_NE(about.find("wxMidi"), std::string::npos);
    EXPECT_NE(frame->m_licenseHtml->ToText().Find("MIT"), wxNOT_FOUND);
}

TEST_F(Pages, LeavingTheInputPageEmptiesTheLogAndNothingElseDoes) {
    Plug("in:Keytar");
    MakeFrame();
    Send(0x90, 0x3C, 0x40);
    EXPECT_EQ(Log(), "Received Note On (Pitch: 0x3C, 0xVelocity: 40)\n");
    // SetSelection sends the page-change events, which ChangeSelection would not, so the window is
    // told of the move as it is for a click on a tab.
    frame->m_notebook->SetSelection(kHelpPage);
    EXPECT_EQ(Log(), "");

    frame->m_inputLog->AppendText("kept\n");  // only the Input page clears it
    // Help is already selected, so starting at About makes each step a real change, and none of
    // them leaves Input.
    for (int page : {kAboutPage, kLicensePage, kOutputPage, kHelpPage}) {
        frame->m_notebook->SetSelection(page);
        EXPECT_EQ(Log(), "kept\n") << "page " << page;
    }
    frame->m_notebook->SetSelection(kInputPage);
    EXPECT_EQ(Log(), "kept\n");  // arriving on Input clears nothing either
    frame->m_inputLog->Clear();
    // This note belongs to a button, so a second line follows; 0x3C above logged just one.
    Send(0x90, 0x4D, 0x64);
    EXPECT_EQ(Log(), "Received Note On (Pitch: 0x4D, 0xVelocity: 64)\n Press Green\n");
    frame->m_notebook->SetSelection(kOutputPage);
    EXPECT_EQ(Log(), "");
}

TEST_F(Pages, LinksGoToTheBrowserUnchangedAndThePageStays) {
    MakeFrame();
    frame->m_notebook->SetSelection(kAboutPage);
    const wxString before = frame->m_aboutHtml->ToText();
    const std::vector<std::string> links = {"https://www.wxwidgets.org/",
                                            "mailto:hello@corvelle.example.org"};
    for (const std::string& href : links) ClickLink(frame->m_aboutHtml, href);
    ClickLink(frame->m_licenseHtml, "https://github.com/PortMidi/portmidi");
    EXPECT_EQ(g_launched,
              (std::vector<std::string>{"https://www.wxwidgets.org/ flags=0",
                                        "mailto:hello@corvelle.example.org flags=0",
                                        "https://github.com/PortMidi/portmidi flags=0"}));
    // Gives the event loop time to carry out a page load that was merely queued, before the text
    // is compared.
    RunLoopFor(0.1);
    EXPECT_EQ(frame->m_aboutHtml->ToText(), before);
    EXPECT_EQ(frame->m_aboutHtml->GetOpenedPage(), "");
}

TEST_F(Pages, EveryLinkOnThePagesIsAWebOrMailAddress) {
    for (const char* page : {kHelpText, kAboutText, kLicenseText}) {
        const std::string text = page;
        for (size_t at = text.find("href=\""); at != std::string::npos;
             at = text.find("href=\"", at + 1)) {
            // 6 is the length of href=" itself. With a match at 10 and the closing quote at 36,
            // the address starts at 16 and is 36 - 10 - 6 = 20 characters long.
            const std::string href = text.substr(at + 6, text.find('"', at + 6) - at - 6);
            EXPECT_TRUE(href.rfind("https://", 0) == 0 || href.rfind("mailto:", 0) == 0) << href;
        }
    }
}

// A whammy sends hundreds of messages a second: the log keeps the most recent lines only, however
// many arrive, in drains of one message or of many.
TEST_F(Pages, TheLogKeepsItsMostRecentLines) {
    Plug("in:Keytar");
    MakeFrame();
    // The expected text comes from PitchBendLine, so this test is about which lines stay and not
    // about their wording.
    auto line = [](unsigned n) {
        const uint8_t byte = static_cast<uint8_t>(n);
        return PitchBendLine(byte, byte, BendOf(byte));
    };
    // Runs on across the drains, and modulo 128 it gives both data bytes, which MIDI limits to
    // 127. Neighbouring lines therefore differ, and a lost or reordered one shows.
    unsigned sent = 0;
    // A drain longer than the log, then shorter ones that push its oldest lines out. The
    // sequencer holds 200 events for a reader, so they come in pieces, each read before the next
    // arrives; the window's loop does not run meanwhile, so it shows them all at once.
    for (const int drain : {1500, 300, 700}) {
        // 1500 makes ten pieces of 150, 300 makes two, and 700 makes four and a last one of 100.
        for (int left = drain; left > 0; left -= 150) {
            for (int i = 0; i < std::min(left, 150); ++i, ++sent) {
                fake_alsa_command(("short Keytar E0 " + Hex(sent % 128) + " " + Hex(sent % 128))
                                      .c_str());
            }
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!ReaderCaughtUp() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Drain();
        // After each long drain comes one of a single message, so trimming is tried both ways. In
        // total 1501 + 301 + 701 = 2503 messages are sent.
        Send(0xE0, sent % 128, sent % 128);
        ++sent;
    }
    EXPECT_EQ(CountSequencerLines("enospc "), 0) << "the pieces were too large";
    const std::string log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(kInputLogLines));
    std::string newest;
    // The unsigned subtraction cannot wrap, since the first drain alone is longer than the log.
    // The modulo must match the sending loop: line() only cuts to a byte, so 200 would stay 200
    // instead of becoming 72.
    for (unsigned n = sent - kInputLogLines; n < sent; ++n) newest += line(n % 128);
    EXPECT_EQ(log, newest);

    // Emptied when the page is left, and counted afresh.
    frame->m_notebook->SetSelection(kHelpPage);
    frame->m_notebook->SetSelection(kInputPage);
    Send(0xE0, 0, 0);
    EXPECT_EQ(Log(), line(0));
}

}  // namespace
