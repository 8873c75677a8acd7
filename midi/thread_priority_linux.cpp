#include <gio/gio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "midi/thread_priority.h"

namespace {

constexpr int kRaisedNice = -10;
// RealtimeKit answers at once; a bus that does not is not waited for long.
constexpr int kBusTimeoutMs = 1000;

// Asks RealtimeKit (org.freedesktop.RealtimeKit1 on the system bus) to give the thread `tid` of
// this process the nice value `nice`; true if it did. A connection of its own, closed at once: the
// shared system bus connection would end the process if the bus went away later.
bool AskRealtimeKit(pid_t tid, int nice) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!address) return false;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
        "org.freedesktop.RealtimeKit1", "MakeThreadHighPriority",
        g_variant_new("(ti)", static_cast<guint64>(tid), static_cast<gint32>(nice)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
    const bool granted = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return granted;
}

// How this process raises its threads, found by the first thread that asks and kept for the
// others: a missing bus is not tried again at every device the user opens.
enum Way { kUntried, kDirectly, kThroughRealtimeKit, kNotAtAll };
std::atomic<int> g_way{kUntried};

}  // namespace

void RaiseThreadPriority(ThreadRole) {
    const pid_t tid = gettid();
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, tid);
    // Started at a higher priority already (nice -15, say): not lowered. A thread that only
    // inherited -10 from the thread that made it still asks RealtimeKit, so that the raise is
    // granted to it in its own name.
    if (errno == 0 && now < kRaisedNice) return;
    switch (g_way.load()) {
        case kDirectly:
            setpriority(PRIO_PROCESS, tid, kRaisedNice);
            return;
        case kThroughRealtimeKit:
            AskRealtimeKit(tid, kRaisedNice);
            return;
        case kNotAtAll:
            return;
        default:
            break;
    }
    if (setpriority(PRIO_PROCESS, tid, kRaisedNice) == 0) {
        g_way = kDirectly;
    } else {
        g_way = AskRealtimeKit(tid, kRaisedNice) ? kThroughRealtimeKit : kNotAtAll;
    }
}

void KeepTimerResolution() {}

PollWait::PollWait() {}

PollWait::~PollWait() {}

void PollWait::Wait(unsigned long ms) {
    timespec span{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {
    }
}
