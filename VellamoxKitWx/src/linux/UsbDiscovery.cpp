// Finding the Vellamox on Linux: the USB device in sysfs (libudev), the tty node
// of its serial interface, the mount point and label of its disk's first
// partition (/proc/self/mountinfo and the udev database), and ejecting that disk
// through UDisks2, the desktop's disk service, or without it by unmounting it
// and sending the eject to the disk ourselves.

#include "DeviceEvents.h"
#include "Serial.h"
#include "linux/DiscoveryTestHooks.h"
#include "linux/MountInfo.h"
#include "linux/ScsiEject.h"
#include "linux/UdevHandles.h"
#include "linux/Udisks.h"

#include <wx/arrstr.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <thread>
#include <utility>
#include <vector>

namespace VLK {

const char* const kVellamoxProductName = "Vellamox";

struct UsbDeviceList
{
    std::vector<UdevDevicePtr> devices; // in enumeration (sysfs path) order
};

namespace {

struct UsbDeviceListRelease
{
    void operator()(UsbDeviceList* list) const { ReleaseIOIterator(list); }
};
using UsbDeviceListPtr = std::unique_ptr<UsbDeviceList, UsbDeviceListRelease>;

wxString g_disk_label;
// The USB port path of the device this process works on; empty: the first found.
wxString g_port_path;

constexpr std::chrono::milliseconds kEjectStepWait{1000};
// Desktops that mount removable disks themselves do so within a moment; only a
// partition left unmounted for longer gets a mount request from us.
constexpr std::chrono::milliseconds kMountRequestDelay{2000};
constexpr int kEjectAttempts = 6;

std::chrono::milliseconds g_ejectStepWait = kEjectStepWait;
std::chrono::milliseconds g_mountRequestDelay = kMountRequestDelay;
// Empty in the product: the steady clock.
std::function<std::chrono::steady_clock::time_point()> g_mountWatchClock;

// One appearance of the disk's partition, for the mount request: asked at most
// once, and never for a partition that was mounted (by the desktop, or by us
// before an eject unmounted it on purpose).
struct MountWatch
{
    bool active = false;
    dev_t devnum = 0;
    bool unmountedSeen = false;
    std::chrono::steady_clock::time_point unmountedSince;
    bool settled = false;
};
MountWatch g_mountWatch;

struct Partition
{
    std::string name; // kernel name, e.g. "sdb1"
    dev_t devnum = 0;
    std::string label;
};

bool HasDevtype(udev_device* device, const char* devtype)
{
    const char* type = udev_device_get_devtype(device);
    return type && std::strcmp(type, devtype) == 0;
}

bool HasVellamoxName(udev_device* device)
{
    const char* product = udev_device_get_sysattr_value(device, "product");
    return product && std::strcmp(product, kVellamoxProductName) == 0;
}

// The first device named exactly "Vellamox"; later ones are never looked at.
udev_device* FirstVellamox(const UsbDeviceList& list)
{
    for (const UdevDevicePtr& device : list.devices) {
        if (HasVellamoxName(device.get())) {
            return device.get();
        }
    }
    return nullptr;
}

// A sysfs attribute read as a number in `base`; 0 when missing or malformed.
unsigned long NumberAttribute(udev_device* device, const char* name, int base)
{
    const char* text = udev_device_get_sysattr_value(device, name);
    if (!text || !*text) {
        return 0;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, base);
    return end != text && (*end == '\0' || *end == '\n') ? value : 0;
}

// A USB device (not an interface) with the Vellamox ids and exact name; a
// product id of 0 takes either mode.
bool IsVellamox(udev_device* device, int productID)
{
    if (!HasDevtype(device, "usb_device") ||
        NumberAttribute(device, "idVendor", 16) != static_cast<unsigned long>(kVellamoxVendorID)) {
        return false;
    }
    const unsigned long product = NumberAttribute(device, "idProduct", 16);
    const bool productMatches = productID != 0
                                    ? product == static_cast<unsigned long>(productID)
                                    : product == static_cast<unsigned long>(kVellamoxSerialProductID) ||
                                          product == static_cast<unsigned long>(kVellamoxDiskProductID);
    return productMatches && HasVellamoxName(device);
}

// The Vellamox with `productID` that discovery looks at: the one on the chosen
// port (nothing if the device there is in the other mode, or is not ours), or
// without a chosen port the first one on the bus.
UdevDevicePtr VellamoxToLookAt(udev* context, int productID)
{
    if (!g_port_path.empty()) {
        const std::string port(g_port_path.utf8_str());
        UdevDevicePtr device(udev_device_new_from_subsystem_sysname(context, "usb", port.c_str()));
        // A name such as "1-1/../1-2" reaches another device: only the one
        // that is called so counts.
        const char* name = device ? udev_device_get_sysname(device.get()) : nullptr;
        if (!name || port != name || !IsVellamox(device.get(), productID)) {
            return nullptr;
        }
        return device;
    }
    UsbDeviceList* raw = nullptr;
    if (!CreateIOIteratorWithProductID(productID, &raw)) {
        return nullptr;
    }
    UsbDeviceListPtr list(raw);
    udev_device* first = FirstVellamox(*list);
    return UdevDevicePtr(first ? udev_device_ref(first) : nullptr);
}

// Devices of `subsystem` below `parent`, in sysfs path order.
std::vector<UdevDevicePtr> Descendants(udev_device* parent, const char* subsystem)
{
    std::vector<UdevDevicePtr> found;
    UdevEnumeratePtr enumerate(udev_enumerate_new(udev_device_get_udev(parent)));
    if (!enumerate || udev_enumerate_add_match_parent(enumerate.get(), parent) < 0 ||
        udev_enumerate_add_match_subsystem(enumerate.get(), subsystem) < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return found;
    }
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        UdevDevicePtr device(
            udev_device_new_from_syspath(udev_device_get_udev(parent), udev_list_entry_get_name(entry)));
        if (device && device.get() != parent) {
            found.push_back(std::move(device));
        }
    }
    return found;
}

dev_t DevnumOf(udev_device* device)
{
    const dev_t devnum = udev_device_get_devnum(device);
    if (devnum != 0) {
        return devnum;
    }
    // libudev reports no number for major 0 (the kernel's anonymous devices);
    // the sysfs attribute still has it.
    unsigned majorNumber = 0;
    unsigned minorNumber = 0;
    const char* text = udev_device_get_sysattr_value(device, "dev");
    if (text && std::sscanf(text, "%u:%u", &majorNumber, &minorNumber) == 2) {
        return makedev(majorNumber, minorNumber);
    }
    return 0;
}

// The tty node of a Vellamox in serial mode, or empty.
std::string TtyOf(udev_device* device)
{
    for (const UdevDevicePtr& tty : Descendants(device, "tty")) {
        if (const char* node = udev_device_get_devnode(tty.get())) {
            return node;
        }
    }
    return {};
}

// Partition 1 of the disk of a Vellamox in disk mode.
std::optional<Partition> PartitionOf(udev_device* device)
{
    const std::vector<UdevDevicePtr> blocks = Descendants(device, "block");
    std::string diskPrefix;
    for (const UdevDevicePtr& block : blocks) {
        if (HasDevtype(block.get(), "disk")) {
            diskPrefix = std::string(udev_device_get_syspath(block.get())) + "/";
            break;
        }
    }
    if (diskPrefix.empty()) {
        return std::nullopt;
    }
    for (const UdevDevicePtr& block : blocks) {
        const char* number = udev_device_get_sysattr_value(block.get(), "partition");
        if (!HasDevtype(block.get(), "partition") || !number || std::strcmp(number, "1") != 0 ||
            std::strncmp(udev_device_get_syspath(block.get()), diskPrefix.c_str(), diskPrefix.size()) != 0) {
            continue;
        }
        Partition partition;
        partition.devnum = DevnumOf(block.get());
        if (partition.devnum == 0) {
            return std::nullopt;
        }
        partition.name = udev_device_get_sysname(block.get());
        const char* label = udev_device_get_property_value(block.get(), "ID_FS_LABEL");
        partition.label = label ? label : "";
        return partition;
    }
    return std::nullopt;
}

// Partition 1 of the disk of the Vellamox that discovery looks at.
std::optional<Partition> FindVellamoxPartition()
{
    const UdevPtr context(udev_new());
    if (!context) {
        return std::nullopt;
    }
    const UdevDevicePtr device = VellamoxToLookAt(context.get(), kVellamoxDiskProductID);
    if (!device) {
        return std::nullopt;
    }
    return PartitionOf(device.get());
}

VellamoxMode ModeOfLabel(const std::string& label)
{
    if (label == "VELLAMOX") {
        return VellamoxMode::DataDisk;
    }
    if (label == "ZEPHRA") {
        return VellamoxMode::RecoveryDisk;
    }
    return VellamoxMode::Disk;
}

VellamoxDevice DescribeUsbDevice(udev_device* device)
{
    VellamoxDevice found;
    found.portPath = wxString::FromUTF8(udev_device_get_sysname(device));
    found.mode =
        NumberAttribute(device, "idProduct", 16) == static_cast<unsigned long>(kVellamoxSerialProductID)
            ? VellamoxMode::Serial
            : VellamoxMode::Disk;
    const char* serial = udev_device_get_sysattr_value(device, "serial");
    found.usbSerial = serial ? wxString::FromUTF8(serial).Trim() : wxString();
    found.busNumber = static_cast<unsigned>(NumberAttribute(device, "busnum", 10));
    found.deviceNumber = static_cast<unsigned>(NumberAttribute(device, "devnum", 10));
    return found;
}

// Where a file system is mounted as a whole (root "/"; a bind mount of one of
// its folders is not the disk's root); the first such mount counts.
const MountEntry* MountOf(dev_t devnum, const std::vector<MountEntry>& mounts)
{
    for (const MountEntry& mount : mounts) {
        if (mount.devnum == devnum && mount.root == "/") {
            return &mount;
        }
    }
    return nullptr;
}

// The device mounted on top at `path` (a later mount on the same point hides earlier ones).
std::optional<dev_t> TopmostMountAt(const std::string& path)
{
    std::optional<dev_t> found;
    for (const MountEntry& mount : ReadMountInfo()) {
        if (mount.mountPoint == path) {
            found = mount.devnum;
        }
    }
    return found;
}

// The block device with this number, or null.
UdevDevicePtr BlockDeviceOf(udev* context, dev_t devnum)
{
    UdevEnumeratePtr enumerate(udev_enumerate_new(context));
    const std::string number = std::to_string(major(devnum)) + ":" + std::to_string(minor(devnum));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "block") < 0 ||
        udev_enumerate_add_match_sysattr(enumerate.get(), "dev", number.c_str()) < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return nullptr;
    }
    udev_list_entry* first = udev_enumerate_get_list_entry(enumerate.get());
    return UdevDevicePtr(first ? udev_device_new_from_syspath(context, udev_list_entry_get_name(first))
                               : nullptr);
}

// The node of the whole disk that the partition `devnum` is on ("/dev/sdb"), or empty.
std::string DiskNodeOf(dev_t devnum)
{
    const UdevPtr context(udev_new());
    const UdevDevicePtr partition = context ? BlockDeviceOf(context.get(), devnum) : nullptr;
    // The parent is owned by the partition's object.
    udev_device* disk =
        partition ? udev_device_get_parent_with_subsystem_devtype(partition.get(), "block", "disk") : nullptr;
    const char* node = disk ? udev_device_get_devnode(disk) : nullptr;
    return node ? node : std::string();
}

bool IsMountedAnywhere(dev_t devnum)
{
    const std::vector<MountEntry> mounts = ReadMountInfo();
    return std::any_of(mounts.begin(), mounts.end(),
                       [devnum](const MountEntry& mount) { return mount.devnum == devnum; });
}

// Kernel name of the block device with this number, or empty.
std::string BlockNameOf(dev_t devnum)
{
    const UdevPtr context(udev_new());
    const UdevDevicePtr device = context ? BlockDeviceOf(context.get(), devnum) : nullptr;
    return device ? udev_device_get_sysname(device.get()) : std::string();
}

void WatchPartition(dev_t devnum)
{
    if (!g_mountWatch.active || g_mountWatch.devnum != devnum) {
        g_mountWatch = MountWatch();
        g_mountWatch.active = true;
        g_mountWatch.devnum = devnum;
    }
}

void SettleMountWatch(dev_t devnum)
{
    WatchPartition(devnum);
    g_mountWatch.settled = true;
}

// Many desktops mount a new removable disk by themselves, but not all do.
void ConsiderMountRequest(const Partition& partition)
{
    WatchPartition(partition.devnum);
    if (g_mountWatch.settled) {
        return;
    }
    const auto now = g_mountWatchClock ? g_mountWatchClock() : std::chrono::steady_clock::now();
    if (!g_mountWatch.unmountedSeen) {
        g_mountWatch.unmountedSeen = true;
        g_mountWatch.unmountedSince = now;
        return;
    }
    if (now - g_mountWatch.unmountedSince < g_mountRequestDelay) {
        return;
    }
    g_mountWatch.settled = true;
    if (Udisks::RequestMount(partition.name, partition.devnum)) {
        wxLogMessage("Disk %s is not mounted; asking the system to mount it", partition.name);
    }
}

// The fallback without UDisks2 (needs the right to unmount). Only the disk's
// own mount is taken away, never whatever a mount at the same path had hidden.
void UnmountIfStillThere(const std::string& path, dev_t devnum)
{
    const std::optional<dev_t> mounted = TopmostMountAt(path);
    if (mounted && *mounted == devnum) {
        umount2(path.c_str(), 0);
    }
}

} // namespace

bool CreateIOIteratorWithProductID(int productID, UsbDeviceList** iterator)
{
    UdevPtr context(udev_new());
    UdevEnumeratePtr enumerate(context ? udev_enumerate_new(context.get()) : nullptr);
    if (!enumerate) {
        std::fputs("IOServiceMatching returned NULL.\n", stderr);
        return false;
    }
    // sysfs shows the ids as four lower-case hex digits.
    char vendor[16];
    char product[16];
    std::snprintf(vendor, sizeof vendor, "%04x", static_cast<unsigned>(kVellamoxVendorID));
    std::snprintf(product, sizeof product, "%04x", static_cast<unsigned>(productID));
    if (udev_enumerate_add_match_subsystem(enumerate.get(), "usb") < 0 ||
        udev_enumerate_add_match_sysattr(enumerate.get(), "idVendor", vendor) < 0 ||
        udev_enumerate_add_match_sysattr(enumerate.get(), "idProduct", product) < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return false;
    }
    if (!iterator) {
        return true;
    }
    auto list = std::make_unique<UsbDeviceList>();
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        UdevDevicePtr device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        // Interfaces of a device share its subsystem but are not devices on the bus.
        if (device && HasDevtype(device.get(), "usb_device")) {
            list->devices.push_back(std::move(device));
        }
    }
    *iterator = list.release();
    return true;
}

void ReleaseIOIterator(UsbDeviceList* iterator)
{
    delete iterator;
}

const char* VellamoxModeName(VellamoxMode mode)
{
    switch (mode) {
    case VellamoxMode::Serial:
        return "serial";
    case VellamoxMode::DataDisk:
        return "data disk";
    case VellamoxMode::RecoveryDisk:
        return "recovery disk";
    case VellamoxMode::Disk:
        return "disk";
    }
    return "?";
}

std::vector<VellamoxDevice> ListVellamoxDevices(bool details)
{
    std::vector<VellamoxDevice> devices;
    const UdevPtr context(udev_new());
    UdevEnumeratePtr enumerate(context ? udev_enumerate_new(context.get()) : nullptr);
    char vendor[16];
    std::snprintf(vendor, sizeof vendor, "%04x", static_cast<unsigned>(kVellamoxVendorID));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "usb") < 0 ||
        udev_enumerate_add_match_sysattr(enumerate.get(), "idVendor", vendor) < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return devices;
    }
    std::vector<MountEntry> mounts;
    bool mountsRead = false;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        const UdevDevicePtr device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device || !IsVellamox(device.get(), 0)) {
            continue;
        }
        VellamoxDevice found = DescribeUsbDevice(device.get());
        if (details && found.mode == VellamoxMode::Serial) {
            found.ttyPath = wxString::FromUTF8(TtyOf(device.get()));
        } else if (details) {
            if (const std::optional<Partition> partition = PartitionOf(device.get())) {
                found.label = wxString::FromUTF8(partition->label);
                found.mode = ModeOfLabel(partition->label);
                if (!mountsRead) {
                    mounts = ReadMountInfo();
                    mountsRead = true;
                }
                if (const MountEntry* mount = MountOf(partition->devnum, mounts)) {
                    found.mountPath = wxString::FromUTF8(mount->mountPoint);
                }
            }
        }
        devices.push_back(found);
    }
    return devices;
}

void SetVellamoxPortPath(const wxString& portPath)
{
    g_port_path = portPath;
}

wxString GetVellamoxPortPath()
{
    return g_port_path;
}

bool IsUsbPortPath(const wxString& name)
{
    const int dash = name.Find('-');
    if (dash <= 0 || static_cast<size_t>(dash) + 1 >= name.length()) {
        return false;
    }
    bool digitBefore = false;
    for (size_t i = 0; i < name.length(); ++i) {
        const wxUniChar c = name[i];
        if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else if ((c == '-' && i == static_cast<size_t>(dash)) ||
                   (c == '.' && i > static_cast<size_t>(dash))) {
            if (!digitBefore) {
                return false;
            }
            digitBefore = false;
        } else {
            return false;
        }
    }
    return digitBefore;
}

wxString UsbPortPathOf(const wxString& sysPath)
{
    // Its interfaces add ":<config>.<interface>" and are not devices on a port.
    wxString port;
    for (const wxString& component : wxSplit(sysPath, '/', '\0')) {
        if (IsUsbPortPath(component)) {
            port = component;
        }
    }
    return port;
}

bool FindVellamoxSerialDevice(VellamoxDevice& device)
{
    const UdevPtr context(udev_new());
    if (!context) {
        return false;
    }
    const UdevDevicePtr usb = VellamoxToLookAt(context.get(), kVellamoxSerialProductID);
    if (!usb) {
        return false;
    }
    const std::string tty = TtyOf(usb.get());
    if (tty.empty()) {
        return false;
    }
    device = DescribeUsbDevice(usb.get());
    device.ttyPath = wxString::FromUTF8(tty);
    // A device in serial mode presents no disk.
    g_disk_label.clear();
    return true;
}

wxString FindVellamoxSerialPort()
{
    VellamoxDevice device;
    return FindVellamoxSerialDevice(device) ? device.ttyPath : wxString();
}

wxString FindVellamoxDiskPath()
{
    g_disk_label.clear();
    const std::optional<Partition> partition = FindVellamoxPartition();
    if (!partition) {
        g_mountWatch = MountWatch();
        return wxString();
    }
    const std::vector<MountEntry> mounts = ReadMountInfo();
    const MountEntry* mount = MountOf(partition->devnum, mounts);
    if (!mount) {
        ConsiderMountRequest(*partition);
        return wxString();
    }
    SettleMountWatch(partition->devnum);
    const wxString path = wxString::FromUTF8(mount->mountPoint);
    if (!path.empty()) {
        g_disk_label = wxString::FromUTF8(partition->label);
    }
    return path;
}

wxString GetVellamoxDiskLabel()
{
    return g_disk_label;
}

bool VellamoxEjectDisk(const wxString& mountPath, std::chrono::milliseconds within)
{
    if (mountPath.empty()) {
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        within == std::chrono::milliseconds::max() ? Clock::time_point::max() : Clock::now() + within;
    // A step's wait, cut to what is left.
    auto stepWait = [&deadline] {
        const Clock::time_point now = Clock::now();
        return deadline <= now
                   ? std::chrono::milliseconds(0)
                   : std::min(g_ejectStepWait,
                              std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    };
    const std::string path(mountPath.utf8_str());
    const std::optional<dev_t> devnum = TopmostMountAt(path);
    if (!devnum) {
        return false;
    }
    // Only the disk of the device this process works on.
    const std::optional<Partition> own = FindVellamoxPartition();
    if (!own || own->devnum != *devnum) {
        wxLogMessage("Not ejecting %s: it is not the disk of the Vellamox in use", mountPath);
        return false;
    }
    // The unmount is wanted: the mount request must not undo it.
    SettleMountWatch(*devnum);

    // The requests confirm each time that UDisks2's block of this name is still
    // the mounted device; when it is not (or the service is away), umount2 it is.
    // Each step gets its full wait only while it has not visibly taken effect:
    // the device may leave disk mode (and be back on its serial port) long
    // before the second is over.
    const std::string blockName = BlockNameOf(*devnum);
    // Looked up while the disk is surely there: a device that leaves on the
    // unmount alone takes its node with it.
    const std::string diskNode = DiskNodeOf(*devnum);
    bool ejectFailureLogged = false;
    for (int attempt = 0; attempt < kEjectAttempts && Clock::now() < deadline; ++attempt) {
        if (!Udisks::RequestUnmount(blockName, *devnum, deadline)) {
            UnmountIfStillThere(path, *devnum);
        }
        WaitUntilUnmounted(*devnum, stepWait());
        // Without the service the eject goes to the disk itself; never while
        // the file system is still mounted, whose unwritten data would be lost.
        if (!Udisks::RequestEject(blockName, *devnum, deadline) && !diskNode.empty() &&
            !IsMountedAnywhere(*devnum) && !BlockNameOf(*devnum).empty()) {
            std::string problem;
            if (!SendScsiEject(diskNode, std::max(stepWait(), std::chrono::milliseconds(1)), &problem) &&
                !ejectFailureLogged && !BlockNameOf(*devnum).empty()) {
                ejectFailureLogged = true;
                wxLogMessage("Could not eject %s: %s", wxString::FromUTF8(diskNode),
                             wxString::FromUTF8(problem));
            }
        }
        WaitUntilBlockDeviceRemoved(*devnum, stepWait());
        if (FindVellamoxDiskPath().empty()) {
            return true;
        }
    }
    return false;
}

#ifdef VLK_TEST_SEAMS
namespace TestHooks {

void SetEjectStepWait(std::chrono::milliseconds wait)
{
    g_ejectStepWait = wait;
}

void SetMountRequestDelay(std::chrono::milliseconds delay)
{
    g_mountRequestDelay = delay;
}

void SetMountWatchClock(std::function<std::chrono::steady_clock::time_point()> now)
{
    g_mountWatchClock = std::move(now);
}

void ResetDiscoveryWaits()
{
    g_ejectStepWait = kEjectStepWait;
    g_mountRequestDelay = kMountRequestDelay;
    g_mountWatchClock = nullptr;
}

} // namespace TestHooks
#endif

} // namespace VLK
