// Debian's PortMidi 217, unchanged, over the fake sequencer: PortMidi's own rules show through it
// as they do over the kernel's. The binary links the fake before libportmidi, so the fake's
// sequencer calls are the ones PortMidi makes.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <portmidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_alsa.h"

namespace {

constexpr int kQueueSize = 50;  // what the program opens its input with

using Messages = std::vector<PmMessage>;

int FindDevice(const std::string& name, bool input) {
    for (int i = 0; i < Pm_CountDevices(); ++i) {
        const PmDeviceInfo* info = Pm_GetDeviceInfo(i);
        if (info && name == info->name && (input ? info->input : info->output)) return i;
    }
    return -1;
}

class OverPortMidi : public testing::Test {
protected:
    void SetUp() override {
        fake_alsa_reset();
        fake_alsa_command("plug out:Synth");
        fake_alsa_command("plug in:Keytar");
        ASSERT_EQ(Pm_Initialize(), pmNoError);
    }
    void TearDown() override {
        if (m_stream) Pm_Close(m_stream);
        Pm_Terminate();
    }

    PmError Open(const std::string& name = "Keytar") {
        return Pm_OpenInput(&m_stream, FindDevice(name, true), nullptr, kQueueSize, nullptr,
                            nullptr);
    }

    // What Pm_Read hands over, one event at a time, until it says 0; an error ends it as
    // -error.
    Messages ReadAll() {
        Messages read;
        for (;;) {
            PmEvent event;
            const int n = Pm_Read(m_stream, &event, 1);
            if (n == 0) return read;
            if (n < 0) {
                read.push_back(static_cast<PmMessage>(n));
                return read;
            }
            read.push_back(event.message);
        }
    }

    PortMidiStream* m_stream = nullptr;
};

TEST_F(OverPortMidi, ListsTheDevicesByNameWithTheAlsaInterface) {
    // The kernel's Midi Through first (an output and an input), then the cards' ports.
    ASSERT_EQ(Pm_CountDevices(), 4);
    const PmDeviceInfo* throughOut = Pm_GetDeviceInfo(0);
    const PmDeviceInfo* throughIn = Pm_GetDeviceInfo(1);
    EXPECT_STREQ(throughOut->name, "Midi Through Port-0");
    EXPECT_TRUE(throughOut->output && !throughOut->input);
    EXPECT_STREQ(throughIn->name, "Midi Through Port-0");
    EXPECT_TRUE(throughIn->input && !throughIn->output);
    const PmDeviceInfo* synth = Pm_GetDeviceInfo(2);
    const PmDeviceInfo* keytar = Pm_GetDeviceInfo(3);
    EXPECT_STREQ(synth->name, "Synth");
    EXPECT_STREQ(synth->interf, "ALSA");
    EXPECT_TRUE(synth->output && !synth->input);
    EXPECT_STREQ(keytar->name, "Keytar");
    EXPECT_STREQ(keytar->interf, "ALSA");
    EXPECT_TRUE(keytar->input && !keytar->output);
    // PortMidi's own default is the first input: Midi Through.
    EXPECT_EQ(Pm_GetDefaultInputDeviceID(), 1);
}

TEST_F(OverPortMidi, ReadsEachKindOfMessageBackExactly) {
    ASSERT_EQ(Open(), pmNoError);
    const Messages sent = {
        Pm_Message(0x90, 0x4D, 0x64), Pm_Message(0x90, 0x4D, 0x00), Pm_Message(0x80, 0x35, 0x40),
        Pm_Message(0xE0, 0x00, 0x50), Pm_Message(0xE0, 0x7F, 0x7F), Pm_Message(0xE0, 0x00, 0x00),
        Pm_Message(0xE3, 0x12, 0x34), Pm_Message(0xB0, 0x07, 0x33), Pm_Message(0xC0, 0x05, 0x00),
        Pm_Message(0xD1, 0x22, 0x00), Pm_Message(0xA0, 0x3C, 0x11)};
    for (PmMessage m : sent) {
        char line[64];
        std::snprintf(line, sizeof line, "short Keytar %X %X %X", Pm_MessageStatus(m),
                      Pm_MessageData1(m), Pm_MessageData2(m));
        fake_alsa_command(line);
    }
    EXPECT_EQ(Pm_Poll(m_stream), TRUE);
    EXPECT_EQ(ReadAll(), sent);
}

// The stream's queue holds as many messages as it was opened with; one that finds it full is
// dropped with all that follows, and once the reader has taken what the queue held, Pm_Poll
// reports nothing waiting however much arrives, until a Pm_Read goes past the point of the
// overflow and reports it; then the stream hears again. A SysEx takes a queue entry per four
// bytes.
struct OverflowCase {
    const char* name;
    std::string command;
    int32_t filters;
    bool overflows;
};

void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.name; }

class Overflow : public OverPortMidi, public testing::WithParamInterface<OverflowCase> {};

TEST_P(Overflow, AFullQueueIsDeafToPollingUntilAReadReportsTheOverflow) {
    const OverflowCase& c = GetParam();
    const PmMessage fret = Pm_Message(0x90, 0x4D, 0x64);
    ASSERT_EQ(Open(), pmNoError);
    ASSERT_EQ(Pm_SetFilter(m_stream, c.filters), pmNoError);
    fake_alsa_command(c.command.c_str());
    fake_alsa_command("short Keytar 90 4D 64");
    if (!c.overflows) {
        const Messages read = ReadAll();
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(read.back(), fret);
        return;
    }
    // What the queue held, as a reader that reads while Pm_Poll says so gets it.
    Messages held;
    while (Pm_Poll(m_stream) == TRUE) {
        PmEvent event;
        if (Pm_Read(m_stream, &event, 1) != 1) break;
        held.push_back(event.message);
    }
    EXPECT_EQ(held.size(), static_cast<size_t>(kQueueSize));
    EXPECT_EQ(std::count(held.begin(), held.end(), fret), 0);
    // Deaf: the fret is gone, and so is what comes next.
    fake_alsa_command("short Keytar 90 4D 64");
    EXPECT_EQ(Pm_Poll(m_stream), FALSE);
    PmEvent event;
    EXPECT_EQ(Pm_Read(m_stream, &event, 1), pmBufferOverflow);
    // Heard again.
    fake_alsa_command("short Keytar 90 4D 64");
    EXPECT_EQ(Pm_Poll(m_stream), TRUE);
    EXPECT_EQ(ReadAll(), Messages{fret});
}

std::string SysexOf(int length) {
    std::string command = "sysex Keytar F0";
    for (int i = 1; i < length - 1; ++i) command += " 11";
    return command + " F7";
}

INSTANTIATE_TEST_SUITE_P(
    PortMidi217, Overflow,
    testing::Values(OverflowCase{"FortyNineThenANote", "notes Keytar 49", 0, false},
                    OverflowCase{"FiftyThenANote", "burst Keytar 50", 0, true},
                    OverflowCase{"SysEx256", SysexOf(256), 0, true},
                    OverflowCase{"SysEx256Filtered", SysexOf(256), PM_FILT_SYSEX, false}),
    [](const testing::TestParamInfo<OverflowCase>& info) { return info.param.name; });

// The kernel's FIFO overflowed: the next read returns -ENOSPC and what waited in the FIFO is
// gone. PortMidi meets it in snd_seq_event_input_pending, whose error alsa_poll takes for
// "nothing waiting": no overflow is reported, the events are just lost, and later ones heard.
TEST_F(OverPortMidi, AnEnospcLosesWhatWaitedWithoutAWord) {
    ASSERT_EQ(Open(), pmNoError);
    fake_alsa_command("notes Keytar 3");
    fake_alsa_command("enospc Keytar");
    EXPECT_EQ(Pm_Poll(m_stream), FALSE);
    EXPECT_EQ(ReadAll(), Messages{});
    EXPECT_NE(std::string(fake_alsa_log()).find("enospc "), std::string::npos);
    fake_alsa_command("short Keytar 90 4D 64");
    EXPECT_EQ(ReadAll(), Messages{Pm_Message(0x90, 0x4D, 0x64)});
}

TEST_F(OverPortMidi, AnUnpluggedDeviceReportsNoErrorItsEventsJustStop) {
    ASSERT_EQ(Open(), pmNoError);
    fake_alsa_command("short Keytar 90 4D 64");
    EXPECT_EQ(ReadAll(), Messages{Pm_Message(0x90, 0x4D, 0x64)});
    fake_alsa_command("unplug Keytar");
    fake_alsa_command("short Keytar 90 4D 64");  // nobody there any more
    EXPECT_EQ(Pm_Poll(m_stream), FALSE);
    EXPECT_EQ(ReadAll(), Messages{});
    EXPECT_EQ(Pm_HasHostError(m_stream), FALSE);
    // Still listed until PortMidi starts again.
    EXPECT_EQ(FindDevice("Keytar", true), 3);
}

TEST_F(OverPortMidi, AReplugGetsItsOldClientBackListedAfterARestart) {
    const int before = fake_alsa_client_of("Keytar");
    fake_alsa_command("unplug Keytar");
    Pm_Terminate();
    Pm_Initialize();
    EXPECT_EQ(FindDevice("Keytar", true), -1);
    fake_alsa_command("plug in:Keytar");
    EXPECT_EQ(FindDevice("Keytar", true), -1) << "PortMidi lists devices only when it starts";
    // Its card's slot was the lowest free one: the same client number as before.
    EXPECT_EQ(fake_alsa_client_of("Keytar"), before);
    Pm_Terminate();
    Pm_Initialize();
    ASSERT_EQ(Open(), pmNoError);
    fake_alsa_command("short Keytar 90 3A 40");
    EXPECT_EQ(ReadAll(), Messages{Pm_Message(0x90, 0x3A, 0x40)});
}

TEST_F(OverPortMidi, ABusyPortFailsToOpenWithTheHostsText) {
    fake_alsa_command("plug in-busy:Other");
    Pm_Terminate();
    Pm_Initialize();
    EXPECT_EQ(Open("Other"), pmHostError);
    EXPECT_EQ(m_stream, nullptr);
    char text[PM_HOST_ERROR_MSG_LEN] = "";
    Pm_GetHostErrorText(text, sizeof text);
    EXPECT_STREQ(text, strerror(EBUSY));
    EXPECT_NE(std::string(fake_alsa_log()).find("refused Other"), std::string::npos);
}

TEST_F(OverPortMidi, PollingOneStreamFromTwoThreadsIsAFault) {
    ASSERT_EQ(Open(), pmNoError);
    for (int i = 0; i < 1000; ++i) Pm_Poll(m_stream);
    EXPECT_EQ(fake_alsa_violations(), 0) << "one thread alone";

    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop) Pm_Poll(m_stream);
    });
    for (int i = 0; i < 100000 && fake_alsa_violations() == 0; ++i) Pm_Poll(m_stream);
    stop = true;
    other.join();
    EXPECT_GT(fake_alsa_violations(), 0);
    EXPECT_NE(std::string(fake_alsa_log()).find("VIOLATION "), std::string::npos);
}

}  // namespace

// --- A handle of the program's own, watching which ports exist --------------------------------

namespace {

// The announce events waiting on `seq`, as "CLIENT_START 24:0"; reads until -EAGAIN.
std::vector<std::string> Announcements(snd_seq_t* seq) {
    std::vector<std::string> seen;
    snd_seq_event_t* ev = nullptr;
    int err;
    while ((err = snd_seq_event_input(seq, &ev)) >= 0) {
        const char* type = ev->type == SND_SEQ_EVENT_CLIENT_START  ? "CLIENT_START"
                           : ev->type == SND_SEQ_EVENT_CLIENT_EXIT ? "CLIENT_EXIT"
                           : ev->type == SND_SEQ_EVENT_PORT_START  ? "PORT_START"
                           : ev->type == SND_SEQ_EVENT_PORT_EXIT   ? "PORT_EXIT"
                                                                    : "OTHER";
        seen.push_back(std::string(type) + " " + std::to_string(ev->data.addr.client) + ":" +
                       std::to_string(ev->data.addr.port));
    }
    EXPECT_EQ(err, -EAGAIN);
    return seen;
}

bool Readable(snd_seq_t* seq) {
    pollfd fds[1];
    EXPECT_EQ(snd_seq_poll_descriptors_count(seq, POLLIN), 1);
    EXPECT_EQ(snd_seq_poll_descriptors(seq, fds, 1, POLLIN), 1);
    return poll(fds, 1, 0) == 1 && (fds[0].revents & POLLIN);
}

}  // namespace

TEST(OwnHandle, SeesDevicesComeAndGoThroughTheAnnouncePort) {
    fake_alsa_reset();
    fake_alsa_command("plug in:Keytar");
    snd_seq_t* seq = nullptr;
    ASSERT_EQ(snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK), 0);
    EXPECT_GE(snd_seq_client_id(seq), 128);
    EXPECT_EQ(snd_seq_set_client_name(seq, "Watcher"), 0);
    const int port = snd_seq_create_simple_port(
        seq, "announcements", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
        SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port, 0);
    ASSERT_EQ(snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE),
              0);
    EXPECT_FALSE(Readable(seq));

    // The clients and ports there are: the system's, Midi Through's, the keytar's and the
    // handle's own. Only the keytar's client has a card.
    std::vector<std::string> listed;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* info = nullptr;
    ASSERT_EQ(snd_seq_client_info_malloc(&client), 0);
    ASSERT_EQ(snd_seq_port_info_malloc(&info), 0);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) == 0) {
        snd_seq_port_info_set_client(info, snd_seq_client_info_get_client(client));
        snd_seq_port_info_set_port(info, -1);
        while (snd_seq_query_next_port(seq, info) == 0) {
            const int number = snd_seq_client_info_get_client(client);
            EXPECT_EQ(snd_seq_client_info_get_card(client),
                      number == fake_alsa_client_of("Keytar") ? (number - 16) / 4 : -1);
            listed.push_back(std::string(snd_seq_client_info_get_name(client)) + "/" +
                             snd_seq_port_info_get_name(info) + " " +
                             std::to_string(snd_seq_port_info_get_client(info)) + ":" +
                             std::to_string(snd_seq_port_info_get_port(info)) +
                             (snd_seq_client_info_get_type(client) == SND_SEQ_USER_CLIENT
                                  ? " user"
                                  : " kernel"));
        }
    }
    const int keytar = fake_alsa_client_of("Keytar");
    const std::string own = std::to_string(snd_seq_client_id(seq));
    EXPECT_EQ(listed, (std::vector<std::string>{"System/Timer 0:0 kernel",
                                                "System/Announce 0:1 kernel",
                                                "Midi Through/Midi Through Port-0 14:0 kernel",
                                                "Keytar/Keytar " + std::to_string(keytar) +
                                                    ":0 kernel",
                                                "Watcher/announcements " + own + ":0 user"}));
    ASSERT_EQ(snd_seq_get_any_port_info(seq, keytar, 0, info), 0);
    EXPECT_TRUE(snd_seq_port_info_get_capability(info) & SND_SEQ_PORT_CAP_SUBS_READ);

    // Gone: its ports first, then the client, announced; then nothing is left of it.
    fake_alsa_command("unplug Keytar");
    EXPECT_TRUE(Readable(seq));
    const std::string gone = std::to_string(keytar);
    EXPECT_EQ(Announcements(seq),
              (std::vector<std::string>{"PORT_EXIT " + gone + ":0", "CLIENT_EXIT " + gone + ":0"}));
    EXPECT_FALSE(Readable(seq));
    EXPECT_EQ(snd_seq_get_any_port_info(seq, keytar, 0, info), -ENXIO);

    // Back, under the same client number: its card's slot is the lowest free one again. Only the
    // announcements tell the two apart.
    fake_alsa_command("plug in:Keytar");
    const std::string back = std::to_string(fake_alsa_client_of("Keytar"));
    EXPECT_EQ(back, gone);
    EXPECT_EQ(Announcements(seq), (std::vector<std::string>{"CLIENT_START " + back + ":0",
                                                            "PORT_START " + back + ":0"}));
    snd_seq_port_info_free(info);
    snd_seq_client_info_free(client);
    EXPECT_EQ(snd_seq_close(seq), 0);
    EXPECT_EQ(fake_alsa_violations(), 0);
}

// A handle opened blocking, as PortMidi opens its own: a read with nothing waiting waits for the
// next event.
TEST(OwnHandle, ABlockingReadWaitsForTheNextEvent) {
    fake_alsa_reset();
    fake_alsa_command("plug in:Keytar");
    snd_seq_t* seq = nullptr;
    ASSERT_EQ(snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
    const int port = snd_seq_create_simple_port(seq, "in", SND_SEQ_PORT_CAP_WRITE,
                                                SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_EQ(snd_seq_connect_from(seq, port, fake_alsa_client_of("Keytar"), 0), 0);
    EXPECT_EQ(snd_seq_event_input_pending(seq, 1), 0);
    std::atomic<bool> returned{false};
    int type = -1;
    std::thread reader([&] {
        snd_seq_event_t* ev = nullptr;
        if (snd_seq_event_input(seq, &ev) >= 0) type = ev->type;
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned) << "a blocking read returned with nothing to read";
    fake_alsa_command("short Keytar 90 4D 64");
    reader.join();
    EXPECT_EQ(type, SND_SEQ_EVENT_NOTEON);
    EXPECT_EQ(snd_seq_close(seq), 0);
}
