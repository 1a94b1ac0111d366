// Finding the device on a fake USB bus (umockdev testbed), its tty, its disk's
// mount point and label on real tmpfs mounts, and the eject without UDisks2.
#include "LinuxTestSupport.h"
#include "Serial.h"
#include "WxTestSupport.h"
#include "linux/DiscoveryTestHooks.h"
#include "linux/MountInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

using vlktestbed::UsbDeviceInfo;

// Gives a device only the fields a case varies; the ids stay at UsbDeviceInfo's defaults, so a
// test changes just the id it is about. An empty tty also turns the serial function off, which
// makes a Vellamox without a port.
UsbDeviceInfo Serial(const std::string& port, const std::string& tty, const std::string& product = "Vellamox")
{
    UsbDeviceInfo usb;
    usb.port = port;
    usb.product = product;
    usb.serial = !tty.empty();
    usb.ttyName = tty;
    return usb;
}

// Discovery keeps state for the whole process: the chosen port, the label of the last disk found
// and the eject waits. This fixture therefore resets it on both sides of a test, so that the order
// of the tests does not matter.
class DiscoveryTest : public vlktest::TestbedFixture
{
protected:
    void SetUp() override
    {
        TestbedFixture::SetUp();
        // No disk service here, whatever the machine has: the eject takes the
        // umount2 path, and no mount request leaves the process.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vlk-test-bus", 1);
        // A fake disk stays on the bus after its eject, so a step that waits for it to leave would
        // rest out its whole time.
        VLK::TestHooks::SetEjectStepWait(std::chrono::milliseconds(20));
        // Cleared before the disk search below, which would otherwise look only at a port that is
        // still chosen.
        VLK::SetVellamoxPortPath(wxString());
        // Forget the previous test's disk.
        VLK::FindVellamoxDiskPath();
    }
    // Tests may end with a port chosen, even one that names no device, so it is cleared here for
    // whatever runs next in the process.
    void TearDown() override
    {
        VLK::SetVellamoxPortPath(wxString());
        VLK::TestHooks::ResetDiscoveryWaits();
    }
};

// One bus and the tty path discovery must give for it; an empty expected string means that no port
// is found.
struct SerialCase
{
    const char* name;
    std::vector<UsbDeviceInfo> devices; // plugged in this order; ports decide enumeration order
    const char* expected;
};

TEST_F(DiscoveryTest, SerialPortOfTheFirstDeviceNamedVellamox)
{
    // Each of these three differs from a matching device in one field, and each has a tty, so only
    // that field can be the reason for its rejection.
    UsbDeviceInfo otherVendor = Serial("1-1", "ttyACM0");
    otherVendor.vendorId = 0x1332;
    UsbDeviceInfo diskMode = Serial("1-1", "ttyACM0");
    diskMode.productId = 0x5741;
    UsbDeviceInfo noName = Serial("1-1", "ttyACM0");
    noName.product.clear();

    // The second device case plugs in 1-2 before 1-1 and still expects 1-1's tty, so plug order
    // does not count. The next one has ttyACM5 on 1-1 and ttyACM2 on 1-2 and expects ttyACM5, so
    // the lowest tty number does not count either. The product name must match exactly: a suffix,
    // another case, a trailing space or a missing letter rules the device out. The first device
    // that matches is final, even when it has no tty.
    const std::vector<SerialCase> cases = {
        {"nothing plugged in", {}, ""},
        {"one device", {Serial("1-1", "ttyACM0")}, "/dev/ttyACM0"},
        {"two devices: the first wins", {Serial("1-2", "ttyACM1"), Serial("1-1", "ttyACM0")}, "/dev/ttyACM0"},
        {"port order, not plug order", {Serial("1-1", "ttyACM5"), Serial("1-2", "ttyACM2")}, "/dev/ttyACM5"},
        {"wrong name first is skipped",
         {Serial("1-1", "ttyACM0", "Vellamox2"), Serial("1-2", "ttyACM1")},
         "/dev/ttyACM1"},
        {"name differs in case", {Serial("1-1", "ttyACM0", "vellamox")}, ""},
        {"name with a trailing space", {Serial("1-1", "ttyACM0", "Vellamox ")}, ""},
        {"name cut short", {Serial("1-1", "ttyACM0", "Vellamo")}, ""},
        {"no product name", {noName}, ""},
        {"first has no tty: no fall-through", {Serial("1-1", ""), Serial("1-2", "ttyACM1")}, ""},
        {"other vendor", {otherVendor}, ""},
        {"disk-mode product id", {diskMode}, ""},
    };
    for (const SerialCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A bed of its own per case (tty names stay taken within a bed). It takes
        // over UMOCKDEV_DIR from the fixture's bed, which this test leaves unused.
        vlktestbed::Testbed caseBed;
        for (const UsbDeviceInfo& usb : c.devices) {
            caseBed.AddUsbDevice(usb);
        }
        EXPECT_EQ(VLK::FindVellamoxSerialPort(), wxString(c.expected));
    }
}

// Three plug-ins of the same device: the node name may change or come back, so the USB device
// number is what tells one plug-in from the next.
TEST_F(DiscoveryTest, ReplugFindsTheNewNodeAndANewDeviceNumber)
{
    const vlktestbed::Device first = bed.AddSerialVellamox();
    VLK::VellamoxDevice seen;
    ASSERT_TRUE(VLK::FindVellamoxSerialDevice(seen));
    EXPECT_EQ(seen.ttyPath, "/dev/ttyACM0");
    // Kept apart because the second lookup overwrites seen.
    const unsigned firstNumber = seen.deviceNumber;
    // The old node is still held open: the next name.
    const int held = open(first.ttyNode.c_str(), O_RDWR | O_NOCTTY);
    // The descriptor must really be open, or ttyACM0 would be free again and the second device
    // would not become ttyACM1.
    ASSERT_GE(held, 0);
    bed.RemoveDevice(first.sysPath);
    EXPECT_EQ(VLK::FindVellamoxSerialPort(), "");
    const vlktestbed::Device second = bed.AddSerialVellamox();
    EXPECT_EQ(VLK::FindVellamoxSerialPort(), "/dev/ttyACM1");
    close(held);

    // Nothing holds ttyACM0 any more: the same name, but not the same device.
    bed.RemoveDevice(second.sysPath);
    bed.AddSerialVellamox();
    ASSERT_TRUE(VLK::FindVellamoxSerialDevice(seen));
    EXPECT_EQ(seen.ttyPath, "/dev/ttyACM0");
    EXPECT_EQ(seen.portPath, first.port);
    // Path and port are equal to those of the first plug-in here; a caller that compared only
    // these would take the new device for the old one.
    EXPECT_NE(seen.deviceNumber, firstNumber);
}

// The fake disks hold no file system. A test mounts a tmpfs and gives its device number to the
// fake partition, and discovery finds the mount point by that number. The directory is a fixture
// member, so it outlives the mounts, which are local to the test bodies.
class DiskTest : public DiscoveryTest
{
protected:
    vlktest::TempDir dir;
};

TEST_F(DiskTest, MountedPartitionGivesPathAndLabel)
{
    vlktest::Mount disk = vlktest::Mount::Tmpfs(dir.Path() + "/VELLAMOX");
    VLK_REQUIRE_MOUNT(disk);
    // The label is given to the fake device; the tmpfs supplies just the device number and the
    // mount point.
    bed.AddDiskVellamox(disk.Devnum(), "VELLAMOX");
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), wxString(disk.Point()));
    EXPECT_EQ(VLK::GetVellamoxDiskLabel(), "VELLAMOX");
}

// One mount stays in place while the disks that claim its number come and go, so any change in the
// answers comes from the USB side.
TEST_F(DiskTest, LabelFollowsTheDisk)
{
    vlktest::Mount disk = vlktest::Mount::Tmpfs(dir.Path() + "/d");
    VLK_REQUIRE_MOUNT(disk);
    const vlktestbed::Device recovery = bed.AddDiskVellamox(disk.Devnum(), "ZEPHRA");
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), wxString(disk.Point()));
    EXPECT_EQ(VLK::GetVellamoxDiskLabel(), "ZEPHRA");
    bed.RemoveDevice(recovery.sysPath);

    // A disk with an empty label must replace the earlier "ZEPHRA", not leave it standing.
    const vlktestbed::Device unlabelled = bed.AddDiskVellamox(disk.Devnum(), "");
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), wxString(disk.Point()));
    EXPECT_EQ(VLK::GetVellamoxDiskLabel(), "");
    bed.RemoveDevice(unlabelled.sysPath);

    // The tmpfs is still mounted, but no disk on the bus has its number any more, so neither path
    // nor label may be given.
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), "");
    EXPECT_EQ(VLK::GetVellamoxDiskLabel(), "");
}

TEST_F(DiskTest, UnmountedPartitionGivesNothing)
{
    vlktest::Mount disk = vlktest::Mount::Tmpfs(dir.Path() + "/d");
    VLK_REQUIRE_MOUNT(disk);
    const vlktestbed::Device mounted = bed.AddDiskVellamox(disk.Devnum(), "VELLAMOX");
    // The label getter does no search of its own: with the disk already plugged in and mounted it
    // stays empty until FindVellamoxDiskPath has run.
    ASSERT_EQ(VLK::GetVellamoxDiskLabel(), "");
    ASSERT_FALSE(VLK::FindVellamoxDiskPath().empty());
    ASSERT_EQ(VLK::GetVellamoxDiskLabel(), "VELLAMOX");
    bed.RemoveDevice(mounted.sysPath);

    // This partition has a label too, but its number is in no mount table, and for a disk that is
    // not mounted the label stays empty as well.
    bed.AddDiskVellamox(vlktest::UnmountedDevnum(), "VELLAMOX");
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), "");
    EXPECT_EQ(VLK::GetVellamoxDiskLabel(), "") << "the label of the previous discovery stayed";
}

TEST_F(DiskTest, OnlyTheFirstVellamoxDiskCounts)
{
    vlktest::Mount disk = vlktest::Mount::Tmpfs(dir.Path() + "/d");
    VLK_REQUIRE_MOUNT(disk);

    // It has the product id of disk mode and the number of a mounted file system, so the product
    // name alone must rule it out.
    UsbDeviceInfo stranger;
    stranger.productId = 0x5741;
    stranger.product = "Stranger";
    stranger.disk = true;
    stranger.port = "1-1";
    stranger.partitionDevnum = disk.Devnum();
    bed.AddUsbDevice(stranger);
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), "") << "a disk of another product was used";

    // First Vellamox (port 1-2) unmounted, second (1-3) mounted: the second is not looked at.
    // (A second bed takes over UMOCKDEV_DIR; the first is not used again.)
    vlktestbed::Testbed twoBed;
    twoBed.AddDiskVellamox(vlktest::UnmountedDevnum(), "VELLAMOX", "1-2");
    twoBed.AddDiskVellamox(disk.Devnum(), "VELLAMOX", "1-3");
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), "");
}

TEST_F(DiskTest, MountPointWithEscapedCharacters)
{
    // The mount table writes space, backslash and tab as octal escapes, so this name appears there
    // as VELLAMOX\040disk\134x\0111. The digit after the tab checks that an escape ends after
    // three digits: \011 is the tab and the last 1 belongs to the name.
    const std::string point = dir.Path() + "/VELLAMOX disk\\x\t1";
    vlktest::Mount disk = vlktest::Mount::Tmpfs(point);
    VLK_REQUIRE_MOUNT(disk);
    bed.AddDiskVellamox(disk.Devnum(), "VELLAMOX");
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), wxString::FromUTF8(point));
}

TEST_F(DiskTest, SerialDiscoveryClearsTheLabel)
{
    vlktest::Mount disk = vlktest::Mount::Tmpfs(dir.Path() + "/d");
    VLK_REQUIRE_MOUNT(disk);
    const vlktestbed::Device diskMode = bed.AddDiskVellamox(disk.Devnum(), "VELLAMOX");
    ASSERT_FALSE(VLK::FindVellamoxDiskPath().empty());
    bed.RemoveDevice(diskMode.sysPath);

    // A serial discovery that finds nothing leaves the label alone.
    EXPECT_EQ(VLK::FindVellamoxSerialPort(), "");
    EXPECT_EQ(VLK::GetVellamoxDiskLabel(), "VELLAMOX");

    // Only a serial device that is found shows that the disk is gone for good, and so clears the
    // label; the empty search above did not.
    bed.AddSerialVellamox();
    EXPECT_EQ(VLK::FindVellamoxSerialPort(), "/dev/ttyACM0");
    EXPECT_EQ(VLK::GetVellamoxDiskLabel(), "");
}

TEST_F(DiskTest, EjectUnmountsThenEjectsAndConfirms)
{
    vlktest::Mount disk = vlktest::Mount::Tmpfs(dir.Path() + "/VELLAMOX");
    VLK_REQUIRE_MOUNT(disk);
    const vlktestbed::Device device = bed.AddDiskVellamox(disk.Devnum(), "VELLAMOX");
    // What reaches the disk itself, as a device would see it.
    std::mutex mutex;
    // Filled by the callback and read by the checks at the end, both under the mutex.
    std::vector<std::vector<unsigned char>> commands;
    bool mountedAtEject = false;
    // The callback captures the test's locals by reference. It notes the mount state when each
    // command arrives, because after the eject it could no longer be seen whether the unmount came
    // first.
    bed.OnScsiCommand(device, [&](const std::vector<unsigned char>& command) {
        const bool mounted = disk.StillMounted();
        const std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(command);
        // Stays true once set, so a later eject command on the unmounted disk cannot hide an early
        // one.
        mountedAtEject = mountedAtEject || (command[0] == 0x1b && mounted);
    });
    const wxString path = VLK::FindVellamoxDiskPath();
    ASSERT_EQ(path, wxString(disk.Point()));

    EXPECT_TRUE(VLK::VellamoxEjectDisk(path));
    EXPECT_FALSE(disk.StillMounted());
    EXPECT_EQ(VLK::GetVellamoxDiskLabel(), "");
    // The fake device never left the bus; the path is empty because its partition is no longer
    // mounted, which is enough for the eject to succeed.
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), "");
    const std::lock_guard<std::mutex> lock(mutex);
    // ALLOW MEDIUM REMOVAL, then START STOP UNIT with the eject bit set and
    // the start bit clear: the eject tool's commands.
    const std::vector<std::vector<unsigned char>> expected = {{0x1e, 0, 0, 0, 0, 0},
                                                              {0x1b, 0, 0, 0, 0x02, 0}};
    EXPECT_EQ(commands, expected);
    EXPECT_FALSE(mountedAtEject) << "ejected while its file system was still mounted";
}

// Both an empty path and a path where nothing is mounted must be reported as failure, not as a
// disk that is already gone.
TEST_F(DiskTest, EjectOfNothingFails)
{
    EXPECT_FALSE(VLK::VellamoxEjectDisk(""));
    EXPECT_FALSE(VLK::VellamoxEjectDisk(wxString(dir.Path() + "/not-mounted")));
}

TEST_F(DiskTest, EjectOfADiskThatStaysFailsAndSparesOtherMounts)
{
    // The disk is also mounted elsewhere, so it never goes; and under its mount
    // point lies another mount that the retries must not take away.
    vlktest::Mount hidden = vlktest::Mount::Tmpfs(dir.Path() + "/point");
    VLK_REQUIRE_MOUNT(hidden);
    vlktest::Mount disk = vlktest::Mount::Tmpfs(dir.Path() + "/source");
    VLK_REQUIRE_MOUNT(disk);
    // The bind mount has the device number of the disk and covers the hidden tmpfs at the same
    // path. One unmount of that path uncovers the hidden mount, and a second one by path alone
    // would remove it.
    vlktest::Mount onTop = vlktest::Mount::Bind(disk.Point(), dir.Path() + "/point");
    VLK_REQUIRE_MOUNT(onTop);
    bed.AddDiskVellamox(disk.Devnum(), "VELLAMOX");

    // The mount at the given path goes, but the disk is still found at its source directory, so
    // the eject must return false.
    EXPECT_FALSE(VLK::VellamoxEjectDisk(wxString(onTop.Point())));
    EXPECT_FALSE(onTop.StillMounted());
    EXPECT_TRUE(hidden.StillMounted()) << "a mount that was not the disk's was taken away";
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), wxString(disk.Point()));
}

// --- Several devices, one chosen ---------------------------------------------

TEST(UsbPortPathTest, NamesTheUsbDeviceNearestToThePathsEnd)
{
    // An interface such as 1-2.3:1.0 is not a port, so the search goes on towards the front of the
    // path to 1-2.3. A root hub (usb1) has no port, nor do devices off the USB bus. Names with an
    // empty part, such as "1-", "-2" or "1-2..3", do not count as ports.
    const struct
    {
        const char* sysPath;
        const char* port;
    } cases[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2", "1-2"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3", "1-2.3"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0/tty/ttyACM0", "1-2.3"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-11/2-11:1.0/host3/target3:0:0/3:0:0:0/block/sdb/sdb1",
         "2-11"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1", ""},
        {"/sys/devices/virtual/block/loop0", ""},
        {"/sys/devices/platform/serial8250/tty/ttyS0", ""},
        {"/sys/devices/x/1-", ""},
        {"/sys/devices/x/-2", ""},
        {"/sys/devices/x/1-2..3", ""},
        {"/sys/devices/x/1-2.", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VLK::UsbPortPathOf(c.sysPath), c.port) << c.sysPath;
    }
}

TEST_F(DiskTest, ListNamesEveryVellamoxWithItsPortModeAndNodes)
{
    vlktest::Mount data = vlktest::Mount::Tmpfs(dir.Path() + "/VELLAMOX");
    VLK_REQUIRE_MOUNT(data);
    bed.AddSerialVellamox("ttyACM0", "1-1", "USB-A");
    bed.AddDiskVellamox(data.Devnum(), "VELLAMOX", "1-2", "USB-B");
    bed.AddDiskVellamox(vlktest::UnmountedDevnum(), "ZEPHRA", "1-3");
    // Plus one, because the disk on 1-3 already has the first number and two block devices cannot
    // share one.
    bed.AddDiskVellamox(vlktest::UnmountedDevnum() + 1, "OTHER", "1-4");
    // Of these last two devices one has the wrong name and the other the wrong product id; neither
    // may appear in the list.
    UsbDeviceInfo otherProduct = Serial("1-5", "ttyACM1", "Vellamox2");
    bed.AddUsbDevice(otherProduct);
    UsbDeviceInfo otherId = Serial("1-6", "ttyACM2");
    otherId.productId = 0x5742;
    bed.AddUsbDevice(otherId);

    const std::vector<VLK::VellamoxDevice> full = VLK::ListVellamoxDevices();
    // An assertion that stops the test, since the loop below uses the same index for both lists.
    ASSERT_EQ(full.size(), 4u);
    // In port order. For a disk the label decides the mode: VELLAMOX is the data disk, ZEPHRA the
    // recovery disk and any other label a plain disk. Unlike GetVellamoxDiskLabel, the list gives
    // the label of a disk that is not mounted.
    const struct
    {
        const char* port;
        VLK::VellamoxMode mode;
        const char* usbSerial;
        std::string tty;
        std::string mount;
        const char* label;
    } expected[] = {
        {"1-1", VLK::VellamoxMode::Serial, "USB-A", "/dev/ttyACM0", "", ""},
        {"1-2", VLK::VellamoxMode::DataDisk, "USB-B", "", data.Point(), "VELLAMOX"},
        {"1-3", VLK::VellamoxMode::RecoveryDisk, "", "", "", "ZEPHRA"},
        {"1-4", VLK::VellamoxMode::Disk, "", "", "", "OTHER"},
    };
    for (size_t i = 0; i < full.size(); ++i) {
        SCOPED_TRACE(expected[i].port);
        EXPECT_EQ(full[i].portPath, expected[i].port);
        EXPECT_EQ(full[i].mode, expected[i].mode);
        EXPECT_EQ(full[i].usbSerial, expected[i].usbSerial);
        EXPECT_EQ(full[i].ttyPath, wxString(expected[i].tty));
        EXPECT_EQ(full[i].mountPath, wxString(expected[i].mount));
        EXPECT_EQ(full[i].label, expected[i].label);
        // The ports all begin with "1-", that is, bus 1. The device number is chosen by the
        // testbed, so it is only checked to be set.
        EXPECT_EQ(full[i].busNumber, 1u);
        EXPECT_NE(full[i].deviceNumber, 0u);
    }

    // The cheap list has the ports and the numbers, and no more than serial or disk.
    const std::vector<VLK::VellamoxDevice> quick = VLK::ListVellamoxDevices(false);
    ASSERT_EQ(quick.size(), 4u);
    EXPECT_EQ(quick[0].mode, VLK::VellamoxMode::Serial);
    // The full list told data and recovery disks apart; without their labels they are all just
    // disks here.
    for (size_t i = 1; i < quick.size(); ++i) {
        EXPECT_EQ(quick[i].mode, VLK::VellamoxMode::Disk);
        EXPECT_EQ(quick[i].mountPath, "");
    }
    EXPECT_EQ(quick[0].ttyPath, "");
    // The USB serial is there even in the cheap list, and the device number equals that of the
    // full list, so entries of the two can be matched.
    EXPECT_EQ(quick[1].usbSerial, "USB-B");
    EXPECT_EQ(quick[1].deviceNumber, full[1].deviceNumber);

    // Whatever port is chosen, the list is the whole bus.
    VLK::SetVellamoxPortPath("1-3");
    EXPECT_EQ(VLK::ListVellamoxDevices(false).size(), 4u);
}

TEST_F(DiskTest, DiscoveryLooksAtTheChosenPortOnly)
{
    vlktest::Mount first = vlktest::Mount::Tmpfs(dir.Path() + "/first");
    VLK_REQUIRE_MOUNT(first);
    vlktest::Mount second = vlktest::Mount::Tmpfs(dir.Path() + "/second");
    VLK_REQUIRE_MOUNT(second);
    // Port order: a disk, a serial device, another disk.
    bed.AddDiskVellamox(first.Devnum(), "VELLAMOX", "1-1");
    bed.AddSerialVellamox("ttyACM0", "1-2");
    bed.AddDiskVellamox(second.Devnum(), "ZEPHRA", "1-3");

    // With no port chosen, each kind of search takes its own first match: the disk on 1-1 and the
    // serial device on 1-2. A chosen port limits both, so at most one of them finds something, and
    // a device in the other mode on that port is no answer.
    const struct
    {
        const char* chosen;
        std::string tty;
        std::string disk;
        const char* label;
    } cases[] = {
        {"", "/dev/ttyACM0", first.Point(), "VELLAMOX"}, // none chosen: the first of each kind
        {"1-1", "", first.Point(), "VELLAMOX"},
        {"1-2", "/dev/ttyACM0", "", ""},
        {"1-3", "", second.Point(), "ZEPHRA"},
        {"1-4", "", "", ""},        // nothing there
        {"1-2:1.0", "", "", ""},    // an interface is not a device
        {"1-1/../1-2", "", "", ""}, // no way round to another port
        {"../1-2", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        VLK::SetVellamoxPortPath(c.chosen);
        // The port is kept as it was given, even if it can name no device; it is the searches that
        // then find nothing.
        EXPECT_EQ(VLK::GetVellamoxPortPath(), c.chosen);
        EXPECT_EQ(VLK::FindVellamoxSerialPort(), wxString(c.tty));
        EXPECT_EQ(VLK::FindVellamoxDiskPath(), wxString(c.disk));
        EXPECT_EQ(VLK::GetVellamoxDiskLabel(), c.label);
        VLK::VellamoxDevice serial;
        EXPECT_EQ(VLK::FindVellamoxSerialDevice(serial), !c.tty.empty());
        if (!c.tty.empty()) {
            // The bed has one serial device, so a tty can come only from 1-2, whether that port
            // was chosen or none was.
            EXPECT_EQ(serial.portPath, "1-2");
            EXPECT_EQ(serial.ttyPath, wxString(c.tty));
        }
    }
}

// Both disks are genuine and mounted, so only the chosen port separates them. The refusal must
// come before any unmount and be logged once; the eject of the own disk then shows that the
// refusal was not a general failure.
TEST_F(DiskTest, EjectRefusesTheDiskOfAnotherPort)
{
    vlktest::Mount other = vlktest::Mount::Tmpfs(dir.Path() + "/other");
    VLK_REQUIRE_MOUNT(other);
    vlktest::Mount own = vlktest::Mount::Tmpfs(dir.Path() + "/own");
    VLK_REQUIRE_MOUNT(own);
    bed.AddDiskVellamox(other.Devnum(), "VELLAMOX", "1-1");
    bed.AddDiskVellamox(own.Devnum(), "VELLAMOX", "1-2");
    VLK::SetVellamoxPortPath("1-2");
    vlktest::LogCapture log;

    EXPECT_FALSE(VLK::VellamoxEjectDisk(wxString(other.Point())));
    EXPECT_TRUE(other.StillMounted());
    EXPECT_EQ(log.Count(wxString::Format("Not ejecting %s: it is not the disk of the Vellamox in use",
                                         other.Point())),
              1u);

    EXPECT_TRUE(VLK::VellamoxEjectDisk(wxString(own.Point())));
    EXPECT_FALSE(own.StillMounted());
    EXPECT_TRUE(other.StillMounted());
}

// A field as the mount table has it, and the path it stands for; both are C++ literals, so a
// doubled backslash is a single one in the text.
struct FieldCase
{
    const char* raw;
    const char* decoded;
};

TEST(MountInfoTest, DecodesOctalEscapes)
{
    // An escape is a backslash and three octal digits that fit a byte: \040 is 32, a space, and
    // \303\251 are the bytes 0xC3 0xA9, one UTF-8 letter. Whatever does not fit stays as it is:
    // two digits at the end, an 8, a lone backslash, or \777, which is 511 and over 255.
    const std::vector<FieldCase> cases = {
        {"/media/user/VELLAMOX", "/media/user/VELLAMOX"},
        {"/media/my\\040disk", "/media/my disk"},
        {"/a\\011b\\012c", "/a\tb\nc"},
        {"/back\\134slash", "/back\\slash"},
        {"/\\303\\251t\\303\\251", "/\xc3\xa9t\xc3\xa9"},
        {"/end\\04", "/end\\04"},
        {"/not\\08octal", "/not\\08octal"},
        {"/too\\777big", "/too\\777big"},
        {"/trailing\\", "/trailing\\"},
    };
    for (const FieldCase& c : cases) {
        EXPECT_EQ(VLK::DecodeMountInfoField(c.raw), c.decoded) << c.raw;
    }
}

TEST(MountInfoTest, ParsesLines)
{
    VLK::MountEntry entry;
    // The device number is the third field, the root the fourth and the mount point the fifth;
    // what follows is not needed. The escape in the mount point is decoded by the parser.
    ASSERT_TRUE(VLK::ParseMountInfoLine(
        "36 35 8:17 / /media/u/VELLAMOX\\040X rw,nosuid shared:1 - vfat /dev/sdb1 rw\n", entry));
    EXPECT_EQ(entry.devnum, makedev(8, 17));
    EXPECT_EQ(entry.root, "/");
    EXPECT_EQ(entry.mountPoint, "/media/u/VELLAMOX X");

    // A line that ends right after the mount point is accepted. The entry is used again, so all
    // three values must be replaced.
    ASSERT_TRUE(VLK::ParseMountInfoLine("40 1 259:3 /sub /mnt/x", entry));
    EXPECT_EQ(entry.devnum, makedev(259, 3));
    EXPECT_EQ(entry.root, "/sub");
    EXPECT_EQ(entry.mountPoint, "/mnt/x");

    // In turn: an empty line, no mount point, a number without a colon, a major that is no number,
    // no minor, letters after the minor, and an empty mount point.
    for (const char* bad : {"", "36 35 8:17 /", "36 35 817 / /m", "36 35 x:1 / /m", "36 35 8: / /m",
                            "36 35 8:1x / /m", "36 35 8:1 / "}) {
        EXPECT_FALSE(VLK::ParseMountInfoLine(bad, entry)) << '"' << bad << '"';
    }
}

TEST(MountInfoTest, ReadsThisProcessMounts)
{
    bool rootFound = false;
    for (const VLK::MountEntry& entry : VLK::ReadMountInfo()) {
        rootFound = rootFound || entry.mountPoint == "/";
    }
    EXPECT_TRUE(rootFound);
    // A table that cannot be opened gives an empty list, so a caller cannot tell it from one
    // without mounts.
    EXPECT_TRUE(VLK::ReadMountInfo("/nonexistent/mountinfo").empty());
}

} // namespace
