/*
 * Predicts from a node's owner, mode bits and access control list whether a given user could open
 * it for reading and writing, without trying to open it. UserCouldOpenDevice picks the node and
 * UserCouldOpenNode decides, using the user's groups from GroupsOf and the list from ReadAcl. The
 * first class that fits the user settles the answer, so the order of the checks matters.
 */
#include "DeviceAccess.h"

#include "Serial.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace {

// The kernel's form of a POSIX access control list in the extended attribute
// "system.posix_acl_access": a version word, then (tag, permissions, id) entries.
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kAclUser = 0x02;
constexpr uint16_t kAclGroupObj = 0x04;
constexpr uint16_t kAclGroup = 0x08;
constexpr uint16_t kAclMask = 0x10;
constexpr uint16_t kAclOther = 0x20;
constexpr unsigned kReadWrite = 06;

struct AclEntry
{
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};

std::vector<AclEntry> ReadAcl(const std::string& path)
{
    // Holds the version word and 64 entries; a longer list makes getxattr fail with -1, which
    // gives an empty result.
    unsigned char bytes[4 + 8 * 64];
    const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
    std::vector<AclEntry> entries;
    uint32_t version = 0;
    // Three entries, for example, take 4 + 3 * 8 = 28 bytes; a size that leaves part of an entry
    // is rejected.
    if (size < 4 || (size - 4) % 8 != 0) {
        return entries;
    }
    std::memcpy(&version, bytes, 4);
    if (version != kAclVersion) {
        return entries;
    }
    for (ssize_t at = 4; at < size; at += 8) {
        AclEntry entry;
        std::memcpy(&entry.tag, bytes + at, 2);
        std::memcpy(&entry.perm, bytes + at + 2, 2);
        std::memcpy(&entry.id, bytes + at + 4, 4);
        entries.push_back(entry);
    }
    return entries;
}

std::vector<gid_t> GroupsOf(uid_t uid)
{
    std::vector<gid_t> groups;
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown user gets no groups.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return groups;
    }
    int count = 64;
    groups.resize(static_cast<size_t>(count));
    // When the array is too small, the call fails and leaves the needed number in count, so the
    // second call has room.
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
    }
    groups.resize(static_cast<size_t>(count));
    return groups;
}

bool InGroup(const std::vector<gid_t>& groups, gid_t gid)
{
    for (gid_t group : groups) {
        if (group == gid) {
            return true;
        }
    }
    return false;
}

bool Allows(unsigned perm)
{
    // Both bits are required. Higher bits do no harm, so callers only shift: mode 0660 passes for
    // owner and group but gives 0 for others.
    return (perm & kReadWrite) == kReadWrite;
}

} // namespace

bool UserCouldOpenNode(uid_t uid, const std::string& path)
{
    struct stat st;
    if (uid == 0 || stat(path.c_str(), &st) != 0) {
        return true;
    }
    const unsigned mode = st.st_mode;
    // The owner's bits decide alone: an owner refused by them is not helped by a group.
    if (st.st_uid == uid) {
        return Allows(mode >> 6);
    }
    const std::vector<gid_t> groups = GroupsOf(uid);
    const std::vector<AclEntry> acl = ReadAcl(path);
    if (acl.empty()) {
        return InGroup(groups, st.st_gid) ? Allows(mode >> 3) : Allows(mode);
    }
    // The access check's own order: a named user entry, then any matching
    // group entry (the owning group's too), each limited by the mask; then other.
    unsigned mask = 07;
    // The mask is found first because the checks below need it; without a mask entry, 07 takes
    // nothing away.
    for (const AclEntry& entry : acl) {
        if (entry.tag == kAclMask) {
            mask = entry.perm;
        }
    }
    for (const AclEntry& entry : acl) {
        if (entry.tag == kAclUser && entry.id == uid) {
            // A named entry is final even when it refuses: permissions 06 under mask 04 leave 04,
            // so the answer is false.
            return Allows(entry.perm & mask);
        }
    }
    bool groupMatched = false;
    for (const AclEntry& entry : acl) {
        const bool matches = (entry.tag == kAclGroupObj && InGroup(groups, st.st_gid)) ||
                             (entry.tag == kAclGroup && InGroup(groups, entry.id));
        if (matches) {
            groupMatched = true;
            // A matching group that grants too little does not end the search, as a later one may
            // grant both bits.
            if (Allows(entry.perm & mask)) {
                return true;
            }
        }
    }
    // A user in a matching group never falls through to the entry for others.
    if (groupMatched) {
        return false;
    }
    for (const AclEntry& entry : acl) {
        if (entry.tag == kAclOther) {
            // The mask does not limit this entry.
            return Allows(entry.perm);
        }
    }
    return false;
}

bool UserCouldOpenDevice(uid_t uid, const VLK::VellamoxDevice& device)
{
    // A serial device without a tty path is judged by its USB node.
    if (device.mode == VLK::VellamoxMode::Serial && !device.ttyPath.empty()) {
        return UserCouldOpenNode(uid, std::string(device.ttyPath.fn_str()));
    }
    char node[64];
    // Numbers are padded to three digits: bus 1, device 12 gives /dev/bus/usb/001/012.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", device.busNumber, device.deviceNumber);
    return UserCouldOpenNode(uid, node);
}
