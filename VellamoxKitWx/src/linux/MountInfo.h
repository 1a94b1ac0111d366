// The kernel's table of mounts (/proc/self/mountinfo), as the disk discovery and
// the eject need it: which device is mounted where.
#pragma once

#include "vlk_link_export.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace VLK VLK_LINK_EXPORT {

struct MountEntry
{
    dev_t devnum = 0;       ///< device number of the mounted file system (field 3)
    std::string root;       ///< directory of that file system mounted here (field 4)
    std::string mountPoint; ///< where it is mounted, escapes decoded (field 5)
};

/// Undoes the kernel's octal escapes (\040 space, \011 tab, \012 newline,
/// \134 backslash) in a mountinfo path field.
std::string DecodeMountInfoField(const std::string& field);

/// Parses one mountinfo line; false when it has fewer than five fields or a bad device number.
bool ParseMountInfoLine(const std::string& line, MountEntry& entry);

/// Every mount of this process's mount namespace, in the kernel's order (a
/// mount stacked on the same point comes after the one it hides).
std::vector<MountEntry> ReadMountInfo(const char* path = "/proc/self/mountinfo");

} // namespace VLK
