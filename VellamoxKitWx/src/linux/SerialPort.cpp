// The device's serial port on Linux: a CDC-ACM tty opened non-blocking, locked
// for exclusive use and set to raw 8N1 at 115200 baud.

#include "Serial.h"
#include "linux/OfdLock.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace VLK {

namespace {

int g_fd = -1;

// Wakes a wait for input early: its owner wants the reader parked now, not
// when the wait's time is up.
class WaitInterrupt
{
public:
    WaitInterrupt() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WaitInterrupt()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    WaitInterrupt(const WaitInterrupt&) = delete;
    WaitInterrupt& operator=(const WaitInterrupt&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

WaitInterrupt& TheWaitInterrupt()
{
    static WaitInterrupt interrupt;
    return interrupt;
}
char serial_line_buffer[1024];

// The last open failure that was logged. The connection retries a port that
// will not open at every poll, and the update's waits many times a second; one
// line per distinct failure and plug-in is enough.
wxString g_failed_open_path;
int g_failed_open_errno = 0;
// Failures that have no errno of their own.
constexpr int kFailureNoNode = -1;
constexpr int kFailureInUse = -2;

/// True the first time this failure is seen for `path` (since the last
/// success or VellamoxSerialForgetOpenFailures); remembers it.
bool FirstOpenFailure(const wxString& path, int failure)
{
    if (path == g_failed_open_path && failure == g_failed_open_errno) {
        return false;
    }
    g_failed_open_path = path;
    g_failed_open_errno = failure;
    return true;
}

// A device that stops taking data keeps the port's output full; past this the
// write gives up instead of spinning on the main thread for ever.
constexpr long kWriteGiveUpMs = 2000;

// An open file description lock (OfdLock.h): closing another descriptor of
// the same node in this process (a look at whether the port is taken, say)
// does not drop it, and programs that take classic fcntl locks are kept out too.
bool TakeLock(int fd)
{
    return SetWholeFileLock(fd, F_WRLCK);
}

void ReleaseLock(int fd)
{
    SetWholeFileLock(fd, F_UNLCK);
}

/// True when `fd` is an open of the same node as the open port.
bool IsThePort(int fd)
{
    struct stat port;
    struct stat other;
    return g_fd != -1 && fstat(g_fd, &port) == 0 && fstat(fd, &other) == 0 && port.st_dev == other.st_dev &&
           port.st_ino == other.st_ino;
}

} // namespace

bool VellamoxSerialOpen(const wxString& path)
{
    if (g_fd != -1) {
        wxLogMessage("Serial port was already open (%d)", g_fd);
        return true;
    }

    const wxCharBuffer localPath = path.mb_str();
    if (!localPath.data() || access(localPath.data(), F_OK) != 0) {
        if (FirstOpenFailure(path, kFailureNoNode)) {
            wxLogMessage("Device %s does not exist", path);
        }
        return false;
    }

    g_fd = open(localPath.data(), O_RDWR | O_NONBLOCK | O_SYNC | O_NOCTTY | O_CLOEXEC);
    if (g_fd == -1) {
        const int error = errno;
        if (FirstOpenFailure(path, error)) {
            wxLogMessage("Couldn't open %s (%d)", path, error);
        }
        return false;
    }

    // Advisory lock: a second instance of the tool (or any program that honours
    // fcntl locks) must not talk to the device at the same time.
    if (!TakeLock(g_fd)) {
        if (FirstOpenFailure(path, kFailureInUse)) {
            wxLogMessage("Serial port is in use.");
        }
        close(g_fd);
        g_fd = -1;
        return false;
    }
    VellamoxSerialForgetOpenFailures();

    struct termios options;
    if (tcgetattr(g_fd, &options) != 0) {
        wxLogMessage("tcgetattr failed (%d)", errno);
        return true;
    }

    // Raw 8N1, receiver on, modem lines ignored (no hang-up on close), no flow control.
    options.c_cflag = CS8 | CREAD | CLOCAL;
    // Linux keeps the line speed inside c_cflag, so the speeds are set after the
    // flags are replaced; the other order would leave B0, which hangs up the line.
    cfsetispeed(&options, B115200);
    cfsetospeed(&options, B115200);
    options.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    options.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    options.c_oflag &= ~OPOST;
    options.c_cc[VMIN] = 0;
    options.c_cc[VTIME] = 1;

    if (tcsetattr(g_fd, TCSANOW, &options) != 0) {
        wxLogMessage("tcsetattr failed (%d)", errno);
    }
    return true;
}

void VellamoxSerialForgetOpenFailures()
{
    g_failed_open_path.clear();
    g_failed_open_errno = 0;
}

namespace {

wxString GroupName(gid_t gid)
{
    std::vector<char> buffer(4096);
    struct group entry;
    struct group* found = nullptr;
    while (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < 65536) {
        buffer.resize(buffer.size() * 2);
    }
    return found ? wxString(found->gr_name) : wxString();
}

// True when the group database lists the user in `gid` although this process
// does not have it: group changes apply from the next login on.
bool MemberSinceLogin(gid_t gid)
{
    std::vector<char> buffer(4096);
    struct passwd entry;
    struct passwd* user = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &user) != 0 || !user) {
        return false;
    }
    int count = 64;
    std::vector<gid_t> listed(static_cast<size_t>(count));
    if (getgrouplist(user->pw_name, user->pw_gid, listed.data(), &count) == -1) {
        listed.resize(static_cast<size_t>(count));
        if (getgrouplist(user->pw_name, user->pw_gid, listed.data(), &count) == -1) {
            return false;
        }
    }
    listed.resize(static_cast<size_t>(count));
    if (std::find(listed.begin(), listed.end(), gid) == listed.end()) {
        return false;
    }
    const int active = getgroups(0, nullptr);
    std::vector<gid_t> current(static_cast<size_t>(std::max(active, 0)));
    if (active > 0 && getgroups(active, current.data()) == -1) {
        return false;
    }
    return getegid() != gid && std::find(current.begin(), current.end(), gid) == current.end();
}

} // namespace

wxString VellamoxSerialPermissionProblem(const wxString& path)
{
    const wxCharBuffer localPath = path.mb_str();
    struct stat info;
    if (!localPath.data() || stat(localPath.data(), &info) != 0) {
        return {};
    }
    if (access(localPath.data(), R_OK | W_OK) == 0 || (errno != EACCES && errno != EPERM)) {
        return {};
    }

    const wxString rule = _("install the udev rule 70-vellamox.rules that comes with Vellamox Utility "
                            "(it gives the user at the seat access to the device)");
    const wxString replug = _("Then unplug the Vellamox and plug it in again.");
    const wxString group = GroupName(info.st_gid);
    // Joining the group helps only when the group may read and write the port;
    // joining root is no advice to give.
    const bool groupCanUse = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (group.empty() || info.st_gid == 0 || !groupCanUse) {
        return wxString::Format(_("You may not use the Vellamox's serial port %s."), path) + "\n\n" +
               wxString::Format(_("To fix it, %s."), rule) + " " + replug;
    }
    const wxString head = wxString::Format(
        _("You may not use the Vellamox's serial port %s, which belongs to the group \"%s\"."), path, group);
    if (MemberSinceLogin(info.st_gid)) {
        return head + "\n\n" +
               wxString::Format(
                   _("You joined \"%s\" after this session started: log out and back in, or %s."), group,
                   rule) +
               " " + replug;
    }
    return head + "\n\n" +
           wxString::Format(
               _("To fix it, either %s, or join the group (sudo usermod -aG %s $USER) and log out "
                 "and back in."),
               rule, group) +
           " " + replug;
}

bool VellamoxSerialLockedElsewhere(const wxString& path)
{
    const wxCharBuffer localPath = path.mb_str();
    if (!localPath.data()) {
        return false;
    }
    // Read-only and without becoming the controlling terminal: only to ask.
    const int fd = open(localPath.data(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1) {
        return false;
    }
    // Asked through a description of its own, this process's lock on the
    // port would show as a conflict too: it is not held elsewhere.
    const bool locked = WholeFileLockedElsewhere(fd) && !IsThePort(fd);
    close(fd);
    return locked;
}

void VellamoxSerialClose()
{
    if (g_fd == -1) {
        return;
    }
    ReleaseLock(g_fd);
    close(g_fd);
    g_fd = -1;
}

bool IsVellamoxSerialOpen()
{
    return g_fd != -1;
}

ssize_t VellamoxSerialWriteLine(const char* text)
{
    const int length = snprintf(serial_line_buffer, sizeof(serial_line_buffer), "%s\n", text);
    if (length <= 0) {
        return 0;
    }
    if (static_cast<size_t>(length) >= sizeof(serial_line_buffer)) {
        // Truncating would send a different command than the caller asked for.
        wxLogMessage("Serial write Failed: (%zd != %zu)", static_cast<ssize_t>(0),
                     static_cast<size_t>(length));
        return 0;
    }
    return VellamoxSerialWrite(serial_line_buffer, static_cast<size_t>(length));
}

ssize_t VellamoxSerialWrite(const void* bytes, size_t length)
{
    if (length == 0) {
        wxLogMessage("Serial write invalid state.");
        return 0;
    }
    if (g_fd == -1) {
        wxLogMessage("Serial write Failed: (%zd != %zu)", static_cast<ssize_t>(0), length);
        return 0;
    }

    const char* next = static_cast<const char*>(bytes);
    size_t remaining = length;
    ssize_t result = 0;
    wxStopWatch sinceProgress;
    while (remaining > 0 && g_fd != -1) {
        result = write(g_fd, next, remaining);
        if (result > 0) {
            next += result;
            remaining -= static_cast<size_t>(result);
            sinceProgress.Start();
            continue;
        }
        if (result == -1 && errno != EAGAIN && errno != EWOULDBLOCK) {
            break;
        }
        // Output full: wait for room rather than spinning, but not for ever.
        const long waited = sinceProgress.Time();
        if (waited >= kWriteGiveUpMs) {
            break;
        }
        struct pollfd pfd = {g_fd, POLLOUT, 0};
        poll(&pfd, 1, static_cast<int>(std::min<long>(kWriteGiveUpMs - waited, 50)));
    }

    if (remaining > 0) {
        wxLogMessage("Serial write Failed: (%zd != %zu)", result, remaining);
    }
    return result;
}

ssize_t VellamoxSerialWriteNonblocking(const void* bytes, size_t length)
{
    if (length == 0 || g_fd == -1) {
        return -1;
    }
    return write(g_fd, bytes, length);
}

ssize_t VellamoxSerialReadNonblocking(void* buffer, size_t size)
{
    const int fd = g_fd;
    if (fd == -1) {
        return -1;
    }
    return read(fd, buffer, size);
}

bool VellamoxSerialWaitReadable(int timeoutMs)
{
    const int fd = g_fd;
    if (fd == -1) {
        return false;
    }
    const int wake = TheWaitInterrupt().Get();
    struct pollfd pfd[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = poll(pfd, wake >= 0 ? 2 : 1, timeoutMs);
    if (wake >= 0 && (pfd[1].revents & POLLIN)) {
        std::uint64_t count = 0;
        (void)!read(wake, &count, sizeof count);
        return false;
    }
    // A hang-up or error also counts: the following read reports it.
    return ready > 0;
}

void VellamoxSerialInterruptWait()
{
    const int wake = TheWaitInterrupt().Get();
    if (wake >= 0) {
        const std::uint64_t one = 1;
        (void)!write(wake, &one, sizeof one);
    }
}

int VellamoxSerialFlush()
{
    return tcflush(g_fd, TCIOFLUSH);
}

} // namespace VLK
