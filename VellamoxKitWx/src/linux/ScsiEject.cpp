#include "linux/ScsiEject.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace VLK {

namespace {

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

constexpr unsigned char kPreventAllowMediumRemoval = 0x1e;
constexpr unsigned char kStartStopUnit = 0x1b;
// START STOP UNIT byte 4: LOEJ set and START clear unloads (ejects) the medium.
constexpr unsigned char kLoadEject = 0x02;
// The low bits of the driver status name a driver failure (busy, time-out, ...);
// the bit above only says that sense data came with the status.
constexpr unsigned kDriverFailureMask = 0x07;

bool SendCommand(int fd, unsigned char (&command)[6], std::chrono::milliseconds timeout, std::string* problem)
{
    unsigned char sense[32] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = SG_DXFER_NONE;
    io.cmd_len = sizeof command;
    io.cmdp = command;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = static_cast<unsigned>(std::max<long long>(1, timeout.count()));
    if (ioctl(fd, SG_IO, &io) != 0) {
        *problem = std::string("SG_IO: ") + std::strerror(errno);
        return false;
    }
    if (io.status != 0 || io.host_status != 0 || (io.driver_status & kDriverFailureMask) != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "command %02x: status %02x, host %04x, driver %04x", command[0],
                      io.status, io.host_status, io.driver_status);
        *problem = text;
        return false;
    }
    return true;
}

} // namespace

bool SendScsiEject(const std::string& diskNode, std::chrono::milliseconds timeout, std::string* problem)
{
    // Non-blocking: a disk without its medium must not keep the open waiting.
    Descriptor disk(open(diskNode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (disk.Get() < 0) {
        *problem = "cannot open " + diskNode + ": " + std::strerror(errno);
        return false;
    }
    // The kernel's sd driver locks the door of removable media while they are
    // open; a device may refuse the eject until removal is allowed again.
    unsigned char allow[6] = {kPreventAllowMediumRemoval, 0, 0, 0, 0, 0};
    unsigned char eject[6] = {kStartStopUnit, 0, 0, 0, kLoadEject, 0};
    return SendCommand(disk.Get(), allow, timeout, problem) &&
           SendCommand(disk.Get(), eject, timeout, problem);
}

} // namespace VLK
