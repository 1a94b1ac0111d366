// The device link's platform layer: finding the Vellamox on the USB bus, its
// serial port and its disk. One implementation per OS (see linux/).
//
// The port and the disk label are process-wide: one device, one open port per
// process. Everything but VellamoxSerialReadNonblocking runs on the main thread;
// the reader thread only reads.
#pragma once

#include "vlk_link_export.h"

#include <wx/string.h>

#include <cstddef>
#include <sys/types.h>

namespace VLK_LINK_EXPORT VLK {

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

/// Path of the device's serial node (e.g. /dev/ttyACM0), or empty.
/// Clears the disk label when it finds the port.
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
/// honours fcntl locks).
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
int VellamoxSerialFlush();

/// Mount path of the device's disk (first partition), or empty. Refreshes the
/// disk label.
wxString FindVellamoxDiskPath();
wxString GetVellamoxDiskLabel();
/// Unmounts and ejects the disk at `mountPath`, then confirms by rediscovery
/// that it has gone. Each of the two steps of an attempt waits up to 1 s, less
/// when it visibly took effect; at most 6 attempts.
bool VellamoxEjectDisk(const wxString& mountPath);

} // namespace VLK
