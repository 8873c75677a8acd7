// The kernel's evdev as the witness of the program's virtual input device "Corvelle": a reader of
// its /dev/input/eventN, as the desktop's would be, with libevdev.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "kernel/guest_keytar.h"

namespace e2e {

// "KEY_V 1", "REL_X 150", "SYN_REPORT 0": an event as the kernel reports it.
inline std::string Described(const input_event& event) {
    const char* name = libevdev_event_code_get_name(event.type, event.code);
    return (name ? std::string(name)
                 : "type " + std::to_string(event.type) + " code " + std::to_string(event.code)) +
           " " + std::to_string(event.value);
}

// The event node of the input device with this name, or "".
inline std::string NodeOf(const std::string& name) {
    DIR* dir = opendir("/dev/input");
    if (!dir) return "";
    std::string found;
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
        const std::string path = std::string("/dev/input/") + entry->d_name;
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        char text[256] = {};
        if (ioctl(fd, EVIOCGNAME(sizeof text - 1), text) >= 0 && name == text) found = path;
        close(fd);
        if (!found.empty()) break;
    }
    closedir(dir);
    return found;
}

// A reader of the device "Corvelle", as the desktop's would be, from the moment it is opened.
class Witness {
public:
    // Waits for the device to be there.
    bool Open(int timeoutMs) {
        const int64_t deadline = NowMs() + timeoutMs;
        std::string node;
        while ((node = NodeOf("Corvelle")).empty()) {
            if (NowMs() >= deadline) return false;
            SleepMs(50);
        }
        m_node = node;
        m_fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return m_fd >= 0 && libevdev_new_from_fd(m_fd, &m_device) == 0;
    }
    ~Witness() {
        if (m_device) libevdev_free(m_device);
        if (m_fd >= 0) close(m_fd);
    }

    const std::string& Node() const { return m_node; }
    libevdev* Device() const { return m_device; }

    // std::vector<std::string> up to and with the first described as `last` (and its SYN_REPORT),
    // or all that came within `timeoutMs`; "(gone)" when the device went meanwhile.
    std::vector<std::string> Until(const std::string& last, int timeoutMs = kWaitMs) {
        std::vector<std::string> events;
        const int64_t deadline = NowMs() + timeoutMs;
        bool lastSeen = false;
        for (;;) {
            input_event event;
            const int result = libevdev_next_event(m_device, LIBEVDEV_READ_FLAG_NORMAL, &event);
            if (result == LIBEVDEV_READ_STATUS_SUCCESS) {
                events.push_back(Described(event));
                if (lastSeen && event.type == EV_SYN) return events;
                if (events.back() == last) lastSeen = true;
                continue;
            }
            if (result == -ENODEV) {
                events.push_back("(gone)");
                return events;
            }
            if (result != -EAGAIN) {
                events.push_back("(read: " + std::string(std::strerror(-result)) + ")");
                return events;
            }
            const int64_t left = deadline - NowMs();
            if (left <= 0) return events;
            pollfd wait = {m_fd, POLLIN, 0};
            poll(&wait, 1, static_cast<int>(left));
        }
    }

    // What has come so far, without waiting.
    std::vector<std::string> Now() { return Until("", 0); }

    // The device is gone: its reader is told so, and its node and its name are no more.
    bool Gone(int timeoutMs) {
        const std::vector<std::string> rest = Until("(none)", timeoutMs);
        if (rest.empty() || rest.back() != "(gone)") return false;
        const int64_t deadline = NowMs() + timeoutMs;
        while (access(m_node.c_str(), F_OK) == 0 || !NodeOf("Corvelle").empty()) {
            if (NowMs() >= deadline) return false;
            SleepMs(50);
        }
        return ReadFile("/proc/bus/input/devices").find("\"Corvelle\"") == std::string::npos;
    }

private:
    std::string m_node;
    int m_fd = -1;
    libevdev* m_device = nullptr;
};

inline bool LoadModule(const char* name) { return RunTool({"/sbin/modprobe", name}) == 0; }

}  // namespace e2e
