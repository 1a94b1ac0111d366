// Another program on the same computer, played by a child process of the test,
// holding what a program of the Utility's would hold.
#pragma once

#include "DeviceLock.h"
#include "OtherProcess.h"

#include <wx/string.h>

#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace linktest {

/// What another program on the same computer holds: the device lock of a USB
/// port (as a program updating that device does) or the lock of a serial port
/// (as a program talking to the device does).
struct OtherProgram
{
    static vlktest::OtherProcess HoldingDeviceLock(const wxString& portPath)
    {
        return vlktest::OtherProcess([portPath] {
            DeviceLock::Outcome outcome = DeviceLock::Outcome::Unavailable;
            // Released by the process's end, as in a program that is killed.
            return DeviceLock::Take(portPath, &outcome).release() != nullptr;
        });
    }

    /// As HoldingDeviceLock, by a program of another user (`uid`, in no
    /// group but `gid`). Needs root.
    static vlktest::OtherProcess HoldingDeviceLockAs(uid_t uid, gid_t gid, const wxString& portPath)
    {
        return vlktest::OtherProcess([uid, gid, portPath] {
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
                setresuid(uid, uid, uid) != 0) {
                return false;
            }
            DeviceLock::Outcome outcome = DeviceLock::Outcome::Unavailable;
            return DeviceLock::Take(portPath, &outcome).release() != nullptr;
        });
    }

    /// The lock the serial port's owner takes (on an open file description of its own).
    static vlktest::OtherProcess HoldingSerialPort(const std::string& ttyNode)
    {
        return vlktest::OtherProcess([ttyNode] {
            const int fd = open(ttyNode.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY);
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            return fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0;
        });
    }
};

} // namespace linktest
