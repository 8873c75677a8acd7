// What the kernel tests share in the guest: its clock, and the keytar, the kernel's virtual MIDI
// card (snd-virmidi), played through its cable and unplugged and plugged back in through its
// driver.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace e2e {

using Bytes = std::vector<uint8_t>;

// The keytar: one virtual card with one MIDI device.
constexpr char kCable[] = "/dev/snd/midiC0D0";
constexpr char kDriver[] = "/sys/bus/platform/drivers/snd_virmidi/";
constexpr char kCard[] = "snd_virmidi.0";

// A start under the guest's slowness: the window, its bindings read, an input opened.
constexpr int kStartMs = 90000;

// Green: its note pressed and released.
const Bytes kFret = {0x90, 0x4D, 0x64};
const Bytes kFretUp = {0x90, 0x4D, 0x00};

// What a witness of the X names reports of them: Green's key and the strum with it.
using Events = std::vector<std::string>;
const Events kFretPressed = {"key press v", "button press 1"};
const Events kFretReleased = {"key release v", "button release 1"};

// Each of the nine default bindings: its note, and what its press and its release become.
struct ButtonEvents {
    uint8_t note;
    Events pressed, released;
};
const ButtonEvents kEveryButton[] = {
    {0x35, {"button press 2"}, {"button release 2"}},
    {0x36, {"key press Escape"}, {"key release Escape"}},
    {0x38, {"button press 3"}, {"button release 3"}},
    {0x3A, {"button press 1"}, {"button release 1"}},
    {0x4D, kFretPressed, kFretReleased},
    {0x4F, {"key press c", "button press 1"}, {"key release c", "button release 1"}},
    {0x51, {"key press x", "button press 1"}, {"key release x", "button release 1"}},
    {0x53, {"key press z", "button press 1"}, {"key release z", "button release 1"}},
    {0x54, {"key press Shift_L", "button press 1"}, {"key release Shift_L", "button release 1"}},
};

inline int64_t NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

inline void SleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

inline bool WriteText(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
}

// Plays raw bytes on the keytar's cable, as its own USB MIDI would send them.
inline void Send(const Bytes& bytes) {
    const int fd = open(kCable, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << kCable << ": " << std::strerror(errno);
        return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ADD_FAILURE() << "cannot write to " << kCable << ": " << std::strerror(errno);
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

inline Bytes Joined(std::vector<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline bool Plugged() { return access((std::string(kDriver) + kCard).c_str(), F_OK) == 0; }

// Unplugs the card (unbound from its driver) or plugs it back and waits for its cable.
inline void SetPlugged(bool plugged) {
    if (Plugged() != plugged) {
        ASSERT_TRUE(WriteText(std::string(kDriver) + (plugged ? "bind" : "unbind"), kCard));
    }
    if (plugged) {
        for (int i = 0; i < 200 && access(kCable, W_OK) != 0; ++i) SleepMs(50);
        ASSERT_EQ(access(kCable, W_OK), 0);
    }
}

}  // namespace e2e
