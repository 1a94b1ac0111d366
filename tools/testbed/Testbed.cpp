#include "Testbed.h"

#include <umockdev.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <scsi/sg.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace vlktestbed {

// The handler of one disk's SCSI commands, owned by its ioctl object's signal.
// A disk that has left the bus keeps its ioctl socket until its node name is
// given out again or the testbed goes: a program may still hold the node open
// with a command on its way, and umockdev's preload library ends a program
// whose socket closes under it. Such commands fail as on a gone device.
struct ScsiTarget
{
    Testbed::ScsiHandler handler;
    std::atomic<bool> gone{false};
};

namespace {

// Every USB device hangs below one host controller, as on a PC.
const char* const kUsbRoot = "/sys/devices/pci0000:00/0000:00:14.0/usb1";

// CDC-ACM ttys have major 166 and the number in their name as minor.
constexpr unsigned kAcmMajor = 166;
// SCSI disks: major 8, 16 minors per disk (the disk and its partitions).
constexpr unsigned kScsiDiskMajor = 8;

struct GFreeDeleter
{
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter
{
    void operator()(GError* e) const { g_error_free(e); }
};

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string Hex4(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x", value & 0xffffu);
    return text;
}

std::string DevnumText(dev_t devnum)
{
    return std::to_string(major(devnum)) + ":" + std::to_string(minor(devnum));
}

void FreeScsiTarget(gpointer target, GClosure*)
{
    delete static_cast<ScsiTarget*>(target);
}

// Reads the sg_io_hdr and its command block out of the calling program,
// reports success in the header's status fields, and passes the command on.
gboolean HandleScsiIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
{
    const auto* target = static_cast<const ScsiTarget*>(data);
    if (target->gone) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    if (umockdev_ioctl_client_get_request(client) != SG_IO) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    UMockdevIoctlData* header = umockdev_ioctl_data_resolve(arg, 0, sizeof(sg_io_hdr_t), &error);
    sg_io_hdr_t hdr{};
    if (header) {
        std::memcpy(&hdr, header->data, sizeof hdr);
    }
    UMockdevIoctlData* block =
        header && hdr.interface_id == 'S' && hdr.cmd_len > 0
            ? umockdev_ioctl_data_resolve(header, offsetof(sg_io_hdr_t, cmdp), hdr.cmd_len, &error)
            : nullptr;
    if (error) {
        g_error_free(error);
    }
    if (!block) {
        if (header) {
            g_object_unref(header);
        }
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return TRUE;
    }
    const std::vector<unsigned char> command(block->data, block->data + block->data_len);
    // Only the fields after the last pointer: the pointers keep the caller's values.
    hdr.status = 0;
    hdr.masked_status = 0;
    hdr.msg_status = 0;
    hdr.sb_len_wr = 0;
    hdr.host_status = 0;
    hdr.driver_status = 0;
    hdr.resid = 0;
    hdr.duration = 0;
    hdr.info = 0;
    constexpr size_t kStatusAt = offsetof(sg_io_hdr_t, status);
    umockdev_ioctl_data_update(header, kStatusAt, reinterpret_cast<guint8*>(&hdr) + kStatusAt,
                               static_cast<gint>(sizeof hdr - kStatusAt));
    g_object_unref(block);
    g_object_unref(header);
    // Answered before the device acts on it: acting may take the disk off
    // the bus, as a real device does only after it has reported the command.
    umockdev_ioctl_client_complete(client, 0, 0);
    target->handler(command);
    return TRUE;
}

void Throw(const std::string& what)
{
    throw std::runtime_error("testbed: " + what);
}

// The node names (DEVNAME) of a device and all devices below it.
void CollectNodeNames(const std::string& dir, std::vector<std::string>& names)
{
    if (FILE* uevent = std::fopen((dir + "/uevent").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, uevent)) {
            if (std::strncmp(line, "DEVNAME=", 8) == 0) {
                std::string name(line + 8);
                while (!name.empty() && name.back() == '\n') {
                    name.pop_back();
                }
                names.push_back(name);
            }
        }
        std::fclose(uevent);
    }
    DIR* d = opendir(dir.c_str());
    if (!d) {
        return;
    }
    while (dirent* entry = readdir(d)) {
        if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 &&
            std::strcmp(entry->d_name, "..") != 0) {
            CollectNodeNames(dir + "/" + entry->d_name, names);
        }
    }
    closedir(d);
}

// Device directories (those with a uevent file) at and below `dir`, children
// before their parents; symlinks (subsystem, driver, ...) are not followed.
void CollectDevicesDeepestFirst(const std::string& dir, std::vector<std::string>& devices)
{
    if (DIR* d = opendir(dir.c_str())) {
        std::vector<std::string> subdirs;
        while (dirent* entry = readdir(d)) {
            if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 &&
                std::strcmp(entry->d_name, "..") != 0) {
                subdirs.push_back(dir + "/" + entry->d_name);
            }
        }
        closedir(d);
        for (const std::string& subdir : subdirs) {
            CollectDevicesDeepestFirst(subdir, devices);
        }
    }
    if (Exists(dir + "/uevent")) {
        devices.push_back(dir);
    }
}

// Deletes symlinks whose target is gone, down to `depth` directory levels.
void RemoveDanglingIn(const std::string& dir, int depth)
{
    DIR* d = opendir(dir.c_str());
    if (!d) {
        return;
    }
    std::vector<std::string> dangling;
    std::vector<std::string> subdirs;
    while (dirent* entry = readdir(d)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        const std::string path = dir + "/" + entry->d_name;
        struct stat lst;
        if (lstat(path.c_str(), &lst) != 0) {
            continue;
        }
        struct stat st;
        if (S_ISLNK(lst.st_mode)) {
            if (stat(path.c_str(), &st) != 0) {
                dangling.push_back(path);
            }
        } else if (S_ISDIR(lst.st_mode) && depth > 0) {
            subdirs.push_back(path);
        }
    }
    closedir(d);
    for (const std::string& path : dangling) {
        unlink(path.c_str());
    }
    for (const std::string& path : subdirs) {
        RemoveDanglingIn(path, depth - 1);
    }
}

// umockdev hands each uevent to every udev monitor of the process over a local
// datagram socket, and aborts the process when one of them has
// net.unix.max_dgram_qlen datagrams queued. The kernel's default of 10 is four
// plugs' worth of events while a test does not run the event loop; hosts with
// systemd raise it to 512 at boot, as done here when this runs as root.
void AllowQueuedUevents()
{
    constexpr long kWanted = 512;
    const char* const knob = "/proc/sys/net/unix/max_dgram_qlen";
    long current = 0;
    if (FILE* f = std::fopen(knob, "r")) {
        if (std::fscanf(f, "%ld", &current) != 1) {
            current = 0;
        }
        std::fclose(f);
    }
    if (current >= kWanted) {
        return;
    }
    if (FILE* f = std::fopen(knob, "w")) {
        const bool written = std::fprintf(f, "%ld\n", kWanted) > 0;
        if (std::fclose(f) == 0 && written) {
            return;
        }
    }
    static bool warned = false;
    if (!warned) {
        warned = true;
        std::fprintf(stderr,
                     "testbed: %s is %ld and cannot be raised; a test that plugs several devices "
                     "without running the event loop may be aborted by umockdev\n",
                     knob, current);
    }
}

} // namespace

Testbed::Testbed()
{
    AllowQueuedUevents();
    m_bed = umockdev_testbed_new();
    GCharPtr root(umockdev_testbed_get_root_dir(m_bed));
    m_root = root.get();
}

Testbed::~Testbed()
{
    for (auto* targets : {&m_scsiTargets, &m_goneScsiTargets}) {
        for (const auto& [node, target] : *targets) {
            umockdev_testbed_detach_ioctl(m_bed, node.c_str(), nullptr);
            g_object_unref(target.ioctl);
        }
    }
    g_object_unref(m_bed);
    for (int fd : m_ownMasters) {
        close(fd);
    }
}

bool Testbed::InMockEnvironment()
{
    // umockdev_in_mock_environment() also wants a testbed to exist already; the
    // question here is only whether the preload library is in place.
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload") != nullptr;
}

std::string Testbed::RootDir() const
{
    return m_root;
}

std::string Testbed::HostPath(const std::string& path) const
{
    return m_root + path;
}

std::string Testbed::NextFreePort() const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (unsigned n = 1;; ++n) {
        const std::string port = "1-" + std::to_string(n);
        if (!Exists(HostPath(std::string(kUsbRoot) + "/" + port)) &&
            !Exists(HostPath("/sys/bus/usb/devices/" + port))) {
            return port;
        }
    }
}

bool Testbed::TtyNameHeld(const std::string& name) const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const TtyUse& use : m_ttys) {
        if (use.name != name || use.masterFd < 0) {
            continue;
        }
        // A master reports a hang-up while no one has its slave side open.
        pollfd watch = {use.masterFd, 0, 0};
        const int ready = poll(&watch, 1, 0);
        if (ready == 0 || (ready == 1 && (watch.revents & (POLLHUP | POLLNVAL)) == 0)) {
            return true;
        }
    }
    return false;
}

std::string Testbed::NextFreeTtyName() const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (unsigned n = 0;; ++n) {
        const std::string name = "ttyACM" + std::to_string(n);
        if (!Exists(HostPath("/dev/" + name)) && !Exists(HostPath("/sys/class/tty/" + name)) &&
            !TtyNameHeld(name)) {
            return name;
        }
    }
}

std::string Testbed::NextFreeDiskName() const
{
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const std::string name = std::string("sd") + letter;
        if (!Exists(HostPath("/sys/class/block/" + name)) && !Exists(HostPath("/dev/" + name))) {
            return name;
        }
    }
    Throw("no free disk name");
    return {};
}

void Testbed::AddRecord(const std::string& record)
{
    GError* raw = nullptr;
    if (!umockdev_testbed_add_from_string(m_bed, record.c_str(), &raw)) {
        std::unique_ptr<GError, GErrorDeleter> error(raw);
        Throw(std::string("cannot add device: ") + (error ? error->message : "unknown error"));
    }
}

Device Testbed::AddUsbDevice(const UsbDeviceInfo& usb)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Device device;
    device.port = usb.port.empty() ? NextFreePort() : usb.port;
    device.sysPath = std::string(kUsbRoot) + "/" + device.port;
    if (Exists(HostPath(device.sysPath)) || Exists(HostPath("/sys/bus/usb/devices/" + device.port))) {
        Throw("USB port " + device.port + " is in use");
    }

    const unsigned usbDevnum = m_nextUsbDevnum++;
    std::string record = "P: " + device.sysPath.substr(4) + "\n" +
                         "E: SUBSYSTEM=usb\n"
                         "E: DEVTYPE=usb_device\n"
                         "E: PRODUCT=" +
                         Hex4(usb.vendorId) + "/" + Hex4(usb.productId) + "/100\n" +
                         "E: BUSNUM=001\n"
                         "E: DEVNUM=" +
                         std::to_string(usbDevnum) + "\n" + "A: idVendor=" + Hex4(usb.vendorId) + "\n" +
                         "A: idProduct=" + Hex4(usb.productId) + "\n" + "A: busnum=1\n" +
                         "A: devnum=" + std::to_string(usbDevnum) + "\n";
    if (!usb.product.empty()) {
        record += "A: product=" + usb.product + "\n";
    }
    if (!usb.usbSerial.empty()) {
        record += "A: serial=" + usb.usbSerial + "\n";
    }
    record += "\n";

    std::string tty;
    bool ttyUsedBefore = false;
    unsigned minorNumber = 0;
    if (usb.serial) {
        tty = usb.ttyName.empty() ? NextFreeTtyName() : usb.ttyName;
        // A name asked for is given even while an old node of that name is held
        // open, which the kernel would not do: a test may want that order.
        if (Exists(HostPath("/dev/" + tty)) || Exists(HostPath("/sys/class/tty/" + tty))) {
            Throw("tty name " + tty + " is in use");
        }
        for (const TtyUse& use : m_ttys) {
            ttyUsedBefore = ttyUsedBefore || use.name == tty;
        }
        unsigned parsed = 0;
        char rest = 0;
        if (std::sscanf(tty.c_str(), "ttyACM%u%c", &parsed, &rest) == 1) {
            minorNumber = parsed;
        } else {
            minorNumber = 512 + static_cast<unsigned>(m_ttys.size());
        }
        const std::string interfacePath = device.sysPath + "/" + device.port + ":1.0";
        record += "P: " + interfacePath.substr(4) + "\n" +
                  "E: SUBSYSTEM=usb\n"
                  "E: DEVTYPE=usb_interface\n"
                  "E: DRIVER=cdc_acm\n"
                  "E: INTERFACE=2/2/1\n"
                  "A: bInterfaceClass=02\n"
                  "A: bInterfaceNumber=00\n\n";
        record += "P: " + interfacePath.substr(4) + "/tty/" + tty + "\n" +
                  "E: SUBSYSTEM=tty\n"
                  "E: DEVNAME=/dev/" +
                  tty + "\n" + "E: MAJOR=" + std::to_string(kAcmMajor) + "\n" +
                  "E: MINOR=" + std::to_string(minorNumber) + "\n" + "A: dev=" + std::to_string(kAcmMajor) +
                  ":" + std::to_string(minorNumber) + "\n";
        // umockdev makes the node and its pseudo-terminal, but only once per name.
        record += ttyUsedBefore ? "\n" : "N: " + tty + "\n\n";
        device.ttyNode = "/dev/" + tty;
    }

    if (usb.disk) {
        device.diskName = NextFreeDiskName();
        device.partitionName = device.diskName + "1";
        const unsigned diskIndex = static_cast<unsigned>(device.diskName[2] - 'a');
        const dev_t diskDevnum = makedev(kScsiDiskMajor, diskIndex * 16);
        const dev_t partDevnum =
            usb.partitionDevnum != 0 ? usb.partitionDevnum : makedev(kScsiDiskMajor, diskIndex * 16 + 1);
        if (Exists(HostPath("/sys/dev/block/" + DevnumText(partDevnum))) ||
            Exists(HostPath("/sys/dev/block/" + DevnumText(diskDevnum)))) {
            Throw("block device number " + DevnumText(partDevnum) + " is in use");
        }
        const std::string host = std::to_string(m_nextScsiHost++);
        const std::string interfacePath = device.sysPath + "/" + device.port + ":1.0";
        const std::string diskPath = interfacePath + "/host" + host + "/target" + host + ":0:0/" + host +
                                     ":0:0:0/block/" + device.diskName;
        device.partitionSysPath = diskPath + "/" + device.partitionName;
        record += "P: " + interfacePath.substr(4) + "\n" +
                  "E: SUBSYSTEM=usb\n"
                  "E: DEVTYPE=usb_interface\n"
                  "E: DRIVER=usb-storage\n"
                  "E: INTERFACE=8/6/80\n"
                  "A: bInterfaceClass=08\n"
                  "A: bInterfaceNumber=00\n\n";
        record +=
            "P: " + diskPath.substr(4) + "\n" + "E: SUBSYSTEM=block\n" + "E: DEVTYPE=disk\n" +
            "E: DEVNAME=/dev/" + device.diskName + "\n" + "E: MAJOR=" + std::to_string(major(diskDevnum)) +
            "\n" + "E: MINOR=" + std::to_string(minor(diskDevnum)) + "\n" + "E: ID_BUS=usb\n" +
            "A: dev=" + DevnumText(diskDevnum) + "\n" + "A: removable=1\n" + "N: " + device.diskName + "\n\n";
        record += "P: " + device.partitionSysPath.substr(4) + "\n" + "E: SUBSYSTEM=block\n" +
                  "E: DEVTYPE=partition\n" + "E: DEVNAME=/dev/" + device.partitionName + "\n" +
                  "E: MAJOR=" + std::to_string(major(partDevnum)) + "\n" +
                  "E: MINOR=" + std::to_string(minor(partDevnum)) + "\n" + "E: ID_FS_TYPE=vfat\n" +
                  "E: ID_FS_USAGE=filesystem\n";
        if (!usb.fsLabel.empty()) {
            record += "E: ID_FS_LABEL=" + usb.fsLabel + "\n";
        }
        record += "A: dev=" + DevnumText(partDevnum) + "\n" + "A: partition=1\n" +
                  "N: " + device.partitionName + "\n\n";
    }

    AddRecord(record);
    if (!device.ttyNode.empty()) {
        device.masterFd = ttyUsedBefore ? MakeOwnTtyNode(tty, minorNumber) : MasterFd(device.ttyNode);
        m_ttys.push_back({tty, device.masterFd});
    }
    return device;
}

Device Testbed::AddSerialVellamox(const std::string& ttyName, const std::string& port,
                                  const std::string& usbSerial)
{
    UsbDeviceInfo usb;
    usb.productId = 0x5740;
    usb.serial = true;
    usb.ttyName = ttyName;
    usb.port = port;
    usb.usbSerial = usbSerial;
    return AddUsbDevice(usb);
}

Device Testbed::AddDiskVellamox(dev_t partitionDevnum, const std::string& label, const std::string& port,
                                const std::string& usbSerial)
{
    UsbDeviceInfo usb;
    usb.productId = 0x5741;
    usb.disk = true;
    usb.partitionDevnum = partitionDevnum;
    usb.fsLabel = label;
    usb.port = port;
    usb.usbSerial = usbSerial;
    return AddUsbDevice(usb);
}

int Testbed::MakeOwnTtyNode(const std::string& name, unsigned minorNumber)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        Throw(std::string("cannot make a pseudo-terminal: ") + std::strerror(errno));
    }
    m_ownMasters.push_back(master);
    char slave[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slave, sizeof slave) != 0) {
        Throw(std::string("cannot set up a pseudo-terminal: ") + std::strerror(errno));
    }
    // Raw, like umockdev's own: the host sets its mode when it opens the node.
    struct termios raw = {};
    if (tcgetattr(master, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(master, TCSANOW, &raw);
    }
    // The node is a link to the slave side, and stat() reports the device
    // number recorded beside it, as for the nodes umockdev makes.
    const std::string node = HostPath("/dev/" + name);
    const std::string info = HostPath("/dev/.node/" + name);
    mkdir(HostPath("/dev/.node").c_str(), 0755);
    unlink(info.c_str()); // umockdev may have recorded the number already
    if (symlink(slave, node.c_str()) != 0 ||
        symlink((std::to_string(kAcmMajor) + ":" + std::to_string(minorNumber)).c_str(), info.c_str()) != 0) {
        Throw("cannot make the node " + node + ": " + std::strerror(errno));
    }
    return master;
}

void Testbed::RemoveDevice(const std::string& sysPath)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (sysPath.empty() || !Exists(HostPath(sysPath) + "/uevent")) {
        Throw("no device at " + sysPath);
    }
    std::vector<std::string> nodes;
    CollectNodeNames(HostPath(sysPath), nodes);
    // The kernel announces each device's removal, children first, while its
    // properties can still be read; umockdev sends nothing by itself.
    std::vector<std::string> devices;
    CollectDevicesDeepestFirst(HostPath(sysPath), devices);
    for (const std::string& device : devices) {
        Uevent(device.substr(m_root.size()), "remove");
    }
    for (const std::string& node : nodes) {
        const auto target = m_scsiTargets.find("/dev/" + node);
        if (target != m_scsiTargets.end()) {
            target->second.state->gone = true;
            m_goneScsiTargets[target->first] = target->second;
            m_scsiTargets.erase(target);
        }
    }
    umockdev_testbed_remove_device(m_bed, sysPath.c_str());

    // A real unplug takes the device nodes away; umockdev keeps them (and for a
    // tty its pseudo-terminal, whose name therefore stays taken).
    for (const std::string& node : nodes) {
        unlink(HostPath("/dev/" + node).c_str());
        std::string info = node;
        for (char& c : info) {
            if (c == '/') {
                c = '_';
            }
        }
        unlink(HostPath("/dev/.node/" + info).c_str());
    }
    RemoveDanglingLinks();
}

void Testbed::OnScsiCommand(const Device& device, ScsiHandler handler)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (device.diskName.empty()) {
        Throw("device has no disk");
    }
    const std::string node = "/dev/" + device.diskName;
    if (m_scsiTargets.count(node) != 0) {
        Throw(node + " has a SCSI handler already");
    }
    // The name is given out again: whatever held the gone disk open is long done.
    const auto gone = m_goneScsiTargets.find(node);
    if (gone != m_goneScsiTargets.end()) {
        umockdev_testbed_detach_ioctl(m_bed, node.c_str(), nullptr);
        g_object_unref(gone->second.ioctl);
        m_goneScsiTargets.erase(gone);
    }
    UMockdevIoctlBase* target = umockdev_ioctl_base_new();
    auto* state = new ScsiTarget{std::move(handler)};
    g_signal_connect_data(target, "handle-ioctl", G_CALLBACK(HandleScsiIoctl), state, FreeScsiTarget,
                          GConnectFlags(0));
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_bed, node.c_str(), target, &error)) {
        const std::string why = error ? error->message : "unknown error";
        if (error) {
            g_error_free(error);
        }
        g_object_unref(target);
        Throw("cannot take the SCSI commands of " + node + ": " + why);
    }
    m_scsiTargets[node] = {target, state};
}

void Testbed::RemoveDanglingLinks()
{
    RemoveDanglingIn(HostPath("/sys/dev"), 1);
    RemoveDanglingIn(HostPath("/sys/bus"), 2);
    RemoveDanglingIn(HostPath("/sys/class"), 1);
    RemoveDanglingIn(HostPath("/sys/block"), 0);
}

void Testbed::SetPartitionDevnum(const Device& device, dev_t devnum)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (device.partitionSysPath.empty() || !Exists(HostPath(device.partitionSysPath))) {
        Throw("device has no partition");
    }
    const std::string newLink = HostPath("/sys/dev/block/" + DevnumText(devnum));
    if (Exists(newLink)) {
        Throw("block device number " + DevnumText(devnum) + " is in use");
    }
    char old[64] = {};
    if (FILE* f = std::fopen(HostPath(device.partitionSysPath + "/dev").c_str(), "r")) {
        if (!std::fgets(old, sizeof old, f)) {
            old[0] = 0;
        }
        std::fclose(f);
    }
    std::string oldText(old);
    while (!oldText.empty() && (oldText.back() == '\n' || oldText.back() == ' ')) {
        oldText.pop_back();
    }
    std::string target;
    if (!oldText.empty()) {
        const std::string oldLink = HostPath("/sys/dev/block/" + oldText);
        char buffer[4096];
        const ssize_t n = readlink(oldLink.c_str(), buffer, sizeof buffer - 1);
        if (n > 0) {
            target.assign(buffer, static_cast<size_t>(n));
        }
        unlink(oldLink.c_str());
    }
    if (target.empty()) {
        target = "../../" + device.partitionSysPath.substr(5);
    }
    if (symlink(target.c_str(), newLink.c_str()) != 0) {
        Throw("cannot link " + newLink + ": " + std::strerror(errno));
    }
    const std::string nodeInfo = HostPath("/dev/.node/" + device.partitionName);
    if (Exists(nodeInfo)) {
        unlink(nodeInfo.c_str());
        if (symlink(DevnumText(devnum).c_str(), nodeInfo.c_str()) != 0) {
            Throw("cannot link " + nodeInfo + ": " + std::strerror(errno));
        }
    }
    SetAttribute(device.partitionSysPath, "dev", DevnumText(devnum));
    SetProperty(device.partitionSysPath, "MAJOR", std::to_string(major(devnum)));
    SetProperty(device.partitionSysPath, "MINOR", std::to_string(minor(devnum)));
}

void Testbed::SetAttribute(const std::string& sysPath, const std::string& name, const std::string& value)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    umockdev_testbed_set_attribute(m_bed, sysPath.c_str(), name.c_str(), value.c_str());
}

void Testbed::SetProperty(const std::string& sysPath, const std::string& name, const std::string& value)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    umockdev_testbed_set_property(m_bed, sysPath.c_str(), name.c_str(), value.c_str());
}

void Testbed::Uevent(const std::string& sysPath, const std::string& action)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    umockdev_testbed_uevent(m_bed, sysPath.c_str(), action.c_str());
}

int Testbed::MasterFd(const std::string& node) const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The latest tty of that name: a name used again has a master of its own.
    for (auto use = m_ttys.rbegin(); use != m_ttys.rend(); ++use) {
        if ("/dev/" + use->name == node) {
            return use->masterFd;
        }
    }
    return umockdev_testbed_get_dev_fd(m_bed, node.c_str());
}

} // namespace vlktestbed
