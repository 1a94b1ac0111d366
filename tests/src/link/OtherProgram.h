// Another program on the same computer, played by a child process of the test:
// it holds the device lock of a USB port (as a program updating that device
// does) or the lock of a serial port (as a program talking to the device does)
// until it is let go.
#pragma once

#include "DeviceLock.h"

#include <wx/string.h>

#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace linktest {

class OtherProgram
{
public:
    static OtherProgram HoldingDeviceLock(const wxString& portPath)
    {
        return OtherProgram([portPath] {
            DeviceLock::Outcome outcome = DeviceLock::Outcome::Unavailable;
            // Released by the process's end, as in a program that is killed.
            return DeviceLock::Take(portPath, &outcome).release() != nullptr;
        });
    }

    /// As HoldingDeviceLock, by a program of another user (`uid`, in no
    /// group but `gid`). Needs root.
    static OtherProgram HoldingDeviceLockAs(uid_t uid, gid_t gid, const wxString& portPath)
    {
        return OtherProgram([uid, gid, portPath] {
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
                setresuid(uid, uid, uid) != 0) {
                return false;
            }
            DeviceLock::Outcome outcome = DeviceLock::Outcome::Unavailable;
            return DeviceLock::Take(portPath, &outcome).release() != nullptr;
        });
    }

    /// The lock the serial port's owner takes (on an open file description of its own).
    static OtherProgram HoldingSerialPort(const std::string& ttyNode)
    {
        return OtherProgram([ttyNode] {
            const int fd = open(ttyNode.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY);
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            return fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0;
        });
    }

    OtherProgram(OtherProgram&& other) noexcept
        : m_pid(other.m_pid), m_release(other.m_release), m_holding(other.m_holding)
    {
        other.m_pid = -1;
        other.m_release = -1;
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    ~OtherProgram() { LetGo(); }

    /// The child took what it was to hold.
    bool Holding() const { return m_holding; }

    /// Ends the child, and with it what it held.
    void LetGo()
    {
        if (m_release >= 0) {
            close(m_release);
            m_release = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        m_holding = false;
    }

private:
    // Above what a test process has open.
    static constexpr int kMaxInheritedFd = 1024;

    template <typename Take> explicit OtherProgram(Take take)
    {
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            // Only its own ends: a pipe end of another OtherProgram kept open
            // here would keep that one from ever seeing its release.
            for (int fd = 3; fd < kMaxInheritedFd; ++fd) {
                if (fd != toChild[0] && fd != fromChild[1]) {
                    close(fd);
                }
            }
            const char taken = take() ? 'y' : 'n';
            if (write(fromChild[1], &taken, 1) != 1) {
                _exit(2);
            }
            char ignored;
            while (read(toChild[0], &ignored, 1) > 0) {
            }
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        char taken = 0;
        m_holding = m_pid > 0 && read(fromChild[0], &taken, 1) == 1 && taken == 'y';
        close(fromChild[0]);
        m_release = toChild[1];
    }

    pid_t m_pid = -1;
    int m_release = -1;
    bool m_holding = false;
};

} // namespace linktest
