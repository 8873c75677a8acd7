// The keytar as players plug it: a USB MIDI device. The kernel's own USB gadget stack makes it on
// its dummy controller (dummy_hcd: a USB host port and a device port wired together in one
// machine), and the same kernel reads it as any USB keytar, through snd-usb-audio: a sound card
// whose sequencer client is "USB Keytar" and its port "USB Keytar MIDI 1" (card 0, client 16 in a
// guest without snd-virmidi, boot.sh --no-virmidi). Bytes written to the gadget's own MIDI card
// (f_midi) leave it as USB MIDI packets and come out of that port.
//
// Unplugged and plugged back in two ways: the gadget let go of by its controller (its UDC
// unbound: the device leaves the bus, as when its cable is pulled), or the device refused by the
// host (its `authorized` set to 0: the host drops its drivers while the device stays on the bus).
//
// The gadget's own card is the test's, never a keytar: it gets a card number behind the keytar's
// (9), so it is listed after it, and its MIDI port is held open by this helper from the moment it
// comes, so no program can open it as an input (a second reader of a rawmidi input is refused
// with EBUSY).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "e2e/e2e_support.h"
#include "kernel/evdev_witness.h"  // LoadModule
#include "kernel/guest_keytar.h"   // Bytes, NowMs, SleepMs, WriteText

namespace e2e {

// The gadget's card: behind the keytar's, and named apart from it.
constexpr int kGadgetCardIndex = 9;
constexpr char kGadgetCable[] = "/dev/snd/midiC9D0";
constexpr char kUsbKeytarPort[] = "USB Keytar MIDI 1";

class UsbKeytar {
public:
    // The modules a booted machine loads for the gadget, the controller and the USB keytar, and
    // the gadget made (not yet plugged in): false when the kernel has not the parts for it.
    bool Make(std::string* why) {
        for (const char* module :
             {"dummy_hcd", "libcomposite", "usb_f_midi", "snd-usb-audio", "snd-seq-midi"}) {
            if (!LoadModule(module)) return Fail(why, std::string("cannot load ") + module);
        }
        if (access(kConfigFs, F_OK) != 0 &&
            mount("configfs", "/sys/kernel/config", "configfs", 0, nullptr) != 0) {
            return Fail(why, "cannot mount configfs: " + std::string(std::strerror(errno)));
        }
        m_udc = FirstEntry("/sys/class/udc");
        if (m_udc.empty()) return Fail(why, "no USB device controller in /sys/class/udc");
        const std::string function = Path("functions/midi.usb0");
        const bool made =
            MakeDir("") && MakeDir("strings/0x409") && MakeDir("configs/c.1") &&
            MakeDir("functions/midi.usb0") &&
            // The Linux Foundation's multifunction gadget: snd-usb-audio takes it by its class.
            WriteText(Path("idVendor"), "0x1d6b") && WriteText(Path("idProduct"), "0x0104") &&
            // The host names the card, its client and its port from the product.
            WriteText(Path("strings/0x409/product"), "USB Keytar") &&
            WriteText(function + "/index", std::to_string(kGadgetCardIndex)) &&
            WriteText(function + "/id", "KeytarGadget") &&
            (access(Path("configs/c.1/midi.usb0").c_str(), F_OK) == 0 ||
             symlink(function.c_str(), Path("configs/c.1/midi.usb0").c_str()) == 0);
        return made ||
               Fail(why, "cannot make the gadget in " + Path("") + ": " + std::strerror(errno));
    }

    // Unplugged and taken apart, so that another test program may make it anew.
    void Remove() {
        if (Bound()) {
            Authorize(true);
            Unbind();
        }
        unlink(Path("configs/c.1/midi.usb0").c_str());
        for (const char* dir : {"configs/c.1", "functions/midi.usb0", "strings/0x409", ""}) {
            rmdir(Path(dir).c_str());
        }
    }

    bool Bound() const { return !Trimmed(ReadFile(Path("UDC"))).empty(); }

    // Whether the host lists the keytar: its sequencer port is there.
    static bool Listed() {
        return ReadFile("/proc/asound/seq/clients")
                   .find(std::string("\"") + kUsbKeytarPort + "\"") != std::string::npos;
    }
    static bool WaitUntilListed(bool listed, int timeoutMs = kWaitMs) {
        for (const int64_t deadline = NowMs() + timeoutMs; Listed() != listed;) {
            if (NowMs() >= deadline) return false;
            SleepMs(10);
        }
        return true;
    }

    // Plugs the gadget in: the controller takes it, and its own card comes at once, before the
    // host has enumerated the keytar. A program that runs (`running`) is held still until that
    // card's port is held here, so that it cannot take it for a keytar meanwhile.
    bool Bind(pid_t running = 0) {
        if (running > 0) kill(running, SIGSTOP);
        const bool bound = WriteText(Path("UDC"), m_udc) && HoldCable();
        if (running > 0) kill(running, SIGCONT);
        return bound;
    }

    // Unplugs it: the controller lets go of it, and its own card goes with it.
    bool Unbind() {
        Release();
        return WriteText(Path("UDC"), "\n");
    }

    // The host takes the device in (true) or refuses it (false); the gadget stays bound. One not
    // yet enumerated is taken in as it comes.
    bool Authorize(bool authorized) {
        const std::string device = HostDevice();
        if (device.empty()) return authorized;
        if (WriteText(device + "/authorized", authorized ? "1" : "0")) return true;
        ADD_FAILURE() << "cannot write to " << device << "/authorized: " << std::strerror(errno);
        return false;
    }

    // Plays raw bytes, as the keytar's own USB MIDI sends them.
    void Send(const Bytes& bytes) {
        size_t done = 0;
        while (m_cable >= 0 && done < bytes.size()) {
            const ssize_t n = write(m_cable, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (done < bytes.size()) {
            ADD_FAILURE() << "cannot write to " << kGadgetCable << ": "
                          << (m_cable < 0 ? "not open" : std::strerror(errno));
        }
    }

    ~UsbKeytar() { Release(); }

private:
    static constexpr char kConfigFs[] = "/sys/kernel/config/usb_gadget";

    static std::string Path(const std::string& part) {
        return std::string(kConfigFs) + "/keytar" + (part.empty() ? "" : "/" + part);
    }
    static bool MakeDir(const std::string& part) {
        return mkdir(Path(part).c_str(), 0755) == 0 || errno == EEXIST;
    }
    static bool Fail(std::string* why, const std::string& what) {
        *why = what;
        return false;
    }
    static std::string FirstEntry(const std::string& dir) {
        DIR* listing = opendir(dir.c_str());
        if (!listing) return "";
        std::string found;
        while (dirent* entry = readdir(listing)) {
            if (entry->d_name[0] != '.') found = entry->d_name;
            if (!found.empty()) break;
        }
        closedir(listing);
        return found;
    }

    // The host's side of the device: the USB device whose product is the keytar's.
    static std::string HostDevice() {
        DIR* listing = opendir("/sys/bus/usb/devices");
        if (!listing) return "";
        std::string found;
        while (dirent* entry = readdir(listing)) {
            const std::string device = std::string("/sys/bus/usb/devices/") + entry->d_name;
            if (found.empty() && ReadFile(device + "/product") == "USB Keytar\n") {
                found = device;
            }
        }
        closedir(listing);
        return found;
    }

    // The gadget's card is there once the controller took it; its MIDI input held, its output
    // the keytar's cable.
    bool HoldCable() {
        Release();
        for (const int64_t deadline = NowMs() + kWaitMs; m_cable < 0; SleepMs(10)) {
            m_cable = open(kGadgetCable, O_RDWR | O_CLOEXEC);
            if (m_cable < 0 && (errno != ENOENT || NowMs() >= deadline)) {
                ADD_FAILURE() << "cannot open " << kGadgetCable << ": " << std::strerror(errno);
                return false;
            }
        }
        return true;
    }
    void Release() {
        if (m_cable >= 0) close(m_cable);
        m_cable = -1;
    }

    std::string m_udc;
    int m_cable = -1;
};

}  // namespace e2e
