#include "linux/Udisks.h"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace VLK::Udisks {

namespace {

const char* const kService = "org.freedesktop.UDisks2";

struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree
{
    void operator()(GError* error) const { g_error_free(error); }
};
struct GVariantUnref
{
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct GFree
{
    void operator()(gpointer p) const { g_free(p); }
};

using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using Clock = std::chrono::steady_clock;

/// How long the next call may block: a second at most, and not past `deadline`.
std::chrono::milliseconds CallTime(Deadline deadline)
{
    const Clock::time_point now = Clock::now();
    if (deadline <= now) {
        return std::chrono::milliseconds(0);
    }
    if (deadline - now >= kLongestCall) {
        return kLongestCall;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
}

// A private connection rather than the shared g_bus_get() one: that one is set to
// end the whole process when the bus goes away (e.g. the system bus restarts).
ConnectionPtr& CachedConnection()
{
    static ConnectionPtr connection;
    return connection;
}

// Connecting (authentication, the bus's Hello) has no time-out of its own and
// would wait for ever on a bus that accepts but does not answer. It runs on a
// thread of its own; the caller waits for it only as long as its call may
// take, and a connection that comes later is taken by the next request.
struct Connecting
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    ConnectionPtr connection;
};
std::shared_ptr<Connecting>& PendingConnection()
{
    static std::shared_ptr<Connecting> pending;
    return pending;
}

GDBusConnection* SystemBus(Deadline deadline)
{
    ConnectionPtr& connection = CachedConnection();
    if (connection && g_dbus_connection_is_closed(connection.get())) {
        connection.reset();
    }
    if (connection) {
        return connection.get();
    }
    std::shared_ptr<Connecting>& pending = PendingConnection();
    if (!pending) {
        GError* rawError = nullptr;
        std::unique_ptr<gchar, GFree> address(
            g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &rawError));
        ErrorPtr error(rawError);
        if (!address) {
            return nullptr;
        }
        pending = std::make_shared<Connecting>();
        std::thread([state = pending, address = std::string(address.get())] {
            GError* failure = nullptr;
            ConnectionPtr made(g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &failure));
            ErrorPtr failed(failure);
            const std::lock_guard<std::mutex> lock(state->mutex);
            state->connection = std::move(made);
            state->finished = true;
            state->done.notify_all();
        }).detach();
    }
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->done.wait_for(lock, CallTime(deadline), [&] { return pending->finished; })) {
        return nullptr;
    }
    connection = std::move(pending->connection);
    lock.unlock();
    pending.reset();
    return connection.get();
}

const char* const kBlockInterface = "org.freedesktop.UDisks2.Block";

GVariant* EmptyOptions()
{
    return g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
}

// One property of the block object, asked synchronously; null when it cannot be
// read (also when no answer came in the call's time).
VariantPtr BlockProperty(GDBusConnection* bus, const std::string& objectPath, const char* name,
                         Deadline deadline)
{
    const std::chrono::milliseconds time = CallTime(deadline);
    if (time.count() <= 0) {
        return nullptr;
    }
    GError* rawError = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus, kService, objectPath.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kBlockInterface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(time.count()), nullptr, &rawError));
    ErrorPtr error(rawError);
    if (!reply) {
        return nullptr;
    }
    GVariant* rawValue = nullptr;
    g_variant_get(reply.get(), "(v)", &rawValue);
    return VariantPtr(rawValue);
}

// The object path of the block named `blockName`, once UDisks2 has confirmed that
// it is the device `devnum` (its DeviceNumber property is a dev_t).
std::optional<std::string> VerifiedBlock(GDBusConnection* bus, const std::string& blockName, dev_t devnum,
                                         Deadline deadline)
{
    if (!bus || blockName.empty() || devnum == 0) {
        return std::nullopt;
    }
    std::string path = BlockObjectPath(blockName);
    const VariantPtr number = BlockProperty(bus, path, "DeviceNumber", deadline);
    if (!number || !g_variant_is_of_type(number.get(), G_VARIANT_TYPE_UINT64) ||
        g_variant_get_uint64(number.get()) != static_cast<guint64>(devnum)) {
        return std::nullopt;
    }
    return path;
}

// Sends a method call without waiting for (or asking for) the reply; takes
// `parameters` (floating).
void Send(GDBusConnection* bus, const std::string& objectPath, const char* interface, const char* method,
          GVariant* parameters)
{
    g_dbus_connection_call(bus, kService, objectPath.c_str(), interface, method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

} // namespace

std::string BlockObjectPath(const std::string& blockName)
{
    std::string path = "/org/freedesktop/UDisks2/block_devices/";
    for (const char c : blockName) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            path.push_back(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02x", static_cast<unsigned char>(c));
            path += escaped;
        }
    }
    return path;
}

bool RequestMount(const std::string& blockName, dev_t devnum, Deadline deadline)
{
    GDBusConnection* bus = SystemBus(deadline);
    const std::optional<std::string> block = VerifiedBlock(bus, blockName, devnum, deadline);
    if (!block) {
        return false;
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // A poll must not pop up a password dialog; a desktop that wants one for
    // removable disks leaves the disk to its own automounter.
    g_variant_builder_add(&options, "{sv}", "auth.no_user_interaction", g_variant_new_boolean(TRUE));
    Send(bus, *block, "org.freedesktop.UDisks2.Filesystem", "Mount", g_variant_new("(a{sv})", &options));
    return true;
}

bool RequestUnmount(const std::string& blockName, dev_t devnum, Deadline deadline)
{
    GDBusConnection* bus = SystemBus(deadline);
    const std::optional<std::string> block = VerifiedBlock(bus, blockName, devnum, deadline);
    if (!block) {
        return false;
    }
    Send(bus, *block, "org.freedesktop.UDisks2.Filesystem", "Unmount", EmptyOptions());
    return true;
}

bool RequestEject(const std::string& blockName, dev_t devnum, Deadline deadline)
{
    GDBusConnection* bus = SystemBus(deadline);
    const std::optional<std::string> block = VerifiedBlock(bus, blockName, devnum, deadline);
    if (!block) {
        return false;
    }
    const VariantPtr drive = BlockProperty(bus, *block, "Drive", deadline);
    if (!drive || !g_variant_is_of_type(drive.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
        return false;
    }
    const std::string drivePath = g_variant_get_string(drive.get(), nullptr);
    // UDisks2 names "/" when the block belongs to no drive.
    if (drivePath == "/") {
        return false;
    }
    Send(bus, drivePath, "org.freedesktop.UDisks2.Drive", "Eject", EmptyOptions());
    return true;
}

} // namespace VLK::Udisks
