// Whether a user of the computer could open a device node: the question behind
// a claim of another user (a claim counts only for a user who could use the
// device). Owner, group and other bits, the user's groups, and an access
// control list where the node has one (udev's "uaccess" gives the user at the
// seat one).
#pragma once

#include <string>
#include <sys/types.h>

namespace VLK {
struct VellamoxDevice;
}

/// True when `uid` may read and write the node at `path`; also when the node
/// cannot be looked at (nothing then tells that the user could not).
bool UserCouldOpenNode(uid_t uid, const std::string& path);

/// The device's own node: its tty in serial mode, else its USB device node.
bool UserCouldOpenDevice(uid_t uid, const VLK::VellamoxDevice& device);
