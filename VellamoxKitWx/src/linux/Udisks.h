// Requests to UDisks2 on the system D-Bus: the desktop's disk service, which
// mounts, unmounts and ejects removable disks for an ordinary user (no root).
// Every request is sent without waiting for its outcome; the caller confirms by
// looking at the mounts again.
#pragma once

#include <optional>
#include <string>

namespace VLK::Udisks {

/// The D-Bus object path of the block device with kernel name `blockName`
/// ("sdb1" → /org/freedesktop/UDisks2/block_devices/sdb1), escaped as UDisks2 does.
std::string BlockObjectPath(const std::string& blockName);

/// The drive object of a block device, asked synchronously (up to 5 s). Empty
/// when UDisks2 answers but the block has no drive; nullopt when the system bus
/// or UDisks2 cannot be reached or does not know the block.
std::optional<std::string> DriveOf(const std::string& blockName);

/// Asks UDisks2 to mount the file system on the block (without prompting for a
/// password). Returns false when the system bus cannot be reached.
bool RequestMount(const std::string& blockName);
/// Asks UDisks2 to unmount the file system on the block.
bool RequestUnmount(const std::string& blockName);
/// Asks UDisks2 to eject the medium of a drive (not to power it off: that would
/// disable the hub port and the device could not come back in serial mode).
bool RequestEject(const std::string& driveObjectPath);

} // namespace VLK::Udisks
