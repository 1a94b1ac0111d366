// The mount request and the eject through UDisks2: a private D-Bus daemon stands
// in for the system bus (DBUS_SYSTEM_BUS_ADDRESS), and a small fake of UDisks2
// on it records what it is asked and, for Unmount, really unmounts. Its block
// objects carry the device number the test gives them, which need not be the
// one of the fake partition of the same name: a kernel name found through udev
// may belong to another disk of the machine.
#include "linux/Udisks.h"
#include "LinuxTestSupport.h"
#include "Serial.h"
#include "WxTestSupport.h"
#include "linux/DiscoveryTestHooks.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char* const kDrivePath = "/org/freedesktop/UDisks2/drives/Corvel_Vellamox_0001";

const char* const kIntrospection = R"(
<node>
  <interface name="org.freedesktop.UDisks2.Block">
    <property name="Drive" type="o" access="read"/>
    <property name="DeviceNumber" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.UDisks2.Filesystem">
    <method name="Mount">
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="mount_path" type="s" direction="out"/>
    </method>
    <method name="Unmount">
      <arg name="options" type="a{sv}" direction="in"/>
    </method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Drive">
    <method name="Eject">
      <arg name="options" type="a{sv}" direction="in"/>
    </method>
    <method name="PowerOff">
      <arg name="options" type="a{sv}" direction="in"/>
    </method>
  </interface>
</node>)";

// A block object that does not say which device it is.
const char* const kBlockWithoutDeviceNumber = R"(
<node>
  <interface name="org.freedesktop.UDisks2.Block">
    <property name="Drive" type="o" access="read"/>
  </interface>
</node>)";

struct FakeBlock
{
    std::string name;                  // kernel name, e.g. "sda1"
    std::optional<dev_t> deviceNumber; // none: the object has no DeviceNumber
};

// A device number other than `devnum` (the next minor).
dev_t OtherDevnum(dev_t devnum)
{
    return makedev(major(devnum), minor(devnum) + 1);
}

struct Call
{
    std::string object;
    std::string method;
    bool noUserInteraction = false;
};

// A dbus-daemon of our own, for the duration of the test program.
class PrivateBus
{
public:
    PrivateBus()
    {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        close(out[0]);
        m_address = line;
    }
    ~PrivateBus()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& Address() const { return m_address; }

private:
    pid_t m_pid = -1;
    std::string m_address;
};

// The fake disk service, on a thread of its own with its own main loop.
class FakeUdisks
{
public:
    FakeUdisks(const std::string& address, const std::vector<FakeBlock>& blocks) : m_blocks(blocks)
    {
        std::promise<bool> ready;
        std::future<bool> started = ready.get_future();
        m_thread = std::thread([this, address, &ready] { Run(address, ready); });
        m_ok = started.get();
    }
    ~FakeUdisks()
    {
        if (m_loop) {
            GMainLoop* loop = m_loop;
            g_main_context_invoke(
                m_context,
                [](gpointer data) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(data));
                    return G_SOURCE_REMOVE;
                },
                loop);
        }
        m_thread.join();
    }
    bool Ok() const { return m_ok; }

    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    /// Waits (up to `ms`) until `count` calls have arrived.
    bool WaitForCalls(size_t count, int ms) const
    {
        for (int waited = 0; waited < ms; waited += 10) {
            if (Calls().size() >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Calls().size() >= count;
    }
    /// What Unmount does besides being recorded (runs on the service's thread).
    void OnUnmount(std::function<void()> action)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onUnmount = std::move(action);
    }

private:
    void Run(const std::string& address, std::promise<bool>& ready)
    {
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        GDBusNodeInfo* bareNode = g_dbus_node_info_new_for_xml(kBlockWithoutDeviceNumber, nullptr);
        bool ok = bus && node && bareNode;
        static const GDBusInterfaceVTable vtable = {
            &FakeUdisks::OnMethod, &FakeUdisks::OnGetProperty, nullptr, {}};
        if (ok) {
            for (const FakeBlock& block : m_blocks) {
                const std::string path = VLK::Udisks::BlockObjectPath(block.name);
                GDBusNodeInfo* blockNode = block.deviceNumber ? node : bareNode;
                ok = ok && g_dbus_connection_register_object(
                               bus, path.c_str(),
                               g_dbus_node_info_lookup_interface(blockNode, "org.freedesktop.UDisks2.Block"),
                               &vtable, this, nullptr, nullptr) > 0;
                ok = ok && g_dbus_connection_register_object(
                               bus, path.c_str(),
                               g_dbus_node_info_lookup_interface(node, "org.freedesktop.UDisks2.Filesystem"),
                               &vtable, this, nullptr, nullptr) > 0;
            }
            ok = ok && g_dbus_connection_register_object(
                           bus, kDrivePath,
                           g_dbus_node_info_lookup_interface(node, "org.freedesktop.UDisks2.Drive"), &vtable,
                           this, nullptr, nullptr) > 0;
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.UDisks2", 0u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            ok = ok && reply;
            if (reply) {
                g_variant_unref(reply);
            }
        }
        if (ok) {
            m_loop = g_main_loop_new(m_context, FALSE);
        }
        ready.set_value(ok);
        if (ok) {
            g_main_loop_run(m_loop);
            g_main_loop_unref(m_loop);
        }
        if (node) {
            g_dbus_node_info_unref(node);
        }
        if (bareNode) {
            g_dbus_node_info_unref(bareNode);
        }
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    static void OnMethod(GDBusConnection*, const char*, const char* objectPath, const char*,
                         const char* methodName, GVariant* parameters, GDBusMethodInvocation* invocation,
                         gpointer data)
    {
        auto* self = static_cast<FakeUdisks*>(data);
        Call call{objectPath, methodName, false};
        GVariant* options = g_variant_get_child_value(parameters, 0);
        gboolean noInteraction = FALSE;
        if (g_variant_lookup(options, "auth.no_user_interaction", "b", &noInteraction)) {
            call.noUserInteraction = noInteraction;
        }
        g_variant_unref(options);
        std::function<void()> onUnmount;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_calls.push_back(call);
            onUnmount = self->m_onUnmount;
        }
        if (call.method == "Unmount" && onUnmount) {
            onUnmount();
        }
        if (call.method == "Mount") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "/media/fake"));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    static GVariant* OnGetProperty(GDBusConnection*, const char*, const char* objectPath, const char*,
                                   const char* name, GError** error, gpointer data)
    {
        const auto* self = static_cast<const FakeUdisks*>(data);
        if (std::string(name) == "Drive") {
            return g_variant_new_object_path(kDrivePath);
        }
        for (const FakeBlock& block : self->m_blocks) {
            if (block.deviceNumber && VLK::Udisks::BlockObjectPath(block.name) == objectPath) {
                return g_variant_new_uint64(*block.deviceNumber);
            }
        }
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No such property");
        return nullptr;
    }

    const std::vector<FakeBlock> m_blocks;
    std::thread m_thread;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    bool m_ok = false;
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::function<void()> m_onUnmount;
};

// UDisks2 that takes every request and never answers (a service hung on a
// dead disk, say). It records when each request arrived.
class SilentUdisks
{
public:
    explicit SilentUdisks(const std::string& address)
    {
        m_bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!m_bus) {
            return;
        }
        // Runs on GDBus's own thread for each message that comes in; a method
        // call it keeps is never answered.
        m_filter = g_dbus_connection_add_filter(m_bus, &SilentUdisks::Swallow, this, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.UDisks2", 0u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            m_ok = result == 1; // the primary owner
            g_variant_unref(reply);
        }
    }
    ~SilentUdisks()
    {
        if (m_bus) {
            g_dbus_connection_remove_filter(m_bus, m_filter);
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        }
    }
    bool Ok() const { return m_ok; }
    std::vector<std::chrono::steady_clock::time_point> Arrivals() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrivals;
    }

private:
    static GDBusMessage* Swallow(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data)
    {
        auto* self = static_cast<SilentUdisks*>(data);
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            return message;
        }
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_arrivals.push_back(std::chrono::steady_clock::now());
        }
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection* m_bus = nullptr;
    guint m_filter = 0;
    bool m_ok = false;
    mutable std::mutex m_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_arrivals;
};

PrivateBus* g_bus = nullptr;

class UdisksTest : public vlktest::TestbedFixture
{
protected:
    static void SetUpTestSuite()
    {
        g_bus = new PrivateBus;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", g_bus->Address().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete g_bus;
        g_bus = nullptr;
    }
    void SetUp() override
    {
        TestbedFixture::SetUp();
        ASSERT_FALSE(g_bus->Address().empty()) << "dbus-daemon did not start";
        VLK::TestHooks::SetEjectStepWait(std::chrono::milliseconds(50));
        VLK::TestHooks::SetMountRequestDelay(std::chrono::milliseconds(300));
        // The mount watch's time is the test's: it passes only in PollFor.
        VLK::TestHooks::SetMountWatchClock([this] { return m_now; });
        VLK::FindVellamoxDiskPath(); // forget the previous test's disk
    }
    void TearDown() override { VLK::TestHooks::ResetDiscoveryWaits(); }

    // Polls as the connection does, every 50 ms of the mount watch's time for
    // `ms`, then lets every request sent meanwhile reach the service.
    void PollFor(int ms)
    {
        for (int waited = 0; waited < ms; waited += 50) {
            VLK::FindVellamoxDiskPath();
            m_now += std::chrono::milliseconds(50);
        }
        SettleBus();
    }

    // Requests go out without waiting for the reply. The service takes the
    // messages of one connection in order, so once a question sent after them
    // has its answer, they have all arrived (and been recorded).
    static void SettleBus() { EXPECT_FALSE(VLK::Udisks::RequestMount("vlk_settle_bus", 1)); }

    std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();

    vlktest::TempDir dir;
};

TEST_F(UdisksTest, MountIsAskedForOnceWhenTheDiskStaysUnmounted)
{
    const dev_t devnum = vlktest::UnmountedDevnum();
    FakeUdisks udisks(g_bus->Address(), {{"sda1", devnum}});
    ASSERT_TRUE(udisks.Ok());
    vlktest::LogCapture log;
    const vlktestbed::Device disk = bed.AddDiskVellamox(devnum, "VELLAMOX");

    EXPECT_EQ(VLK::FindVellamoxDiskPath(), "");
    PollFor(250);
    EXPECT_TRUE(udisks.Calls().empty()) << "asked at once, before the desktop had its chance";

    PollFor(100);
    ASSERT_EQ(udisks.Calls().size(), 1u) << "not asked once the partition stayed unmounted";
    PollFor(700);
    const std::vector<Call> calls = udisks.Calls();
    ASSERT_EQ(calls.size(), 1u) << "asked more than once";
    EXPECT_EQ(calls[0].object, "/org/freedesktop/UDisks2/block_devices/sda1");
    EXPECT_EQ(calls[0].method, "Mount");
    EXPECT_TRUE(calls[0].noUserInteraction);
    EXPECT_EQ(log.Count("Disk sda1 is not mounted; asking the system to mount it"), 1u);

    // Plugged in again: a new appearance gets its own request.
    bed.RemoveDevice(disk.sysPath);
    VLK::FindVellamoxDiskPath();
    bed.AddDiskVellamox(devnum, "VELLAMOX");
    PollFor(1000);
    EXPECT_EQ(udisks.Calls().size(), 2u);
}

// The disk of another Vellamox than the chosen one stays unmounted: it is not
// this process's to mount. The chosen one's disk is asked for as usual.
TEST_F(UdisksTest, NoMountRequestForTheDiskOfAnotherPort)
{
    const dev_t otherDevnum = vlktest::UnmountedDevnum();
    const dev_t ownDevnum = otherDevnum + 1;
    FakeUdisks udisks(g_bus->Address(), {{"sda1", otherDevnum}, {"sdb1", ownDevnum}});
    ASSERT_TRUE(udisks.Ok());
    bed.AddDiskVellamox(otherDevnum, "VELLAMOX", "1-1");
    const vlktestbed::Device serial = bed.AddSerialVellamox({}, "1-2");
    VLK::SetVellamoxPortPath("1-2");
    struct PortReset
    {
        ~PortReset() { VLK::SetVellamoxPortPath(wxString()); }
    } reset;

    PollFor(1000);
    EXPECT_TRUE(udisks.Calls().empty()) << "a mount was asked for another device's disk";

    // The chosen device becomes a disk: that one is asked for.
    bed.RemoveDevice(serial.sysPath);
    const vlktestbed::Device own = bed.AddDiskVellamox(ownDevnum, "VELLAMOX", "1-2");
    ASSERT_EQ(own.partitionName, "sdb1");
    PollFor(1000);
    const std::vector<Call> calls = udisks.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].object, "/org/freedesktop/UDisks2/block_devices/sdb1");
}

TEST_F(UdisksTest, NoMountRequestForADiskThatWasMounted)
{
    vlktest::Mount mount = vlktest::Mount::Tmpfs(dir.Path() + "/VELLAMOX");
    VLK_REQUIRE_MOUNT(mount);
    FakeUdisks udisks(g_bus->Address(), {{"sda1", mount.Devnum()}});
    ASSERT_TRUE(udisks.Ok());
    bed.AddDiskVellamox(mount.Devnum(), "VELLAMOX");
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), wxString(mount.Point()));

    // The user unmounts it: that is not ours to undo.
    ASSERT_EQ(umount2(mount.Point().c_str(), 0), 0);
    PollFor(1000);
    EXPECT_TRUE(udisks.Calls().empty());
}

TEST_F(UdisksTest, EjectUnmountsAndEjectsThroughUdisks)
{
    vlktest::Mount mount = vlktest::Mount::Tmpfs(dir.Path() + "/VELLAMOX");
    VLK_REQUIRE_MOUNT(mount);
    FakeUdisks udisks(g_bus->Address(), {{"sda1", mount.Devnum()}});
    ASSERT_TRUE(udisks.Ok());
    bed.AddDiskVellamox(mount.Devnum(), "VELLAMOX");
    const std::string point = mount.Point();
    udisks.OnUnmount([point] { umount2(point.c_str(), 0); });

    // Straight to the eject, with no discovery before it that saw the disk mounted.
    EXPECT_TRUE(VLK::VellamoxEjectDisk(wxString(point)));
    EXPECT_FALSE(mount.StillMounted());

    ASSERT_TRUE(udisks.WaitForCalls(2, 2000));
    const std::vector<Call> calls = udisks.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].object, "/org/freedesktop/UDisks2/block_devices/sda1");
    EXPECT_EQ(calls[0].method, "Unmount");
    EXPECT_EQ(calls[1].object, kDrivePath);
    EXPECT_EQ(calls[1].method, "Eject") << "the drive must be ejected, never powered off";

    // The unmount was wanted: no mount request follows.
    PollFor(800);
    EXPECT_EQ(udisks.Calls().size(), 2u);
}

TEST_F(UdisksTest, EjectRetriesWhileTheDiskStays)
{
    vlktest::Mount mount = vlktest::Mount::Tmpfs(dir.Path() + "/VELLAMOX");
    VLK_REQUIRE_MOUNT(mount);
    FakeUdisks udisks(g_bus->Address(), {{"sda1", mount.Devnum()}});
    ASSERT_TRUE(udisks.Ok());
    bed.AddDiskVellamox(mount.Devnum(), "VELLAMOX");

    // The service takes the requests but the disk stays (busy, say).
    EXPECT_FALSE(VLK::VellamoxEjectDisk(wxString(mount.Point())));
    EXPECT_TRUE(mount.StillMounted()) << "the fallback unmounted although the service was there";
    ASSERT_TRUE(udisks.WaitForCalls(12, 2000));
    size_t unmounts = 0;
    size_t ejects = 0;
    for (const Call& call : udisks.Calls()) {
        unmounts += call.method == "Unmount";
        ejects += call.method == "Eject";
    }
    EXPECT_EQ(unmounts, 6u);
    EXPECT_EQ(ejects, 6u);
}

TEST_F(UdisksTest, EjectKeepsToItsTimeWhenTheServiceNeverAnswers)
{
    using namespace std::chrono;
    vlktest::Mount mount = vlktest::Mount::Tmpfs(dir.Path() + "/VELLAMOX");
    VLK_REQUIRE_MOUNT(mount);
    // Busy: the fallback's own unmount cannot take it away either.
    const int busy = open((mount.Point() + "/open").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(busy, 0);
    SilentUdisks silent(g_bus->Address());
    ASSERT_TRUE(silent.Ok());
    bed.AddDiskVellamox(mount.Devnum(), "VELLAMOX");

    constexpr milliseconds kLimit{3000};
    const steady_clock::time_point start = steady_clock::now();
    EXPECT_FALSE(VLK::VellamoxEjectDisk(wxString(mount.Point()), kLimit));
    const steady_clock::time_point end = steady_clock::now();
    EXPECT_TRUE(mount.StillMounted());
    close(busy);

    // Each question went unanswered; the next one came after at most a
    // second (its time-out), and the eject ended at its limit. The margins
    // are for a loaded machine; the old waits were 5 s per question.
    const std::vector<steady_clock::time_point> arrivals = silent.Arrivals();
    ASSERT_GE(arrivals.size(), 2u);
    steady_clock::time_point before = start;
    for (const steady_clock::time_point arrival : arrivals) {
        EXPECT_LT(duration_cast<milliseconds>(arrival - before).count(), 1500);
        before = arrival;
    }
    EXPECT_LT(duration_cast<milliseconds>(end - before).count(), 1500);
    EXPECT_LT(duration_cast<milliseconds>(end - start).count(), (kLimit + milliseconds(1000)).count());
}

// UDisks2's block of the partition's name is not known to be our partition:
// nothing must reach it (it may be the user's own disk).
struct StrangerCase
{
    const char* what;
    std::function<FakeBlock(dev_t partition)> block;
};
const std::vector<StrangerCase> kStrangerBlocks = {
    {"no block of that name",
     [](dev_t devnum) {
         return FakeBlock{"sdz1", devnum};
     }},
    {"block of that name is another device",
     [](dev_t devnum) {
         return FakeBlock{"sda1", OtherDevnum(devnum)};
     }},
    {"block of that name without DeviceNumber",
     [](dev_t) {
         return FakeBlock{"sda1", std::nullopt};
     }},
};

TEST_F(UdisksTest, NoMountRequestToABlockThatIsNotThePartition)
{
    const dev_t devnum = vlktest::UnmountedDevnum();
    for (const StrangerCase& c : kStrangerBlocks) {
        SCOPED_TRACE(c.what);
        FakeUdisks udisks(g_bus->Address(), {c.block(devnum)});
        ASSERT_TRUE(udisks.Ok());
        vlktest::LogCapture log;
        const vlktestbed::Device disk = bed.AddDiskVellamox(devnum, "VELLAMOX");

        PollFor(1000);
        EXPECT_TRUE(udisks.Calls().empty());
        EXPECT_EQ(log.Count("Disk sda1 is not mounted; asking the system to mount it"), 0u);

        bed.RemoveDevice(disk.sysPath);
        VLK::FindVellamoxDiskPath();
    }
}

TEST_F(UdisksTest, EjectFallsBackWhenTheServiceBlockIsNotThePartition)
{
    int n = 0;
    for (const StrangerCase& c : kStrangerBlocks) {
        SCOPED_TRACE(c.what);
        vlktest::Mount mount = vlktest::Mount::Tmpfs(dir.Path() + "/VELLAMOX" + std::to_string(n++));
        VLK_REQUIRE_MOUNT(mount);
        FakeUdisks udisks(g_bus->Address(), {c.block(mount.Devnum())});
        ASSERT_TRUE(udisks.Ok());
        const vlktestbed::Device disk = bed.AddDiskVellamox(mount.Devnum(), "VELLAMOX");

        EXPECT_TRUE(VLK::VellamoxEjectDisk(wxString(mount.Point())));
        EXPECT_FALSE(mount.StillMounted()) << "the umount2 fallback did not run";
        SettleBus();
        EXPECT_TRUE(udisks.Calls().empty());

        bed.RemoveDevice(disk.sysPath);
    }
}

TEST(UdisksObjectPathTest, EscapesAsUdisksDoes)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"sdb1", "/org/freedesktop/UDisks2/block_devices/sdb1"},
        {"mmcblk0p1", "/org/freedesktop/UDisks2/block_devices/mmcblk0p1"},
        {"dm-0", "/org/freedesktop/UDisks2/block_devices/dm_2d0"},
        {"a_b.c", "/org/freedesktop/UDisks2/block_devices/a_5fb_2ec"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VLK::Udisks::BlockObjectPath(c.first), c.second);
    }
}

} // namespace
