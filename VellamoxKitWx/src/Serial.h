// The device link's platform layer: finding the Vellamox on the USB bus, its
// serial port and its disk. One implementation per OS (see linux/).
//
// The port, the disk label and the chosen device are process-wide: one device,
// one open port per process. A device is known by its USB port path, which
// stays the same through its restarts and mode switches. Everything but
// VellamoxSerialReadNonblocking runs on the main thread; the reader thread only
// reads.
#pragma once

#include "vlk_link_export.h"

#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <sys/types.h>
#include <vector>

namespace VLK VLK_LINK_EXPORT {

/// USB identity of the device. The product id tells the mode.
constexpr int kVellamoxVendorID = 0x1331;
constexpr int kVellamoxSerialProductID = 0x5740;
constexpr int kVellamoxDiskProductID = 0x5741;
/// Exact USB product name; other products with the same ids are not ours.
extern const char* const kVellamoxProductName;

/// Opaque list of the USB devices found by one enumeration.
struct UsbDeviceList;

/// Starts an enumeration of USB devices with the Vellamox vendor id and the
/// given product id. On success the list (if asked for) is stored in `iterator`
/// and must be released with ReleaseIOIterator.
bool CreateIOIteratorWithProductID(int productID, UsbDeviceList** iterator);
void ReleaseIOIterator(UsbDeviceList* iterator);

/// What a connected Vellamox presents on the bus. `Disk` is a disk whose label
/// was not looked at (or is neither of the device's own).
enum class VellamoxMode
{
    Serial,
    DataDisk,
    RecoveryDisk,
    Disk,
};

/// "serial", "data disk", "recovery disk", "disk".
const char* VellamoxModeName(VellamoxMode mode);

/// One Vellamox on the bus.
struct VellamoxDevice
{
    /// Bus and port chain as sysfs names the USB device ("1-2.3"): the same
    /// for the device through its restarts and mode switches.
    wxString portPath;
    VellamoxMode mode = VellamoxMode::Serial;
    /// The USB device's serial number; empty when it reports none.
    wxString usbSerial;
    /// USB bus and device number: the device number is new at every
    /// enumeration (plug-in, restart, mode switch), the port path is not.
    unsigned busNumber = 0;
    unsigned deviceNumber = 0;
    /// Serial mode: the tty node ("/dev/ttyACM0").
    wxString ttyPath;
    /// Disk mode: where its first partition is mounted (empty when it is not)
    /// and that partition's volume label.
    wxString mountPath;
    wxString label;
};

/// Every Vellamox on the bus, in enumeration (sysfs) order, whatever port is
/// chosen. With `details`, also the tty, the mount point and the label (and
/// so the kind of disk); without, one enumeration that is cheap enough for
/// every poll.
std::vector<VellamoxDevice> ListVellamoxDevices(bool details = true);

/// The USB port path of the Vellamox this process works on. Once set, the
/// discovery (serial port, disk, the request to mount the disk), the device
/// events and the eject concern the Vellamox on that port only; a device on
/// another port is never opened, mounted, written to or ejected. Empty (the
/// initial state): the first Vellamox found.
void SetVellamoxPortPath(const wxString& portPath);
wxString GetVellamoxPortPath();

/// True when `name` is a USB port path as sysfs names a device on a port:
/// "<bus>-<port>[.<port>...]", digits between the separators ("1-2.3").
bool IsUsbPortPath(const wxString& name);

/// The USB port path in the sysfs path of a device or of anything below it
/// ("/sys/devices/.../usb1/1-2/1-2.3/1-2.3:1.0/tty/ttyACM0" gives "1-2.3");
/// empty when the path is not below a USB device.
wxString UsbPortPathOf(const wxString& sysPath);

/// The Vellamox in serial mode on the chosen port (or the first one when no
/// port is chosen), with its tty. False when there is none or it has no tty.
/// Clears the disk label when it finds one.
bool FindVellamoxSerialDevice(VellamoxDevice& device);

/// Path of the device's serial node (e.g. /dev/ttyACM0), or empty; as
/// FindVellamoxSerialDevice.
wxString FindVellamoxSerialPort();

/// Opens and configures the port. A failure is logged once until the error or
/// the path changes, an open succeeds, or VellamoxSerialForgetOpenFailures.
bool VellamoxSerialOpen(const wxString& path);
/// The device was plugged in anew: its first open failure is logged again.
void VellamoxSerialForgetOpenFailures();
/// Empty when this user may read and write the serial node at `path` (or it
/// does not exist); otherwise a plain explanation for the user of why not and
/// how to fix it, naming the group that owns the node.
wxString VellamoxSerialPermissionProblem(const wxString& path);
void VellamoxSerialClose();
bool IsVellamoxSerialOpen();
/// True when another process holds the lock that VellamoxSerialOpen takes on
/// the node at `path` (a second Utility, the command line, any program that
/// honours fcntl locks); the port this process has open does not count.
bool VellamoxSerialLockedElsewhere(const wxString& path);

/// Writes the text followed by "\n". Returns the last write() result.
ssize_t VellamoxSerialWriteLine(const char* text);
/// Writes all bytes, retrying while the port's output is full (at most 2 s).
ssize_t VellamoxSerialWrite(const void* bytes, size_t length);
ssize_t VellamoxSerialWriteNonblocking(const void* bytes, size_t length);
/// One read attempt; -1 when the port is closed or (errno EAGAIN) nothing waits.
ssize_t VellamoxSerialReadNonblocking(void* buffer, size_t size);
/// Waits up to `timeoutMs` for input (or an error) on the open port. Returns
/// false when the port is closed or nothing arrived in time. Reader thread only.
bool VellamoxSerialWaitReadable(int timeoutMs);
/// Ends the VellamoxSerialWaitReadable under way in another thread at once
/// (or the next one, when none waits now): it returns false. A reader asked to
/// pause parks without waiting out its time.
void VellamoxSerialInterruptWait();
int VellamoxSerialFlush();

/// Mount path of the disk (first partition) of the Vellamox on the chosen port
/// (or the first one), or empty. Refreshes the disk label.
wxString FindVellamoxDiskPath();
wxString GetVellamoxDiskLabel();
/// Unmounts and ejects the disk at `mountPath`, then confirms by rediscovery
/// that it has gone. Refuses (false) a mount that is not the disk of the
/// Vellamox on the chosen port. Each of the two steps of an attempt waits up
/// to 1 s, less when it visibly took effect; at most 6 attempts, and none begun
/// after `within`. Every wait and every question to the disk service ends by
/// then and blocks for 1 s at most.
bool VellamoxEjectDisk(const wxString& mountPath,
                       std::chrono::milliseconds within = std::chrono::milliseconds::max());

} // namespace VLK
