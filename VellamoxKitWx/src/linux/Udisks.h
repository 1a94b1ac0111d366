// Requests to UDisks2 on the system D-Bus: the desktop's disk service, which
// mounts, unmounts and ejects removable disks for an ordinary user (no root).
// Every request is sent without waiting for its outcome; the caller confirms by
// looking at the mounts again. What a request does wait for (the connection to
// the bus, the answers that identify the block) blocks its thread for at most
// a second per call and never past the request's deadline: a disk service
// that does not answer must not hold the window.
//
// UDisks2 names its block objects after the kernel name, but a kernel name found
// through udev is no proof of identity: a device presented through a umockdev
// testbed may be called "sda1" while the system's sda1 is the user's own disk.
// So no request goes out before UDisks2 has said that the block of that name has
// the device number we found; when it says otherwise, or cannot say, nothing is
// sent and the request reports false, as when the service cannot be reached.
#pragma once

#include "vlk_link_export.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace VLK {
namespace Udisks VLK_LINK_EXPORT {

using Deadline = std::chrono::steady_clock::time_point;
/// No deadline of the caller's: only the bound of each call.
constexpr Deadline kNoDeadline = Deadline::max();
/// The longest one call to the bus may block.
constexpr std::chrono::milliseconds kLongestCall{1000};

/// The D-Bus object path of the block device with kernel name `blockName`
/// ("sdb1" → /org/freedesktop/UDisks2/block_devices/sdb1), escaped as UDisks2 does.
std::string BlockObjectPath(const std::string& blockName);

/// Asks UDisks2 to mount the file system on the block `blockName` (device number
/// `devnum`) without prompting for a password. False when nothing was sent.
bool RequestMount(const std::string& blockName, dev_t devnum, Deadline deadline = kNoDeadline);
/// Asks UDisks2 to unmount the file system on the block. False when nothing was sent.
bool RequestUnmount(const std::string& blockName, dev_t devnum, Deadline deadline = kNoDeadline);
/// Asks UDisks2 to eject the medium of the block's drive (not to power it off:
/// that would disable the hub port and the device could not come back in serial
/// mode). False when nothing was sent, also when the block belongs to no drive.
bool RequestEject(const std::string& blockName, dev_t devnum, Deadline deadline = kNoDeadline);

} // namespace Udisks
} // namespace VLK
