// Ejecting a USB disk without the desktop's disk service: the SCSI commands the
// eject tool sends to the disk itself. A device that waits for its eject (and
// not merely for its file system to be unmounted) leaves disk mode on them.
#pragma once

#include <chrono>
#include <string>

namespace VLK {

/// Sends ALLOW MEDIUM REMOVAL and START STOP UNIT with the eject bit to the
/// whole disk at `diskNode` ("/dev/sdb") through its SG_IO interface; each
/// command may take `timeout`. False, with the reason in `problem`, when the
/// node cannot be opened or a command fails.
bool SendScsiEject(const std::string& diskNode, std::chrono::milliseconds timeout, std::string* problem);

} // namespace VLK
