/*
 * Plays the device's side of a serial link and observes what the connection does with it. Bytes
 * written to a pseudo-terminal's master reach the host through the slave path, and the host's
 * commands come back as lines cut from a buffer kept between calls. Callbacks become text in call
 * order, so a test can compare whole sequences. A global test environment keeps one event loop
 * active, and the free functions poll a condition or count this process's descriptors and threads
 * through /proc.
 */
#include "LinkTestSupport.h"

#include <gtest/gtest.h>
#include <wx/evtloop.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace linktest {

namespace {

// The reader thread wakes the active event loop whenever it posts. Pumping with
// a temporary loop per call would let that wake-up reach a loop that is being
// destroyed, so these tests keep one loop active for the whole run.
class ActiveEventLoop : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_loop = new wxEventLoop;
        m_previous = wxEventLoopBase::GetActive();
        wxEventLoopBase::SetActive(m_loop);
    }

    void TearDown() override
    {
        // The loop is deactivated before it is deleted, so the active pointer never refers to a
        // destroyed loop.
        wxEventLoopBase::SetActive(m_previous);
        delete m_loop;
        m_loop = nullptr;
    }

private:
    wxEventLoopBase* m_loop = nullptr;
    wxEventLoopBase* m_previous = nullptr;
};

// gtest owns the environment.
::testing::Environment* const g_activeEventLoop = ::testing::AddGlobalTestEnvironment(new ActiveEventLoop);

} // namespace

// The slave end stays open here for the object's lifetime: without any open slave, reads on a
// Linux master fail with EIO, as they would between two openings by the host.
Pty::Pty()
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_slavePath = name;
}

// No slave is opened, so SlavePath() stays empty and the destructor closes nothing.
Pty::Pty(int borrowedMasterFd) : m_master(borrowedMasterFd), m_owned(false) {}

Pty::~Pty()
{
    if (m_owned) {
        CloseMaster();
    }
    if (m_slave != -1) {
        close(m_slave);
    }
}

void Pty::Write(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes; the next round resumes at `done`. A full
        // terminal is polled for 10 ms at a time.
        const ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            struct pollfd pfd = {m_master, POLLOUT, 0};
            poll(&pfd, 1, 10);
        } else {
            throw std::runtime_error("write to the pseudo-terminal failed");
        }
    }
}

bool Pty::ReadHostLine(std::string& line, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Buffered text is searched before the deadline is checked, so a line already read is
        // returned even with a timeout of 0. From "stats\nscr" the call yields "stats" and keeps
        // "scr" for later.
        const size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        struct pollfd pfd = {m_master, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(m_master, buffer, sizeof(buffer));
        if (n > 0) {
            m_pending.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // The host side is not open (yet); nothing to read.
            usleep(1000);
        }
    }
}

// The quiet time starts anew after each line, so the call can last longer than `quietMs`. An
// unfinished line stays buffered.
std::vector<std::string> Pty::DrainHostLines(int quietMs)
{
    std::vector<std::string> lines;
    std::string line;
    while (ReadHostLine(line, quietMs)) {
        lines.push_back(line);
    }
    return lines;
}

void Pty::CloseMaster()
{
    if (m_master != -1 && m_owned) {
        close(m_master);
    }
    // Forgetting the descriptor makes a second call, or the destructor after a call, harmless; a
    // borrowed one is only forgotten.
    m_master = -1;
}

EventCounter::EventCounter(int id)
{
    Bind(
        wxEVT_THREAD, [this](wxThreadEvent&) { ++count; }, id);
}

void RecordingDevice::DeviceStateChanged(bool connected)
{
    calls.push_back(connected ? "state(1)" : "state(0)");
}

void RecordingDevice::DeviceCrankDocked(bool docked)
{
    calls.push_back(docked ? "dock(1)" : "dock(0)");
}

void RecordingDevice::DeviceCrankChanged(double value)
{
    char text[64];
    // %g drops trailing zeros: 90.0 becomes "crank(90)" and -12.5 "crank(-12.5)".
    std::snprintf(text, sizeof(text), "crank(%g)", value);
    calls.push_back(text);
}

void RecordingDevice::DeviceAccelerometerChanged(double x, double y, double z)
{
    char text[96];
    std::snprintf(text, sizeof(text), "accel(%g,%g,%g)", x, y, z);
    calls.push_back(text);
}

void RecordingDevice::DeviceButtonChanged(char button, bool state)
{
    calls.push_back(std::string("btn(") + button + "," + (state ? "1" : "0") + ")");
}

size_t RecordingDevice::Count(const std::string& call) const
{
    size_t n = 0;
    for (const auto& c : calls) {
        n += c == call ? 1 : 0;
    }
    return n;
}

int OpenFdCount(const char* targetPrefix)
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return -1;
    }
    const std::string prefix = targetPrefix;
    while (const dirent* entry = readdir(dir)) {
        // readlink adds no terminator; the zeroed buffer and the size less one supply it.
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (entry->d_name[0] != '.' && readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
            std::string(target).compare(0, prefix.size(), prefix) == 0) {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

int ThreadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return count;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so it runs at least once, even with a timeout of
    // 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

} // namespace linktest
