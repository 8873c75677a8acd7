/* A stand-in for RealtimeKit on the bus that DBUS_SYSTEM_BUS_ADDRESS names: it owns
 * org.freedesktop.RealtimeKit1 and answers MakeThreadHighPriority(t thread, i priority) as the
 * real service does for a thread of the calling process, by giving that thread the nice value.
 * Real-time scheduling (MakeThreadRealtime) is refused.
 *
 *   realtimekit_standin
 *
 * Prints "ready" once the name is owned, then per call "MakeThreadHighPriority PID TID NICE RESULT"
 * (the caller's process id as the bus knows it; RESULT "ok", "not-its-thread" or an errno name)
 * on stdout. Runs until SIGTERM or SIGINT. Needs the right to lower nice values: root. */
#define _GNU_SOURCE
#include <errno.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

static GMainLoop* g_loop;

static const char kIntrospection[] =
    "<node><interface name='org.freedesktop.RealtimeKit1'>"
    "<method name='MakeThreadHighPriority'><arg type='t' direction='in'/>"
    "<arg type='i' direction='in'/></method>"
    "<method name='MakeThreadRealtime'><arg type='t' direction='in'/>"
    "<arg type='u' direction='in'/></method>"
    "</interface></node>";

/* The process id of the connection that sent a call; 0 if the bus does not say. */
static guint32 CallerPid(GDBusConnection* bus, const char* sender) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, NULL, NULL);
    guint32 pid = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
    }
    return pid;
}

static void OnCall(GDBusConnection* bus, const char* sender, const char* path,
                   const char* interface, const char* method, GVariant* parameters,
                   GDBusMethodInvocation* invocation, gpointer data) {
    (void)path;
    (void)interface;
    (void)data;
    if (strcmp(method, "MakeThreadHighPriority") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "not offered here");
        return;
    }
    guint64 tid = 0;
    gint32 nice = 0;
    g_variant_get(parameters, "(ti)", &tid, &nice);
    const guint32 pid = CallerPid(bus, sender);
    char task[64];
    snprintf(task, sizeof task, "/proc/%u/task/%llu", pid, (unsigned long long)tid);
    const char* result = "ok";
    if (pid == 0 || access(task, F_OK) != 0) {
        result = "not-its-thread";
    } else if (setpriority(PRIO_PROCESS, (id_t)tid, nice) != 0) {
        result = strerrorname_np(errno);
    }
    printf("MakeThreadHighPriority %u %llu %d %s\n", pid, (unsigned long long)tid, nice, result);
    fflush(stdout);
    if (strcmp(result, "ok") == 0) {
        g_dbus_method_invocation_return_value(invocation, NULL);
    } else {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.AccessDenied", result);
    }
}

static void OnNameAcquired(GDBusConnection* bus, const char* name, gpointer data) {
    (void)bus;
    (void)name;
    (void)data;
    printf("ready\n");
    fflush(stdout);
}

static void OnNameLost(GDBusConnection* bus, const char* name, gpointer data) {
    (void)bus;
    (void)data;
    fprintf(stderr, "realtimekit_standin: cannot own %s\n", name);
    g_main_loop_quit(g_loop);
}

static void OnBusAcquired(GDBusConnection* bus, const char* name, gpointer data) {
    (void)name;
    static const GDBusInterfaceVTable vtable = {OnCall, NULL, NULL, {0}};
    GDBusNodeInfo* node = data;
    g_dbus_connection_register_object(bus, "/org/freedesktop/RealtimeKit1", node->interfaces[0],
                                      &vtable, NULL, NULL, NULL);
}

static gboolean OnSignal(gpointer data) {
    (void)data;
    g_main_loop_quit(g_loop);
    return G_SOURCE_REMOVE;
}

int main(void) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
    g_loop = g_main_loop_new(NULL, FALSE);
    g_unix_signal_add(SIGTERM, OnSignal, NULL);
    g_unix_signal_add(SIGINT, OnSignal, NULL);
    const guint owner = g_bus_own_name(G_BUS_TYPE_SYSTEM, "org.freedesktop.RealtimeKit1",
                                       G_BUS_NAME_OWNER_FLAGS_NONE, OnBusAcquired, OnNameAcquired,
                                       OnNameLost, node, NULL);
    g_main_loop_run(g_loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(g_loop);
    g_dbus_node_info_unref(node);
    return 0;
}
