// Device events on a fake USB bus (umockdev testbed, which sends udev's events
// for devices it adds and removes): the monitor watched by the event loop, and
// the waits of the eject steps on real tmpfs mounts.
#include "DeviceEvents.h"
#include "LinuxTestSupport.h"
#include "Serial.h"
#include "WxTestSupport.h"
#include "linux/DiscoveryTestHooks.h"

#include <wx/evtloop.h>

#include <umockdev.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using vlktestbed::UsbDeviceInfo;

/// One pass of the event loop over what is ready now, as the application's
/// loop makes between two waits.
void RunOneLoopTurn()
{
    wxEventLoopGuarantor guarantor;
    wxEventLoopBase::GetActive()->DispatchTimeout(0);
}

class MonitorTest : public vlktest::TestbedFixture
{
protected:
    void TearDown() override { VLK::TestHooks::SetDeviceEventsUnavailable(false); }

    int calls = 0;
};

struct PlugCase
{
    const char* name;
    UsbDeviceInfo usb;
    bool concerns;
};

UsbDeviceInfo Usb(unsigned vendor, unsigned product, const char* name, bool serial, bool disk)
{
    UsbDeviceInfo usb;
    usb.vendorId = vendor;
    usb.productId = product;
    usb.product = name;
    usb.serial = serial;
    usb.disk = disk;
    return usb;
}

TEST_F(MonitorTest, PlugAndUnplugOfWhatMayBeAVellamoxAreReportedAtOnce)
{
    const std::vector<PlugCase> cases = {
        {"serial mode", Usb(0x1331, 0x5740, "Vellamox", true, false), true},
        {"disk mode", Usb(0x1331, 0x5741, "Vellamox", false, true), true},
        // Same maker, other product or name: discovery decides, so it is asked.
        {"same vendor, other product", Usb(0x1331, 0x1234, "Other", true, false), true},
        {"other vendor's serial adapter", Usb(0x0403, 0x6001, "FT232R", true, false), false},
        {"other vendor's stick", Usb(0x0781, 0x5567, "Cruzer", false, true), false},
    };
    VLK::DeviceMonitor monitor([this] { ++calls; });
    ASSERT_TRUE(monitor.IsActive());
    for (const PlugCase& c : cases) {
        SCOPED_TRACE(c.name);
        calls = 0;
        const vlktestbed::Device device = bed.AddUsbDevice(c.usb);
        RunOneLoopTurn();
        // A device with its interface and tty (or disk and partition) is one look.
        EXPECT_EQ(calls, c.concerns ? 1 : 0);
        bed.RemoveDevice(device.sysPath);
        RunOneLoopTurn();
        EXPECT_EQ(calls, c.concerns ? 2 : 0);
    }
}

TEST_F(MonitorTest, OnceAPortIsChosenOnlyItsEventsAreReported)
{
    VLK::DeviceMonitor monitor([this] { ++calls; });
    ASSERT_TRUE(monitor.IsActive());
    VLK::SetVellamoxPortPath("1-2");
    struct PortReset
    {
        ~PortReset() { VLK::SetVellamoxPortPath(wxString()); }
    } reset;

    // Other Vellamox in both modes, plugged in and out.
    const vlktestbed::Device serial = bed.AddSerialVellamox({}, "1-1");
    const vlktestbed::Device disk = bed.AddDiskVellamox(vlktest::UnmountedDevnum(), "VELLAMOX", "1-3");
    RunOneLoopTurn();
    bed.Uevent(disk.partitionSysPath, "change");
    bed.RemoveDevice(serial.sysPath);
    RunOneLoopTurn();
    EXPECT_EQ(calls, 0) << "events of another port ran a look";

    const vlktestbed::Device chosen = bed.AddSerialVellamox({}, "1-2");
    RunOneLoopTurn();
    EXPECT_EQ(calls, 1);
    bed.RemoveDevice(chosen.sysPath);
    RunOneLoopTurn();
    EXPECT_EQ(calls, 2);
}

TEST_F(MonitorTest, FloodOfOtherDevicesRunsNoLook)
{
    VLK::DeviceMonitor monitor([this] { ++calls; });
    ASSERT_TRUE(monitor.IsActive());
    const unsigned long countBefore = VLK::DeviceEventCount();
    const vlktestbed::Device mouse = bed.AddUsbDevice(Usb(0x046d, 0xc52b, "Receiver", false, false));
    const vlktestbed::Device stick = bed.AddUsbDevice(Usb(0x0781, 0x5567, "Cruzer", false, true));
    // umockdev gives up when a monitor has hundreds of events waiting, so the
    // loop runs between bursts, as it would on a busy bus.
    constexpr int kEvents = 1000;
    for (int n = 0; n < kEvents; ++n) {
        bed.Uevent(n % 2 ? mouse.sysPath : stick.partitionSysPath, "change");
        if (n % 50 == 49) {
            RunOneLoopTurn();
        }
    }
    // Events are read in order: once the Vellamox is reported, the flood before
    // it has been read too.
    bed.AddSerialVellamox();
    ASSERT_TRUE(vlktest::PumpUntil([this] { return calls > 0; }, 5000));
    EXPECT_EQ(calls, 1) << "events of other devices ran a look";
    EXPECT_EQ(VLK::DeviceEventCount(), countBefore + 1);
}

TEST_F(MonitorTest, UnavailableMonitorIsLoggedOnce)
{
    VLK::TestHooks::SetDeviceEventsUnavailable(true);
    vlktest::LogCapture log;
    VLK::DeviceMonitor first([this] { ++calls; });
    VLK::DeviceMonitor second([this] { ++calls; });
    EXPECT_FALSE(first.IsActive());
    EXPECT_FALSE(second.IsActive());
    EXPECT_EQ(log.Count("Device events are not available; looking for the device once a second."), 1u);
    bed.AddSerialVellamox();
    vlktest::PumpEvents(50);
    EXPECT_EQ(calls, 0);
}

// The rest between two polls of a wait: a Vellamox plugged in meanwhile ends
// it; another device does not, and neither does a rest with nothing to watch.
TEST_F(MonitorTest, RestEndsAtADeviceEvent)
{
    using std::chrono::milliseconds;
    const auto since = [](Clock::time_point start) {
        return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    };
    VLK::DeviceMonitor monitor([this] { ++calls; });
    ASSERT_TRUE(monitor.IsActive());

    std::thread plug([this] { bed.AddUsbDevice(Usb(0x0781, 0x5567, "Cruzer", false, true)); });
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(VLK::RestUntilDeviceEvent(milliseconds(300)));
    EXPECT_GE(since(start), milliseconds(300));
    plug.join();
    EXPECT_EQ(calls, 0);

    plug = std::thread([this] { bed.AddSerialVellamox(); });
    start = Clock::now();
    EXPECT_TRUE(VLK::RestUntilDeviceEvent(milliseconds(30000)));
    EXPECT_LT(since(start), milliseconds(15000));
    plug.join();
    EXPECT_EQ(calls, 1);
}

// The waits of the eject steps. "Ends early" means well before the deadline,
// which is made long enough that no loaded machine reaches it by accident.
constexpr milliseconds kLongWait{30000};
constexpr milliseconds kShortWait{300};

class EjectWaitTest : public vlktest::TestbedFixture
{
protected:
    void TearDown() override
    {
        if (helper.joinable()) {
            helper.join();
        }
        VLK::TestHooks::SetDeviceEventsUnavailable(false);
        VLK::TestHooks::ResetDiscoveryWaits();
    }

    static milliseconds Since(Clock::time_point start)
    {
        return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    }

    vlktest::TempDir dir;
    std::thread helper;
};

TEST_F(EjectWaitTest, UnmountWaitEndsWhenThePartitionLeavesTheMountTable)
{
    vlktest::Mount disk = vlktest::Mount::Tmpfs(dir.Path() + "/VELLAMOX");
    VLK_REQUIRE_MOUNT(disk);
    vlktest::Mount other = vlktest::Mount::Tmpfs(dir.Path() + "/other");
    VLK_REQUIRE_MOUNT(other);

    // Another mount goes first: a change of the table that must not end the wait.
    const std::string otherPoint = other.Point();
    const std::string diskPoint = disk.Point();
    helper = std::thread([otherPoint, diskPoint] {
        umount2(otherPoint.c_str(), 0);
        umount2(diskPoint.c_str(), 0);
    });
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(VLK::WaitUntilUnmounted(disk.Devnum(), kLongWait));
    EXPECT_LT(Since(start), kLongWait / 2);
    EXPECT_FALSE(disk.StillMounted());
}

TEST_F(EjectWaitTest, UnmountWaitGivesUpAfterItsFullWait)
{
    vlktest::Mount disk = vlktest::Mount::Tmpfs(dir.Path() + "/VELLAMOX");
    VLK_REQUIRE_MOUNT(disk);
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(VLK::WaitUntilUnmounted(disk.Devnum(), kShortWait));
    EXPECT_GE(Since(start), kShortWait);
    EXPECT_TRUE(VLK::WaitUntilUnmounted(vlktest::UnmountedDevnum(), kLongWait)) << "not mounted at all";
}

struct RemovalCase
{
    const char* name;
    bool events;   // device monitors can be set up
    bool removed;  // the device leaves during the wait
    bool silently; // ... with no event reaching the wait (it went out before the wait listened)
    bool result;
    bool endsEarly;
};

TEST_F(EjectWaitTest, RemovalWaitEndsWhenTheDiskGoes)
{
    const std::vector<RemovalCase> cases = {
        {"removed", true, true, false, true, true},
        {"stays", true, false, false, false, false},
        {"removed, no device events", false, true, false, true, false},
        {"stays, no device events", false, false, false, false, false},
        // Last: a removal behind the testbed's back leaves links that would
        // keep the device number taken.
        {"removed, its event missed", true, true, true, true, true},
    };
    for (const RemovalCase& c : cases) {
        SCOPED_TRACE(c.name);
        VLK::TestHooks::SetDeviceEventsUnavailable(!c.events);
        const vlktestbed::Device disk = bed.AddDiskVellamox(vlktest::UnmountedDevnum());
        const milliseconds timeout = c.endsEarly ? kLongWait : kShortWait;
        if (c.removed && c.silently) {
            helper = std::thread(
                [this, path = disk.sysPath] { umockdev_testbed_remove_device(bed.Raw(), path.c_str()); });
        } else if (c.removed) {
            helper = std::thread([this, path = disk.sysPath] { bed.RemoveDevice(path); });
        }
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(VLK::WaitUntilBlockDeviceRemoved(vlktest::UnmountedDevnum(), timeout), c.result);
        if (c.endsEarly) {
            EXPECT_LT(Since(start), timeout / 2);
        } else if (!c.removed || !c.events) {
            EXPECT_GE(Since(start), timeout);
        }
        if (helper.joinable()) {
            helper.join();
        } else {
            bed.RemoveDevice(disk.sysPath);
        }
        EXPECT_TRUE(VLK::WaitUntilBlockDeviceRemoved(vlktest::UnmountedDevnum(), kLongWait))
            << "a device already gone is not waited for";
    }
}

class EjectTest : public EjectWaitTest
{
protected:
    void SetUp() override
    {
        EjectWaitTest::SetUp();
        // No disk service: the unmount is umount2's, and nothing ejects the
        // drive; only the device itself can leave.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vlk-test-bus", 1);
        VLK::FindVellamoxDiskPath();
    }
};

TEST_F(EjectTest, StepsEndEarlyWhenTheDeviceLeavesDiskMode)
{
    vlktest::Mount mount = vlktest::Mount::Tmpfs(dir.Path() + "/VELLAMOX");
    VLK_REQUIRE_MOUNT(mount);
    const vlktestbed::Device disk = bed.AddDiskVellamox(mount.Devnum(), "VELLAMOX");
    const wxString path = VLK::FindVellamoxDiskPath();
    ASSERT_EQ(path, wxString(mount.Point()));
    VLK::TestHooks::SetEjectStepWait(kLongWait);

    // The device: once its disk is unmounted it restarts in serial mode.
    const dev_t devnum = mount.Devnum();
    helper = std::thread([this, devnum, sysPath = disk.sysPath] {
        if (VLK::WaitUntilUnmounted(devnum, kLongWait * 2)) {
            bed.RemoveDevice(sysPath);
        }
    });
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(VLK::VellamoxEjectDisk(path));
    EXPECT_LT(Since(start), kLongWait / 2) << "a step rested out its whole wait";
    EXPECT_FALSE(mount.StillMounted());
}

TEST_F(EjectTest, EjectStepRestsOutItsWaitWhenTheDiskStays)
{
    vlktest::Mount mount = vlktest::Mount::Tmpfs(dir.Path() + "/VELLAMOX");
    VLK_REQUIRE_MOUNT(mount);
    bed.AddDiskVellamox(mount.Devnum(), "VELLAMOX");
    const wxString path = VLK::FindVellamoxDiskPath();
    ASSERT_EQ(path, wxString(mount.Point()));
    VLK::TestHooks::SetEjectStepWait(kShortWait);

    // Unmounted at once, but the drive stays on the bus: the eject step waits
    // its full time before the disk is looked for again (and found unmounted).
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(VLK::VellamoxEjectDisk(path));
    EXPECT_GE(Since(start), kShortWait);
    EXPECT_FALSE(mount.StillMounted());
}

} // namespace
