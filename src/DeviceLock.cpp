#include "DeviceLock.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longest file name made from a port path; the rest is hashed.
constexpr size_t kMaxEscapedLength = 160;

// The port paths whose lock this process holds (main thread only, as the
// connection and the update that use them).
std::set<std::string>& HeldHere()
{
    static std::set<std::string> held;
    return held;
}

struct flock WholeFileLock(short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

uint64_t Fnv1a(const std::string& bytes)
{
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : bytes) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    return hash;
}

// A folder of this user's own: made if missing, and refused when it is a link,
// belongs to someone else or others may write to it.
bool OwnFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string FolderPath(bool create)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        const std::string folder = std::string(runtime) + "/vellamox";
        struct stat st;
        if (create ? OwnFolder(folder) : lstat(folder.c_str(), &st) == 0) {
            return folder;
        }
    }
    const std::string fallback = "/tmp/vellamox-" + std::to_string(geteuid());
    if (!create || OwnFolder(fallback)) {
        return fallback;
    }
    return {};
}

std::string LockPath(const wxString& portPath, bool create)
{
    const std::string folder = FolderPath(create);
    if (folder.empty()) {
        return {};
    }
    return folder + "/" + std::string(DeviceLock::FileName(portPath).utf8_str());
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
    // The prefix keeps "." and ".." from ever being the name.
    return wxString::FromUTF8("port-" + escaped + ".lock");
}

wxString DeviceLock::Folder()
{
    return wxString::FromUTF8(FolderPath(false));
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
    const std::string path = LockPath(portPath, true);
    if (path.empty()) {
        return unavailable("no folder of this user's own for the lock file");
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return unavailable(wxString::Format("cannot open %s: %s", path, std::strerror(errno)));
    }
    // Bound to this open file description: two of this process's own do not
    // share it, and it goes when the last descriptor of it closes.
    struct flock lock = WholeFileLock(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int error = errno;
        close(fd);
        if (error == EAGAIN || error == EACCES) {
            *outcome = Outcome::HeldElsewhere;
            return nullptr;
        }
        return unavailable(wxString::Format("cannot lock %s: %s", path, std::strerror(error)));
    }
    *outcome = Outcome::Taken;
    return std::unique_ptr<DeviceLock>(new DeviceLock(fd, portPath));
}

bool DeviceLock::HeldElsewhere(const wxString& portPath)
{
    if (HeldHere().count(std::string(portPath.utf8_str())) != 0) {
        return false;
    }
    const std::string path = LockPath(portPath, false);
    const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false; // never taken here
    }
    struct flock query = WholeFileLock(F_WRLCK);
    const bool held = fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    close(fd);
    return held;
}

DeviceLock::DeviceLock(int fd, const wxString& portPath) : m_fd(fd), m_portPath(portPath)
{
    HeldHere().insert(std::string(m_portPath.utf8_str()));
}

DeviceLock::~DeviceLock()
{
    HeldHere().erase(std::string(m_portPath.utf8_str()));
    // The file stays: removing it could let a third process lock a new file
    // of the same name while a second one waits on the old.
    close(m_fd);
}
