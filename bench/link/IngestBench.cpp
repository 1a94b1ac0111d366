// Line ingest through a pseudo-terminal: the device link (reader thread and
// the connection's interpreter in automatic mode) against a plain read loop on
// the same pseudo-terminal in the same run.
//
// The interpreter logs every console line; a log target that only counts the
// records (and discards them) stands in for the application's targets, so the
// figure is the link's own cost.
//
// Usage: bench_link_ingest [megabytes per run, default 64]
#include "Serial.h"
#include "deviceconnection.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A console line as a device prints it, 64 bytes with its line feed.
constexpr size_t kLineLength = 64;
// How far the device may run ahead of the interpreter: well below the reader's
// 1 MiB bound, so nothing is dropped and every line is handled.
constexpr size_t kWindow = 256 * 1024;

std::string MakeLine(size_t number)
{
    char text[kLineLength + 1];
    std::snprintf(text, sizeof(text), "console output line %012zu ", number);
    std::string line(text);
    line.resize(kLineLength - 1, '.');
    line += '\n';
    return line;
}

struct Pty
{
    int master = -1;
    int slave = -1;
    std::string slavePath;

    Pty()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        slavePath = name;
    }
    ~Pty()
    {
        close(master);
        close(slave);
    }
};

void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) {
            std::perror("write");
            std::exit(1);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// The device: `lines` lines, each chunk a few hundred lines, never more than
// kWindow bytes ahead of `handled` (when given).
void Device(int fd, size_t lines, const std::atomic<size_t>* handled)
{
    std::string chunk;
    size_t sent = 0;
    while (sent < lines) {
        if (handled) {
            while ((sent - handled->load(std::memory_order_relaxed)) * kLineLength > kWindow) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
        chunk.clear();
        const size_t count = std::min<size_t>(256, lines - sent);
        for (size_t i = 0; i < count; ++i) {
            chunk += MakeLine(sent + i);
        }
        WriteAll(fd, chunk.data(), chunk.size());
        sent += count;
    }
}

// The baseline: what the same pseudo-terminal delivers to a plain poll/read
// loop through the same serial layer, without queue or interpreter.
double PlainReadLoop(const Pty& pty, size_t lines)
{
    if (!VLK::VellamoxSerialOpen(pty.slavePath)) {
        std::exit(1);
    }
    const size_t total = lines * kLineLength;
    size_t received = 0;
    char buffer[4096];
    const auto start = Clock::now();
    std::thread device(Device, pty.master, lines, nullptr);
    while (received < total) {
        VLK::VellamoxSerialWaitReadable(100);
        const ssize_t n = VLK::VellamoxSerialReadNonblocking(buffer, sizeof(buffer));
        if (n > 0) {
            received += static_cast<size_t>(n);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    device.join();
    VLK::VellamoxSerialClose();
    return static_cast<double>(total) / seconds / 1e6;
}

// Counts the interpreter's records and discards them.
class CountingSink : public wxLog
{
public:
    std::atomic<size_t> consoleLines{0};
    size_t overflows = 0;
    size_t backlogCuts = 0;
    size_t expected = 0;
    wxEventLoopBase* loop = nullptr;

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (msg.StartsWith("console output line ")) {
            if (consoleLines.fetch_add(1, std::memory_order_relaxed) + 1 == expected && loop) {
                loop->Exit();
            }
        } else if (msg == "Serial backlog, continuing...") {
            ++backlogCuts;
        } else if (msg.StartsWith("Serial buffer full")) {
            ++overflows;
        }
    }
};

struct LinkResult
{
    double megabytesPerSecond;
    size_t lines;
    size_t overflows;
    size_t backlogCuts;
};

LinkResult ThroughTheLink(const Pty& pty, size_t lines)
{
    auto* sink = new CountingSink;
    sink->expected = lines;
    wxLog* previous = wxLog::SetActiveTarget(sink);

    if (!VLK::VellamoxSerialOpen(pty.slavePath)) {
        std::exit(1);
    }
    LinkResult result = {};
    {
        wxEventLoop loop;
        wxEventLoopActivator activate(&loop);
        sink->loop = &loop;
        DeviceConnection connection(nullptr);
        connection.StartReaderThread();

        const auto start = Clock::now();
        std::thread device(Device, pty.master, lines, &sink->consoleLines);
        loop.Run();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        device.join();
        sink->loop = nullptr;

        result.megabytesPerSecond = static_cast<double>(lines * kLineLength) / seconds / 1e6;
        result.lines = sink->consoleLines.load();
        result.overflows = sink->overflows;
        result.backlogCuts = sink->backlogCuts;
    } // the connection closes the port
    wxLog::SetActiveTarget(previous);
    delete sink;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t megabytes = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 64;
    const size_t lines = megabytes * 1000 * 1000 / kLineLength;

    // The arguments are this program's, not wx's.
    int wxArgc = 1;
    wxApp::SetInstance(new wxAppConsole);
    if (!wxEntryStart(wxArgc, argv)) {
        return 1;
    }
    wxTheApp->CallOnInit();

    Pty pty;
    const double plainBefore = PlainReadLoop(pty, lines);
    const LinkResult link = ThroughTheLink(pty, lines);
    const double plainAfter = PlainReadLoop(pty, lines);
    const double plain = (plainBefore + plainAfter) / 2;

    std::printf("lines: %zu of %zu bytes (%zu MB) per run\n", lines, kLineLength, megabytes);
    std::printf("plain read loop:          %8.1f MB/s (%.1f before, %.1f after)\n", plain, plainBefore,
                plainAfter);
    std::printf("reader + interpreter:     %8.1f MB/s (%.0f lines/s)\n", link.megabytesPerSecond,
                link.megabytesPerSecond * 1e6 / kLineLength);
    std::printf("ratio link / plain:       %8.3f\n", link.megabytesPerSecond / plain);
    std::printf("lines handled: %zu, backlog cuts: %zu, overflows: %zu\n", link.lines, link.backlogCuts,
                link.overflows);

    wxTheApp->OnExit();
    wxEntryCleanup();
    return link.lines == lines && link.overflows == 0 ? 0 : 1;
}
