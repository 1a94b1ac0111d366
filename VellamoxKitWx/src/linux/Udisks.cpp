#include "linux/Udisks.h"

#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace VLK::Udisks {

namespace {

const char* const kService = "org.freedesktop.UDisks2";
// A disk service that is being started on demand may take a moment to answer.
constexpr int kQueryTimeoutMs = 5000;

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

// A private connection rather than the shared g_bus_get() one: that one is set to
// end the whole process when the bus goes away (e.g. the system bus restarts).
ConnectionPtr& CachedConnection()
{
    static ConnectionPtr connection;
    return connection;
}

GDBusConnection* SystemBus()
{
    ConnectionPtr& connection = CachedConnection();
    if (connection && g_dbus_connection_is_closed(connection.get())) {
        connection.reset();
    }
    if (connection) {
        return connection.get();
    }
    GError* rawError = nullptr;
    std::unique_ptr<gchar, GFree> address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &rawError));
    ErrorPtr error(rawError);
    if (!address) {
        return nullptr;
    }
    rawError = nullptr;
    connection.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError));
    error.reset(rawError);
    return connection.get();
}

const char* const kBlockInterface = "org.freedesktop.UDisks2.Block";

GVariant* EmptyOptions()
{
    return g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
}

// One property of the block object, asked synchronously; null when it cannot be read.
VariantPtr BlockProperty(GDBusConnection* bus, const std::string& objectPath, const char* name)
{
    GError* rawError = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus, kService, objectPath.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kBlockInterface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kQueryTimeoutMs, nullptr, &rawError));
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
std::optional<std::string> VerifiedBlock(GDBusConnection* bus, const std::string& blockName, dev_t devnum)
{
    if (!bus || blockName.empty() || devnum == 0) {
        return std::nullopt;
    }
    std::string path = BlockObjectPath(blockName);
    const VariantPtr number = BlockProperty(bus, path, "DeviceNumber");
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

bool RequestMount(const std::string& blockName, dev_t devnum)
{
    GDBusConnection* bus = SystemBus();
    const std::optional<std::string> block = VerifiedBlock(bus, blockName, devnum);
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

bool RequestUnmount(const std::string& blockName, dev_t devnum)
{
    GDBusConnection* bus = SystemBus();
    const std::optional<std::string> block = VerifiedBlock(bus, blockName, devnum);
    if (!block) {
        return false;
    }
    Send(bus, *block, "org.freedesktop.UDisks2.Filesystem", "Unmount", EmptyOptions());
    return true;
}

bool RequestEject(const std::string& blockName, dev_t devnum)
{
    GDBusConnection* bus = SystemBus();
    const std::optional<std::string> block = VerifiedBlock(bus, blockName, devnum);
    if (!block) {
        return false;
    }
    const VariantPtr drive = BlockProperty(bus, *block, "Drive");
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
