#include <gio/gio.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "midi/thread_priority.h"

namespace {

constexpr int kRaisedNice = -10;
// RealtimeKit answers at once; a bus that does not, from connecting to the answer, is not waited
// for longer than this.
constexpr auto kBusTimeout = std::chrono::milliseconds(1000);

// Lets whatever the thread `tid` starts (a browser for a link of the window, with everything it
// starts in turn; a thread) begin at normal priority instead of inheriting the raised one. The
// thread itself keeps its nice value; a thread may always set this for itself.
void ResetPriorityOnFork(pid_t tid) {
    const sched_param normal{};
    sched_setscheduler(tid, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal);
}

// One request to RealtimeKit, shared by the thread that makes it and the thread that waits for
// it, whichever lets go last.
struct BusRequest {
    GCancellable* cancellable = g_cancellable_new();
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    bool granted = false;

    ~BusRequest() { g_object_unref(cancellable); }
};

// Asks RealtimeKit (org.freedesktop.RealtimeKit1 on the system bus) to give the thread `tid` of
// this process the nice value `nice`; true if it did. A connection of its own, closed at once: the
// shared system bus connection would end the process if the bus went away later.
bool ExchangeWithRealtimeKit(pid_t tid, int nice, GCancellable* cancellable) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable, nullptr);
    if (!address) return false;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, nullptr);
    g_free(address);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
        "org.freedesktop.RealtimeKit1", "MakeThreadHighPriority",
        g_variant_new("(ti)", static_cast<guint64>(tid), static_cast<gint32>(nice)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(kBusTimeout.count()), cancellable, nullptr);
    const bool granted = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return granted;
}

// The whole exchange, connecting to the bus included, on a thread of its own, waited for at most
// kBusTimeout: a system bus that takes connections and never answers holds neither the start-up
// nor a device switch. When the time is up the exchange is cancelled and left to end by itself.
// True if RealtimeKit granted the raise in time; `timedOut` says whether the time ran out.
bool AskRealtimeKit(pid_t tid, int nice, bool& timedOut) {
    auto request = std::make_shared<BusRequest>();
    std::thread([request, tid, nice] {
        const bool granted = ExchangeWithRealtimeKit(tid, nice, request->cancellable);
        std::lock_guard<std::mutex> lock(request->mutex);
        request->granted = granted;
        request->answered = true;
        request->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(request->mutex);
    timedOut = !request->done.wait_for(lock, kBusTimeout, [&] { return request->answered; });
    if (timedOut) g_cancellable_cancel(request->cancellable);
    return !timedOut && request->granted;
}

// How this process raises its threads, found by the first thread that asks and kept for the
// others: a missing or silent bus is not tried again at every device the user opens.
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
    const int way = g_way.load();
    if (way == kNotAtAll) return;
    ResetPriorityOnFork(tid);
    if (way == kDirectly) {
        setpriority(PRIO_PROCESS, tid, kRaisedNice);
        return;
    }
    if (way == kUntried && setpriority(PRIO_PROCESS, tid, kRaisedNice) == 0) {
        g_way = kDirectly;
        return;
    }
    bool timedOut = false;
    const bool granted = AskRealtimeKit(tid, kRaisedNice, timedOut);
    // A bus that did not answer in time is not asked again; a refusal of RealtimeKit's at the
    // first request means it will not grant any.
    if (timedOut || (way == kUntried && !granted)) {
        g_way = kNotAtAll;
    } else if (way == kUntried) {
        g_way = kThroughRealtimeKit;
    }
}

void KeepExecutionSpeed() {}
