#include "DeviceLock.h"

#include "DeviceAccess.h"
#include "Serial.h"
#include "linux/OfdLock.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Longest part of a file name made from a port path; the rest is hashed.
constexpr size_t kMaxEscapedLength = 160;
constexpr const char* kSystemFolder = "/run/vellamox";
constexpr const char* kFallbackFolder = "/run/lock";
// Two programs that claim one device at the same moment may each see the
// other's claim and both let go; each tries again after a pause of its own.
constexpr int kTakeAttempts = 6;

// The port paths whose claim this process holds (main thread only, as the
// connection and the operations that use them).
std::set<std::string>& HeldHere()
{
    static std::set<std::string> held;
    return held;
}

uint64_t Fnv1a(const std::string& bytes)
{
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : bytes) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    return hash;
}

/// A descriptor closed on every way out.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

std::string FolderPath()
{
    const char* own = std::getenv(DeviceLock::kFolderVariable);
    if (own && own[0] == '/') {
        return own;
    }
    struct stat st;
    return lstat(kSystemFolder, &st) == 0 ? kSystemFolder : kFallbackFolder;
}

/// The folder, opened without following a link, when it is one that nobody
/// but root or this user can put files into unchecked: root's (sticky when
/// others may write to it, so that nobody removes another's file), or this
/// user's own that nobody else may write to. -1 and `problem` otherwise.
int OpenFolder(const std::string& path, wxString* problem)
{
    Fd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (folder.Get() < 0 || fstat(folder.Get(), &st) != 0) {
        *problem = wxString::Format("the lock folder %s cannot be opened: %s", path, std::strerror(errno));
        return -1;
    }
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool safe = st.st_uid == 0 ? (!othersWrite || (st.st_mode & S_ISVTX) != 0)
                                     : st.st_uid == geteuid() && !othersWrite;
    if (!safe) {
        *problem =
            wxString::Format("the lock folder %s is not safe: it belongs to user %u with mode %04o", path,
                             static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
        return -1;
    }
    return folder.Release();
}

/// Claims are "<port name>.<uid>.<unique>.lock"; a claim being made is
/// "<port name>.<uid>.<unique>.new" and never counts.
std::string ClaimPrefix(const wxString& portPath)
{
    return std::string(DeviceLock::FileName(portPath).utf8_str()) + ".";
}

bool EndsWith(const std::string& text, const char* end)
{
    const size_t length = std::strlen(end);
    return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

std::string UniqueName()
{
    static std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    char name[64];
    std::snprintf(name, sizeof name, "%u.%d-%016llx", static_cast<unsigned>(geteuid()),
                  static_cast<int>(getpid()), static_cast<unsigned long long>(random()));
    return name;
}

/// Whether a claim held by `holder` stops this process: its own user's and
/// root's always; another user's only when that user could open the device
/// on the port now (or when the device is not there to ask).
bool Counts(uid_t holder, const wxString& portPath)
{
    if (holder == 0 || holder == geteuid()) {
        return true;
    }
    for (const VLK::VellamoxDevice& device : VLK::ListVellamoxDevices(true)) {
        if (device.portPath == portPath) {
            return UserCouldOpenDevice(holder, device);
        }
    }
    return true;
}

/// Looks at every claim of `portPath` in the folder but `mine`: true when one
/// that counts is held. Claims of this user that nobody holds any more (their
/// program ended) are removed on the way.
bool ClaimedByAnother(int folder, const wxString& portPath, const std::string& mine)
{
    const std::string prefix = ClaimPrefix(portPath);
    const int listed = dup(folder);
    if (listed < 0) {
        return false;
    }
    DIR* dir = fdopendir(listed);
    if (!dir) {
        close(listed);
        return false;
    }
    rewinddir(dir);
    bool claimed = false;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == mine || name.compare(0, prefix.size(), prefix) != 0 || !EndsWith(name, ".lock")) {
            continue;
        }
        Fd fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (!VLK::WholeFileLockedElsewhere(fd.Get())) {
            // Left by a program of this user that ended: a read lock keeps a
            // program that would take it just now from losing it unseen.
            if (st.st_uid == geteuid() && VLK::SetWholeFileLock(fd.Get(), F_RDLCK)) {
                unlinkat(folder, name.c_str(), 0);
            }
            continue;
        }
        if (Counts(st.st_uid, portPath)) {
            claimed = true;
            break;
        }
    }
    closedir(dir);
    return claimed;
}

} // namespace

wxString DeviceLock::FileName(const wxString& portPath)
{
    const std::string bytes(portPath.utf8_str());
    std::string escaped;
    for (unsigned char c : bytes) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '_' || c == '-') {
            escaped += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            escaped += hex;
        }
    }
    if (escaped.size() > kMaxEscapedLength) {
        char hash[24];
        std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(Fnv1a(bytes)));
        escaped = escaped.substr(0, kMaxEscapedLength) + hash;
    }
    // The prefix keeps "." and ".." from ever being the name, and says whose
    // the file is in the system's shared lock folder.
    return wxString::FromUTF8("vellamox-port-" + escaped);
}

wxString DeviceLock::Folder()
{
    return wxString::FromUTF8(FolderPath());
}

std::unique_ptr<DeviceLock> DeviceLock::Take(const wxString& portPath, Outcome* outcome, wxString* problem)
{
    auto unavailable = [&](const wxString& why) {
        *outcome = Outcome::Unavailable;
        if (problem) {
            *problem = why;
        }
        return nullptr;
    };
    wxString folderProblem;
    Fd folder(OpenFolder(FolderPath(), &folderProblem));
    if (folder.Get() < 0) {
        return unavailable(folderProblem);
    }
    const std::string prefix = ClaimPrefix(portPath);
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 60)(random)));
        }
        const std::string unique = UniqueName();
        const std::string draft = prefix + unique + ".new";
        const std::string name = prefix + unique + ".lock";
        Fd fd(openat(folder.Get(), draft.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd.Get() < 0) {
            return unavailable(
                wxString::Format("cannot make a lock file in %s: %s", FolderPath(), std::strerror(errno)));
        }
        // Readable by all, so that every program can ask whether it is held.
        fchmod(fd.Get(), 0644);
        const bool locked = VLK::SetWholeFileLock(fd.Get(), F_WRLCK);
        const bool named = locked && renameat(folder.Get(), draft.c_str(), folder.Get(), name.c_str()) == 0;
        if (!named) {
            unlinkat(folder.Get(), draft.c_str(), 0);
            return unavailable(
                wxString::Format("cannot lock a file in %s: %s", FolderPath(), std::strerror(errno)));
        }
        if (!ClaimedByAnother(folder.Get(), portPath, name)) {
            *outcome = Outcome::Taken;
            return std::unique_ptr<DeviceLock>(
                new DeviceLock(folder.Release(), fd.Release(), name, portPath));
        }
        unlinkat(folder.Get(), name.c_str(), 0);
    }
    *outcome = Outcome::HeldElsewhere;
    return nullptr;
}

bool DeviceLock::HeldElsewhere(const wxString& portPath)
{
    if (HeldHere().count(std::string(portPath.utf8_str())) != 0) {
        return false;
    }
    wxString ignored;
    Fd folder(OpenFolder(FolderPath(), &ignored));
    return folder.Get() >= 0 && ClaimedByAnother(folder.Get(), portPath, std::string());
}

DeviceLock::DeviceLock(int folder, int fd, const std::string& name, const wxString& portPath)
    : m_folder(folder), m_fd(fd), m_name(name), m_portPath(portPath)
{
    HeldHere().insert(std::string(m_portPath.utf8_str()));
}

DeviceLock::~DeviceLock()
{
    HeldHere().erase(std::string(m_portPath.utf8_str()));
    // Removed while still locked: a program looking at it meanwhile sees it
    // held, never a file of this name that is free.
    unlinkat(m_folder, m_name.c_str(), 0);
    close(m_fd);
    close(m_folder);
}
