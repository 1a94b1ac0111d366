// Finding the device on a fake USB bus (umockdev testbed), its tty, its disk's
// mount point and label on real tmpfs mounts, and the eject without UDisks2.
#include "LinuxTestSupport.h"
#include "Serial.h"
#include "WxTestSupport.h"
#include "linux/DiscoveryTestHooks.h"
#include "linux/MountInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/sysmacros.h>
#include <vector>

namespace {

using vlktestbed::UsbDeviceInfo;

UsbDeviceInfo Serial(const std::string& port, const std::string& tty, const std::string& product = "Vellamox")
{
    UsbDeviceInfo usb;
    usb.port = port;
    usb.product = product;
    usb.serial = !tty.empty();
    usb.ttyName = tty;
    return usb;
}

class DiscoveryTest : public vlktest::TestbedFixture
{
protected:
    void SetUp() override
    {
        TestbedFixture::SetUp();
        // No disk service here, whatever the machine has: the eject takes the
        // umount2 path, and no mount request leaves the process.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vlk-test-bus", 1);
        VLK::TestHooks::SetEjectStepWait(std::chrono::milliseconds(20));
        // Forget the previous test's disk.
        VLK::FindVellamoxDiskPath();
    }
    void TearDown() override { VLK::TestHooks::ResetDiscoveryWaits(); }
};

struct SerialCase
{
    const char* name;
    std::vector<UsbDeviceInfo> devices; // plugged in this order; ports decide enumeration order
    const char* expected;
};

TEST_F(DiscoveryTest, SerialPortOfTheFirstDeviceNamedVellamox)
{
    UsbDeviceInfo otherVendor = Serial("1-1", "ttyACM0");
    otherVendor.vendorId = 0x1332;
    UsbDeviceInfo diskMode = Serial("1-1", "ttyACM0");
    diskMode.productId = 0x5741;
    UsbDeviceInfo noName = Serial("1-1", "ttyACM0");
    noName.product.clear();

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

TEST_F(DiscoveryTest, ReplugFindsTheNewNode)
{
    const vlktestbed::Device first = bed.AddSerialVellamox();
    EXPECT_EQ(VLK::FindVellamoxSerialPort(), "/dev/ttyACM0");
    bed.RemoveDevice(first.sysPath);
    EXPECT_EQ(VLK::FindVellamoxSerialPort(), "");
    bed.AddSerialVellamox();
    EXPECT_EQ(VLK::FindVellamoxSerialPort(), "/dev/ttyACM1");
}

class DiskTest : public DiscoveryTest
{
protected:
    vlktest::TempDir dir;
};

TEST_F(DiskTest, MountedPartitionGivesPathAndLabel)
{
    vlktest::Mount disk = vlktest::Mount::Tmpfs(dir.Path() + "/VELLAMOX");
    VLK_REQUIRE_MOUNT(disk);
    bed.AddDiskVellamox(disk.Devnum(), "VELLAMOX");
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), wxString(disk.Point()));
    EXPECT_EQ(VLK::GetVellamoxDiskLabel(), "VELLAMOX");
}

TEST_F(DiskTest, LabelFollowsTheDisk)
{
    vlktest::Mount disk = vlktest::Mount::Tmpfs(dir.Path() + "/d");
    VLK_REQUIRE_MOUNT(disk);
    const vlktestbed::Device recovery = bed.AddDiskVellamox(disk.Devnum(), "ZEPHRA");
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), wxString(disk.Point()));
    EXPECT_EQ(VLK::GetVellamoxDiskLabel(), "ZEPHRA");
    bed.RemoveDevice(recovery.sysPath);

    const vlktestbed::Device unlabelled = bed.AddDiskVellamox(disk.Devnum(), "");
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), wxString(disk.Point()));
    EXPECT_EQ(VLK::GetVellamoxDiskLabel(), "");
    bed.RemoveDevice(unlabelled.sysPath);

    EXPECT_EQ(VLK::FindVellamoxDiskPath(), "");
    EXPECT_EQ(VLK::GetVellamoxDiskLabel(), "");
}

TEST_F(DiskTest, UnmountedPartitionGivesNothing)
{
    vlktest::Mount disk = vlktest::Mount::Tmpfs(dir.Path() + "/d");
    VLK_REQUIRE_MOUNT(disk);
    const vlktestbed::Device mounted = bed.AddDiskVellamox(disk.Devnum(), "VELLAMOX");
    ASSERT_EQ(VLK::GetVellamoxDiskLabel(), "");
    ASSERT_FALSE(VLK::FindVellamoxDiskPath().empty());
    ASSERT_EQ(VLK::GetVellamoxDiskLabel(), "VELLAMOX");
    bed.RemoveDevice(mounted.sysPath);

    bed.AddDiskVellamox(vlktest::UnmountedDevnum(), "VELLAMOX");
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), "");
    EXPECT_EQ(VLK::GetVellamoxDiskLabel(), "") << "the label of the previous discovery stayed";
}

TEST_F(DiskTest, OnlyTheFirstVellamoxDiskCounts)
{
    vlktest::Mount disk = vlktest::Mount::Tmpfs(dir.Path() + "/d");
    VLK_REQUIRE_MOUNT(disk);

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

    bed.AddSerialVellamox();
    EXPECT_EQ(VLK::FindVellamoxSerialPort(), "/dev/ttyACM0");
    EXPECT_EQ(VLK::GetVellamoxDiskLabel(), "");
}

TEST_F(DiskTest, EjectUnmountsAndConfirms)
{
    vlktest::Mount disk = vlktest::Mount::Tmpfs(dir.Path() + "/VELLAMOX");
    VLK_REQUIRE_MOUNT(disk);
    bed.AddDiskVellamox(disk.Devnum(), "VELLAMOX");
    const wxString path = VLK::FindVellamoxDiskPath();
    ASSERT_EQ(path, wxString(disk.Point()));

    EXPECT_TRUE(VLK::VellamoxEjectDisk(path));
    EXPECT_FALSE(disk.StillMounted());
    EXPECT_EQ(VLK::GetVellamoxDiskLabel(), "");
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), "");
}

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
    vlktest::Mount onTop = vlktest::Mount::Bind(disk.Point(), dir.Path() + "/point");
    VLK_REQUIRE_MOUNT(onTop);
    bed.AddDiskVellamox(disk.Devnum(), "VELLAMOX");

    EXPECT_FALSE(VLK::VellamoxEjectDisk(wxString(onTop.Point())));
    EXPECT_FALSE(onTop.StillMounted());
    EXPECT_TRUE(hidden.StillMounted()) << "a mount that was not the disk's was taken away";
    EXPECT_EQ(VLK::FindVellamoxDiskPath(), wxString(disk.Point()));
}

struct FieldCase
{
    const char* raw;
    const char* decoded;
};

TEST(MountInfoTest, DecodesOctalEscapes)
{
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
    ASSERT_TRUE(VLK::ParseMountInfoLine(
        "36 35 8:17 / /media/u/VELLAMOX\\040X rw,nosuid shared:1 - vfat /dev/sdb1 rw\n", entry));
    EXPECT_EQ(entry.devnum, makedev(8, 17));
    EXPECT_EQ(entry.root, "/");
    EXPECT_EQ(entry.mountPoint, "/media/u/VELLAMOX X");

    ASSERT_TRUE(VLK::ParseMountInfoLine("40 1 259:3 /sub /mnt/x", entry));
    EXPECT_EQ(entry.devnum, makedev(259, 3));
    EXPECT_EQ(entry.root, "/sub");
    EXPECT_EQ(entry.mountPoint, "/mnt/x");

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
    EXPECT_TRUE(VLK::ReadMountInfo("/nonexistent/mountinfo").empty());
}

} // namespace
