// The testbed as libudev and the tty node see it: what the discovery tests and
// the device simulator build on.
#include "Testbed.h"

#include <gtest/gtest.h>

#include <libudev.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// One deleter with an overload per libudev type, so the same name fits each unique_ptr here.
// unique_ptr does not call it for null, so failed lookups need no special care.
struct UdevFree
{
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

struct Seen
{
    std::string sysPath;
    std::string value; // a sysattr, a devnode or a property, as asked
};

// Devices of `subsystem` (below `parent` when given), with one value read from each.
std::vector<Seen> Enumerate(const char* subsystem, const std::string& parent, const char* attribute,
                            const char* property = nullptr)
{
    // Declared first and so destroyed last: the enumeration and the devices made from this context
    // are released before it.
    std::unique_ptr<udev, UdevFree> u(udev_new());
    std::unique_ptr<udev_enumerate, UdevFree> e(udev_enumerate_new(u.get()));
    udev_enumerate_add_match_subsystem(e.get(), subsystem);
    std::unique_ptr<udev_device, UdevFree> parentDevice;
    if (!parent.empty()) {
        parentDevice.reset(udev_device_new_from_syspath(u.get(), parent.c_str()));
        // The parent match covers the parent device as well as what lies below it.
        udev_enumerate_add_match_parent(e.get(), parentDevice.get());
    }
    udev_enumerate_scan_devices(e.get());
    std::vector<Seen> seen;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get()))
    {
        std::unique_ptr<udev_device, UdevFree> d(
            udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        // A listed device that can no longer be opened is left out of the result.
        if (!d) {
            continue;
        }
        // A property name wins over an attribute name, and with both null the device node is read:
        // Enumerate("tty", path, nullptr) returns names such as "/dev/ttyACM0".
        const char* value = property    ? udev_device_get_property_value(d.get(), property)
                            : attribute ? udev_device_get_sysattr_value(d.get(), attribute)
                                        : udev_device_get_devnode(d.get());
        // A device lacking the value is kept with an empty string, so sizes count devices, not
        // values, and an index means the same device whichever value is asked for.
        seen.push_back({udev_device_get_syspath(d.get()), value ? value : ""});
    }
    return seen;
}

class TestbedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vlktestbed::Testbed::InMockEnvironment()) {
            GTEST_FAIL() << "run this test under umockdev-wrapper";
        }
    }
    vlktestbed::Testbed bed;
};

TEST_F(TestbedTest, SerialDeviceHasIdsNameAndTtyThatReachesTheMaster)
{
    const vlktestbed::Device dev = bed.AddSerialVellamox();
    EXPECT_EQ(dev.ttyNode, "/dev/ttyACM0");
    ASSERT_GE(dev.masterFd, 0);

    const auto products = Enumerate("usb", "", "product");
    ASSERT_EQ(products.size(), 2u); // the device and its interface
    EXPECT_EQ(products[0].sysPath, dev.sysPath);
    EXPECT_EQ(products[0].value, "Vellamox");
    // Index 0 relies on the device being listed before its interface, as the sysPath check above
    // confirms.
    EXPECT_EQ(Enumerate("usb", "", "idVendor")[0].value, "1331");
    EXPECT_EQ(Enumerate("usb", "", "idProduct")[0].value, "5740");
    EXPECT_EQ(Enumerate("usb", "", "devtype", "DEVTYPE")[0].value, "usb_device");

    const auto ttys = Enumerate("tty", dev.sysPath, nullptr);
    ASSERT_EQ(ttys.size(), 1u);
    EXPECT_EQ(ttys[0].value, "/dev/ttyACM0");

    // O_NOCTTY keeps the terminal from becoming the controlling one of the test program, and
    // O_NONBLOCK keeps open and read from waiting.
    const int host = open(dev.ttyNode.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(host, 0) << std::strerror(errno);
    ASSERT_EQ(write(host, "ping\n", 5), 5);
    struct pollfd pfd = {dev.masterFd, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 2000), 1);
    // The buffer is zeroed, so the 5 bytes read are followed by a NUL and can be compared as a
    // string.
    char buffer[16] = {};
    EXPECT_EQ(read(dev.masterFd, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "ping\n");
    close(host);
}

// Tty names are given out as the kernel does: the lowest one that no device
// has and no program holds open; a name given out again reaches the new device.
TEST_F(TestbedTest, ReplugReusesThePortAndATtyNameNobodyHolds)
{
    const vlktestbed::Device first = bed.AddSerialVellamox({}, {}, "USB-1");
    EXPECT_EQ(Enumerate("usb", "", "serial")[0].value, "USB-1");
    // This descriptor stays open across the unplugging and is what keeps the name ttyACM0 taken.
    const int held = open(first.ttyNode.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0) << std::strerror(errno);
    bed.RemoveDevice(first.sysPath);
    EXPECT_TRUE(Enumerate("usb", "", "product").empty());
    EXPECT_TRUE(Enumerate("tty", "", nullptr).empty());
    EXPECT_NE(access(first.ttyNode.c_str(), F_OK), 0) << "the node of an unplugged device stays";

    const vlktestbed::Device second = bed.AddSerialVellamox();
    // The port is free again as soon as the device is removed; the open descriptor holds back the
    // tty name alone.
    EXPECT_EQ(second.port, first.port);
    EXPECT_EQ(second.ttyNode, "/dev/ttyACM1") << "ttyACM0 is still held open";
    EXPECT_EQ(access(second.ttyNode.c_str(), F_OK), 0);
    EXPECT_NE(second.masterFd, first.masterFd);
    // Three refusals: a port in use, a tty name in use and a path that belongs to no device.
    EXPECT_THROW(bed.AddSerialVellamox({}, second.port), std::runtime_error);
    EXPECT_THROW(bed.AddSerialVellamox("ttyACM1"), std::runtime_error);
    EXPECT_THROW(bed.RemoveDevice("/sys/devices/none"), std::runtime_error);

    close(held);
    EXPECT_FALSE(bed.TtyNameHeld("ttyACM0"));
    // The second device still has its port and ttyACM1, so this one is given another port and gets
    // ttyACM0, the lowest name now free.
    const vlktestbed::Device third = bed.AddSerialVellamox({}, "1-2");
    ASSERT_EQ(third.ttyNode, "/dev/ttyACM0");
    EXPECT_EQ(bed.MasterFd(third.ttyNode), third.masterFd);
    // The name is the same as the first device's, but it must lead to a new master end.
    EXPECT_NE(third.masterFd, first.masterFd);
    ASSERT_EQ(Enumerate("tty", third.sysPath, nullptr).size(), 1u);
    EXPECT_EQ(Enumerate("tty", third.sysPath, nullptr)[0].value, "/dev/ttyACM0");

    // The node reaches the new device's end, in both directions, and not the old one's.
    const int host = open(third.ttyNode.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(host, 0) << std::strerror(errno);
    EXPECT_TRUE(bed.TtyNameHeld("ttyACM0"));
    struct termios settings;
    ASSERT_EQ(tcgetattr(host, &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u) << "a raw line, as umockdev's own";
    ASSERT_EQ(write(host, "ping\n", 5), 5);
    struct pollfd pfd = {third.masterFd, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 2000), 1);
    char buffer[16] = {};
    EXPECT_EQ(read(third.masterFd, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "ping\n");
    pfd = {first.masterFd, POLLIN, 0};
    // poll returns 1 although no input is there, because it also reports conditions nobody asked
    // for, such as a hang-up. That is why POLLIN is checked separately.
    EXPECT_EQ(poll(&pfd, 1, 0), 1);
    EXPECT_EQ(pfd.revents & POLLIN, 0) << "the old device got it";
    ASSERT_EQ(write(third.masterFd, "pong\n", 5), 5);
    pfd = {host, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 2000), 1);
    EXPECT_EQ(read(host, buffer, sizeof buffer), 5);
    close(host);

    // Removed again, the own node goes like umockdev's.
    bed.RemoveDevice(third.sysPath);
    EXPECT_NE(access(third.ttyNode.c_str(), F_OK), 0);
}

TEST_F(TestbedTest, UsbDeviceWithOtherNameAndNoTty)
{
    vlktestbed::UsbDeviceInfo usb;
    usb.product = "Something";
    usb.port = "2-7";
    const vlktestbed::Device dev = bed.AddUsbDevice(usb);
    EXPECT_TRUE(dev.ttyNode.empty());
    EXPECT_EQ(dev.masterFd, -1);
    const auto products = Enumerate("usb", "", "product");
    // One entry here against two for the serial device, which also has an interface.
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0].value, "Something");
    EXPECT_TRUE(Enumerate("tty", "", nullptr).empty());
}

TEST_F(TestbedTest, DiskDeviceHasPartitionOneWithDevnumAndLabel)
{
    const dev_t devnum = makedev(8, 200);
    const vlktestbed::Device dev = bed.AddDiskVellamox(devnum, "ZEPHRA");
    EXPECT_EQ(dev.diskName, "sda");
    EXPECT_EQ(Enumerate("usb", "", "idProduct")[0].value, "5741");

    const auto types = Enumerate("block", dev.sysPath, nullptr, "DEVTYPE");
    // The disk comes first and its partition second; the [1] lookups below depend on that order.
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].value, "disk");
    EXPECT_EQ(types[1].value, "partition");
    EXPECT_EQ(types[1].sysPath, dev.partitionSysPath);
    // The disk has no "partition" attribute but keeps its place with an empty value, so the
    // partition stays at index 1.
    EXPECT_EQ(Enumerate("block", dev.sysPath, "partition")[1].value, "1");
    EXPECT_EQ(Enumerate("block", dev.sysPath, nullptr, "ID_FS_LABEL")[1].value, "ZEPHRA");

    std::unique_ptr<udev, UdevFree> u(udev_new());
    // Looks the partition up by number alone, the way from a mounted file system's device number
    // back to the device.
    std::unique_ptr<udev_device, UdevFree> part(udev_device_new_from_devnum(u.get(), 'b', devnum));
    ASSERT_TRUE(part);
    EXPECT_EQ(udev_device_get_devnum(part.get()), devnum);
    EXPECT_EQ(std::string(udev_device_get_syspath(part.get())), dev.partitionSysPath);

    const dev_t moved = makedev(8, 201);
    // Changing the number has to move the lookup too: 8:201 now finds the partition and 8:200
    // finds nothing.
    bed.SetPartitionDevnum(dev, moved);
    part.reset(udev_device_new_from_devnum(u.get(), 'b', moved));
    ASSERT_TRUE(part);
    EXPECT_EQ(udev_device_get_devnum(part.get()), moved);
    std::unique_ptr<udev_device, UdevFree> old(udev_device_new_from_devnum(u.get(), 'b', devnum));
    EXPECT_FALSE(old);

    // Unplugged and plugged again with the same numbers: the stale links are gone.
    bed.RemoveDevice(dev.sysPath);
    // Uses the number the partition had last and the same port, so leftovers of the removed device
    // would collide with the new one or show the old label.
    const vlktestbed::Device again = bed.AddDiskVellamox(moved, "VELLAMOX", dev.port);
    EXPECT_EQ(again.diskName, "sda");
    EXPECT_EQ(Enumerate("block", again.sysPath, nullptr, "ID_FS_LABEL")[1].value, "VELLAMOX");
}

} // namespace
