// A system bus that takes the connection and never says a word (a hung bus
// daemon). Connecting has no time-out of its own; a request must still give
// up after its second, each time, and sooner when its deadline says so. In a
// program of its own: the connection, once made, is kept for the process.
#include "linux/Udisks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono;

/// A listening socket nobody accepts on: the kernel completes the connect,
/// and the bytes sent to it are never read.
class MuteBus
{
public:
    MuteBus()
    {
        char dir[] = "/tmp/vlk-mute-bus.XXXXXX";
        if (!mkdtemp(dir)) {
            return;
        }
        m_dir = dir;
        m_path = m_dir + "/socket";
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        m_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_fd, 16) != 0) {
            m_path.clear();
        }
    }
    ~MuteBus()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
        if (!m_dir.empty()) {
            unlink((m_dir + "/socket").c_str());
            rmdir(m_dir.c_str());
        }
    }
    std::string Address() const { return m_path.empty() ? std::string() : "unix:path=" + m_path; }

private:
    std::string m_dir;
    std::string m_path;
    int m_fd = -1;
};

long MsSince(steady_clock::time_point start)
{
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

} // namespace

TEST(UdisksMuteBus, EachRequestGivesUpWithinItsTime)
{
    MuteBus bus;
    ASSERT_FALSE(bus.Address().empty());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
    const dev_t devnum = makedev(8, 1);

    // Margins for a loaded machine; without a bound the first request never
    // returns.
    for (int i = 0; i < 3; ++i) {
        const steady_clock::time_point start = steady_clock::now();
        EXPECT_FALSE(VLK::Udisks::RequestUnmount("sda1", devnum));
        EXPECT_LT(MsSince(start), 1500) << "request " << i;
    }
    const steady_clock::time_point start = steady_clock::now();
    EXPECT_FALSE(VLK::Udisks::RequestEject("sda1", devnum, start + milliseconds(200)));
    EXPECT_LT(MsSince(start), 700);
}
