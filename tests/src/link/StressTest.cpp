// Plugging and unplugging the device a thousand times while it floods the line.
// Catches crashes, deadlocks (the ctest timeout) and leaks of threads and file
// descriptors; the sanitizer builds add memory and race checks. Runs under
// umockdev-wrapper.
#include "LinkTestSupport.h"
#include "Serial.h"
#include "Testbed.h"
#include "WxTestSupport.h"
#include "deviceconnection.h"
#include "readthread.h"

#include <gtest/gtest.h>

#include <wx/log.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Counts records instead of keeping them: the flood logs millions of lines.
class CountingLog : public wxLog
{
public:
    size_t connected = 0;
    size_t disconnected = 0;
    size_t floodLines = 0;
    size_t backlogCuts = 0;
    size_t overflows = 0;
    size_t other = 0;
    wxString firstOther;

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (msg.StartsWith("flood ")) {
            ++floodLines;
        } else if (msg.StartsWith("Device Connected: ")) {
            ++connected;
        } else if (msg.StartsWith("Device Disconnected: ")) {
            ++disconnected;
        } else if (msg == "Serial backlog, continuing...") {
            ++backlogCuts;
        } else if (msg.StartsWith("Serial buffer full (")) {
            // The flood outruns the interpreter (the device here is not held to
            // 115200 baud); dropping the buffer is the bound doing its job.
            ++overflows;
        } else if (!IsVersionLine(msg)) {
            if (other++ == 0) {
                firstOther = msg;
            }
        }
    }

private:
    static bool IsVersionLine(const wxString& msg)
    {
        return msg.StartsWith("target=") || msg.StartsWith("boot_build=") || msg.StartsWith("build=") ||
               msg.StartsWith("SDK=") || msg.StartsWith("serial#=");
    }
};

// Writes lines to whichever device end is current, 4 KiB every 5 ms (about
// 0.8 MB/s, what a full-speed USB serial device can push at most, 70 times the
// nominal 115200 baud). The lock is held during each (non-blocking) write, so
// once SetTarget returns the old end is no longer touched.
class Flooder
{
public:
    Flooder() : m_thread([this] { Run(); }) {}

    ~Flooder()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_thread.join();
    }

    void SetTarget(int fd)
    {
        if (fd != -1) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fd = fd;
        m_pending = "~version:\ntarget=vellamox-b\nboot_build=b\nbuild=c\nSDK=2.6.1\nserial#=PDU1-Y1\n";
    }

private:
    void Run()
    {
        unsigned counter = 0;
        for (;;) {
            int fd;
            bool idle;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop) {
                    return;
                }
                fd = m_fd;
                idle = fd == -1;
                if (!idle) {
                    while (m_pending.size() < 4096) {
                        char line[64];
                        const unsigned number = counter++;
                        std::snprintf(line, sizeof(line), "flood %u %s\n", number,
                                      number % 7 == 0 ? "100% & ~ctl: crank 1" : "console text");
                        m_pending += line;
                    }
                    const ssize_t n = write(fd, m_pending.data(), m_pending.size());
                    if (n > 0) {
                        m_pending.erase(0, static_cast<size_t>(n));
                    }
                }
            }
            if (idle) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    std::mutex m_mutex;
    int m_fd = -1;
    bool m_stop = false;
    std::string m_pending;
    std::thread m_thread;
};

// The host side of a umockdev tty (the serial port) is a /dev/pts/N node. Other
// descriptors come and go with umockdev's and GLib's own work and are not ours.
const char* const kPortFds = "/dev/pts/";

int Cycles()
{
    const char* value = std::getenv("VLK_STRESS_CYCLES");
    return value ? std::atoi(value) : 1000;
}

TEST(LinkStress, PlugAndUnplugWhileTheDeviceFloods)
{
    ASSERT_TRUE(vlktestbed::Testbed::InMockEnvironment()) << "run under umockdev-wrapper";
    const int cycles = Cycles();

    auto* counts = new CountingLog;
    wxLog* previous = wxLog::SetActiveTarget(counts);

    linktest::RecordingDevice device;
    const auto start = std::chrono::steady_clock::now();
    {
        auto conn = std::make_unique<DeviceConnection>(&device);
        Flooder flooder;
        std::unique_ptr<vlktestbed::Testbed> bed;
        const SerialReadThread* reader = nullptr;
        int threadsWhileUnplugged = 0;

        for (int cycle = 0; cycle < cycles; ++cycle) {
            // A removed tty keeps its pseudo-terminal inside umockdev; a fresh
            // testbed now and then keeps their number small.
            if (cycle % 100 == 0) {
                bed.reset();
                bed = std::make_unique<vlktestbed::Testbed>();
            }
            const vlktestbed::Device dev = bed->AddSerialVellamox();
            flooder.SetTarget(dev.masterFd);
            conn->RefreshDeviceConnections();
            ASSERT_TRUE(conn->ConnectionIsOpen()) << "cycle " << cycle;
            if (!reader) {
                reader = conn->GetReaderThread();
            }
            ASSERT_EQ(conn->GetReaderThread(), reader) << "cycle " << cycle;
            ASSERT_EQ(linktest::OpenFdCount(kPortFds), 1) << "cycle " << cycle;

            // Let some of the flood go through the interpreter.
            const size_t linesBefore = counts->floodLines;
            ASSERT_TRUE(vlktest::PumpUntil([&] { return counts->floodLines >= linesBefore + 50; }, 10000))
                << "cycle " << cycle;

            bed->RemoveDevice(dev.sysPath); // unplugged mid-flood
            conn->RefreshDeviceConnections();
            ASSERT_FALSE(conn->ConnectionIsOpen()) << "cycle " << cycle;
            flooder.SetTarget(-1);
            ASSERT_EQ(linktest::OpenFdCount(kPortFds), 0) << "port left open, cycle " << cycle;
            if (cycle == 0) {
                threadsWhileUnplugged = linktest::ThreadCount();
            }
            ASSERT_EQ(linktest::ThreadCount(), threadsWhileUnplugged) << "cycle " << cycle;
        }
        conn.reset(); // disposes of the paused reader
        EXPECT_EQ(linktest::ThreadCount(), threadsWhileUnplugged - 1) << "the reader thread is gone";
        bed.reset();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    wxLog::FlushActive();

    EXPECT_EQ(counts->connected, static_cast<size_t>(cycles));
    EXPECT_EQ(counts->disconnected, static_cast<size_t>(cycles));
    ASSERT_EQ(device.calls.size(), static_cast<size_t>(2 * cycles));
    for (size_t i = 0; i < device.calls.size(); ++i) {
        ASSERT_EQ(device.calls[i], i % 2 == 0 ? "state(1)" : "state(0)") << i;
    }
    // An overflow empties the queue mid-line, so the next line logged is the
    // rest of a flood line; nothing else may show up.
    EXPECT_LE(counts->other, counts->overflows) << "unexpected log record, first: " << counts->firstOther;

    std::printf(
        "%d cycles in %.1f s (%.1f ms each); %zu flood lines handled, %zu backlog cuts, %zu overflows\n",
        cycles, seconds, 1000.0 * seconds / cycles, counts->floodLines, counts->backlogCuts,
        counts->overflows);

    wxLog::SetActiveTarget(previous);
    delete counts;
}

} // namespace
