// A fake USB bus for the tests and the device simulator, built on umockdev.
//
// A Testbed is a temporary sysfs and /dev tree; while it lives, UMOCKDEV_DIR
// points at it, and libudev, open(), access() and stat() in this process (and in
// children that inherit the environment) see its devices instead of the real
// ones. That redirection is done by umockdev's preload library, so every program
// that uses a Testbed must run under it:
//
//     umockdev-wrapper ./my_test
//
// (in CMake: set_target_properties(t PROPERTIES CROSSCOMPILING_EMULATOR umockdev-wrapper)
// before gtest_discover_tests, or add_test(COMMAND umockdev-wrapper $<TARGET_FILE:t>)).
//
// Typical use:
//
//     vlktestbed::Testbed bed;
//     vlktestbed::Device dev = bed.AddSerialVellamox();   // 1331:5740 "Vellamox", /dev/ttyACM0
//     // the code under test finds dev.ttyNode and opens it; the test (or the
//     // simulator) plays the device on dev.masterFd
//     bed.RemoveDevice(dev.sysPath);                       // unplug
//     vlktestbed::Device disk = bed.AddDiskVellamox(st.st_dev, "VELLAMOX");
//
// Facts of umockdev worth knowing:
// - masterFd is the device's end of a pseudo-terminal. It reads EIO until the
//   host has opened the tty node. It belongs to the testbed: never close it.
// - A removed tty keeps its pseudo-terminal inside umockdev (its master stays
//   open). A node name is given out again as the kernel does: once nobody holds
//   the old node open any more, the lowest free name (a restarted device is
//   usually ttyACM0 again); while the host still holds it, the next one. A name
//   used before gets a pseudo-terminal of the testbed's own, since umockdev
//   cannot make a second one of the same name.
// - umockdev leaves the links of removed devices behind (sys/dev, sys/bus,
//   sys/class, sys/block); RemoveDevice deletes them so that the same port or
//   device number can be used again.
// - Device numbers of block devices are only what sysfs says; nothing is mounted.
//   To make a mount lookup find a fake partition, give it the device number of
//   a real mount (stat(mountPoint).st_dev), e.g. a tmpfs.
//
// Misuse (a port or tty name already taken, an unknown device) throws
// std::runtime_error; umockdev itself would abort the process instead.
//
// Its operations may be called from several threads (each simulated device
// plugs and unplugs from a thread of its own); they are carried out one at a time.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace vlktestbed {

/// What to plug in. The defaults describe a Vellamox in serial mode without its tty.
struct UsbDeviceInfo
{
    unsigned vendorId = 0x1331;
    unsigned productId = 0x5740;
    /// The "product" sysfs attribute (the USB product name); empty: no attribute.
    std::string product = "Vellamox";
    /// USB port name such as "1-3"; empty: the next free port.
    std::string port;
    /// Adds a CDC-ACM interface with a tty child and its device node.
    bool serial = false;
    /// Node name of the tty, such as "ttyACM2"; empty: the lowest free ttyACMn.
    std::string ttyName;
    /// The "serial" sysfs attribute (the USB serial number); empty: none.
    std::string usbSerial;
    /// Adds a mass-storage interface with a disk and its partition 1.
    bool disk = false;
    /// Device number of partition 1; 0 gives it one of its own (not mounted).
    dev_t partitionDevnum = 0;
    /// ID_FS_LABEL of partition 1; empty: no label.
    std::string fsLabel;
};

/// A plugged-in device. Paths are as the code under test sees them.
struct Device
{
    std::string sysPath;          ///< /sys/devices/.../<port>, for RemoveDevice
    std::string port;             ///< e.g. "1-1"
    std::string ttyNode;          ///< e.g. "/dev/ttyACM0"; empty without a tty
    int masterFd = -1;            ///< the device's end of the tty; owned by the testbed
    std::string diskName;         ///< e.g. "sda"; empty without a disk
    std::string partitionName;    ///< e.g. "sda1"
    std::string partitionSysPath; ///< /sys/devices/.../sda/sda1
};

struct ScsiTarget;

class Testbed
{
public:
    /// Creates an empty testbed and points UMOCKDEV_DIR at it.
    Testbed();
    /// Removes the tree, closes every pseudo-terminal and unsets UMOCKDEV_DIR.
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    /// True when the process runs under umockdev's preload library.
    static bool InMockEnvironment();

    std::string RootDir() const;

    Device AddUsbDevice(const UsbDeviceInfo& usb);
    /// A Vellamox in serial mode: 1331:5740 "Vellamox" with a tty.
    Device AddSerialVellamox(const std::string& ttyName = {}, const std::string& port = {},
                             const std::string& usbSerial = {});
    /// A Vellamox in disk mode: 1331:5741 "Vellamox" with a disk and partition 1.
    Device AddDiskVellamox(dev_t partitionDevnum, const std::string& label = "VELLAMOX",
                           const std::string& port = {}, const std::string& usbSerial = {});
    /// Unplugs the device at `sysPath` (as given in Device::sysPath) and its
    /// children, with a "remove" uevent for each, children first. (Adding a
    /// device sends its "add" uevents.)
    void RemoveDevice(const std::string& sysPath);

    /// Gives partition 1 of `device` another device number, e.g. once it is mounted.
    void SetPartitionDevnum(const Device& device, dev_t devnum);
    /// Changes a sysfs attribute or udev property of any device in the testbed.
    void SetAttribute(const std::string& sysPath, const std::string& name, const std::string& value);
    void SetProperty(const std::string& sysPath, const std::string& name, const std::string& value);
    /// Sends a uevent ("add", "remove", "change") for a device to udev monitors.
    void Uevent(const std::string& sysPath, const std::string& action);

    /// A SCSI command block (CDB) as a program sent it.
    using ScsiHandler = std::function<void(const std::vector<unsigned char>& command)>;
    /// Plays the SCSI target behind the node of `device`'s disk: every
    /// command sent to it through the SG_IO ioctl (as the eject tool and the
    /// disk service send them) goes to `handler`, on a thread of umockdev's,
    /// and completes without error and without data. Other ioctls fail with
    /// ENOTTY. Ends when the device is removed.
    void OnScsiCommand(const Device& device, ScsiHandler handler);

    /// The next port name and tty name that AddUsbDevice would pick.
    std::string NextFreePort() const;
    std::string NextFreeTtyName() const;
    /// True while some program holds the node of a tty that was given out as
    /// `name` open (the current device's, or a removed one's).
    bool TtyNameHeld(const std::string& name) const;

    /// The device's end of the tty `node` ("/dev/ttyACM0"), or -1.
    int MasterFd(const std::string& node) const;

    /// The underlying umockdev object, for what this class does not offer.
    UMockdevTestbed* Raw() const { return m_bed; }

private:
    std::string HostPath(const std::string& path) const;
    std::string NextFreeDiskName() const;
    void AddRecord(const std::string& record);
    /// A node `name` backed by a pseudo-terminal of the testbed's own; returns its master.
    int MakeOwnTtyNode(const std::string& name, unsigned minorNumber);
    void RemoveDanglingLinks();

    mutable std::recursive_mutex m_mutex;
    UMockdevTestbed* m_bed = nullptr;
    std::string m_root;
    struct TtyUse
    {
        std::string name;
        int masterFd = -1;
    };
    /// Every tty given out, in order; a name used again appears again.
    std::vector<TtyUse> m_ttys;
    /// Masters of the pseudo-terminals the testbed made itself.
    std::vector<int> m_ownMasters;
    unsigned m_nextScsiHost = 0;
    /// Disk nodes ("/dev/sda") whose SCSI commands a handler gets.
    struct ScsiTargetRef
    {
        UMockdevIoctlBase* ioctl = nullptr;
        /// Owned by the ioctl object's signal.
        ScsiTarget* state = nullptr;
    };
    /// By node: the disks on the bus, and those gone whose sockets stay open.
    std::map<std::string, ScsiTargetRef> m_scsiTargets;
    std::map<std::string, ScsiTargetRef> m_goneScsiTargets;
    unsigned m_nextUsbDevnum = 2;
};

} // namespace vlktestbed
