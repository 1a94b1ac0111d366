// A stand-in for the desktop's file manager on a private session bus: owns
// org.freedesktop.FileManager1 and appends every URI it is asked to show to a
// file, one per line.
//   kit_fake_filemanager <shown-file> <ready-file>
// The ready file appears once the name is owned.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>

namespace {

// Both methods carry the same argument types, an array of strings and a string. OnMethodCall
// relies on that to unpack either one with a single format.
const char kIntrospection[] = "<node>"
                              "  <interface name='org.freedesktop.FileManager1'>"
                              "    <method name='ShowItems'>"
                              "      <arg type='as' name='URIs' direction='in'/>"
                              "      <arg type='s' name='StartupId' direction='in'/>"
                              "    </method>"
                              "    <method name='ShowFolders'>"
                              "      <arg type='as' name='URIs' direction='in'/>"
                              "      <arg type='s' name='StartupId' direction='in'/>"
                              "    </method>"
                              "  </interface>"
                              "</node>";

// Borrowed from argv. main sets both before it asks for the name, so the callbacks find them
// filled in.
const char* g_shownFile = nullptr;
const char* g_readyFile = nullptr;

void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The & leaves the startup string inside parameters, so it is not freed here. The iterator is
    // allocated by the call and has to be freed below.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    // Opening in append mode and closing again on each call puts the lines on disk before the
    // reply goes out. If the file can't be opened the caller still gets its reply.
    if (FILE* out = std::fopen(g_shownFile, "a")) {
        const gchar* uri = nullptr;
        while (g_variant_iter_next(uris, "&s", &uri)) {
            std::fprintf(out, "%s %s\n", method, uri);
        }
        std::fclose(out);
    }
    g_variant_iter_free(uris);
    // Neither method declares an output argument, so the reply is empty. Without it the caller
    // would wait until its call timed out.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void OnBusAcquired(GDBusConnection* connection, const gchar*, gpointer)
{
    static const GDBusInterfaceVTable vtable = {OnMethodCall, nullptr, nullptr, {}};
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // GDBus calls this handler before it requests the name, so a client that sees the name owned
    // also finds the object. The registration keeps its own reference to the interface
    // description, which is why the node can be released right after.
    g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", info->interfaces[0],
                                      &vtable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(info);
}

void OnNameAcquired(GDBusConnection*, const gchar*, gpointer)
{
    // The file stays empty; its existence is the signal.
    if (FILE* ready = std::fopen(g_readyFile, "w")) {
        std::fclose(ready);
    }
}

void OnNameLost(GDBusConnection*, const gchar*, gpointer loop)
{
    // Also reached when there is no bus connection or the name already has an owner, so the
    // process then ends instead of waiting unseen.
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

gboolean OnTerminate(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <shown-file> <ready-file>\n", argv[0]);
        return 2;
    }
    g_shownFile = argv[1];
    g_readyFile = argv[2];
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // GLib runs this handler from the main loop rather than in signal context, so it may call GLib
    // functions and main can still release the name.
    g_unix_signal_add(SIGTERM, OnTerminate, loop);
    const guint owner =
        g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                       OnBusAcquired, OnNameAcquired, OnNameLost, loop, nullptr);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(loop);
    return 0;
}
