// Wall time of a whole firmware update against the simulated Vellamox, split
// into the device's own delays and the tool's share, plus the copy speed of the
// OS file against a plain copy to the same disk in the same run. Before the
// updates, in the same process: the time from plugging a Vellamox in to the
// connection's DeviceStateChanged(true), and to the greeting's first command
// ("echo off") reaching the device, with and without device events.
//
// The main window runs with the product's real deadlines and real eject waits;
// only the device's delays are the simulator's (its default DeviceTimings).
// Needs root (loop mounts), a display and umockdev's preload:
//
//     . scripts/xvfb-env.sh
//     umockdev-wrapper build/bench/vlk_update_bench [--runs N] [--size MB] [--plugs N]
//         [--cli build/src/vellamox]
//
// --runs 0 measures the plug-ins alone.
//
// With --cli, the same number of updates follows through the command line
// program (a child process on the same simulated device) after the window has
// closed and released the port.
#include "FirmwareFile.h"
#include "MainFrame.h"
#include "OsFile.h"
#include "Testbed.h"
#include "VirtualVellamox.h"
#include "WxTestSupport.h"
#include "deviceconnection.h"
#include "linux/DiscoveryTestHooks.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

/// A plain copy as any file manager does it: 1 MiB reads and writes, then
/// (optionally) fsync. Returns milliseconds, or -1.
double PlainCopy(const std::string& from, const std::string& to, bool sync)
{
    const Clock::time_point start = Clock::now();
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> buffer(1 << 20);
    while (ok) {
        const ssize_t got = read(in, buffer.data(), buffer.size());
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t n = write(out, buffer.data() + done, static_cast<size_t>(got - done));
            ok = n > 0;
            done += n;
        }
    }
    if (ok && sync) {
        ok = fsync(out) == 0;
    }
    if (in >= 0) {
        close(in);
    }
    if (out >= 0) {
        ok = close(out) == 0 && ok;
    }
    return ok ? Ms(Clock::now() - start) : -1;
}

/// Busy intervals merged and clipped to [begin, end].
std::vector<std::pair<double, double>> Merged(std::vector<std::pair<double, double>> intervals, double begin,
                                              double end)
{
    std::sort(intervals.begin(), intervals.end());
    std::vector<std::pair<double, double>> merged;
    for (auto [b, e] : intervals) {
        b = std::max(b, begin);
        e = std::min(e, end);
        if (e <= b) {
            continue;
        }
        if (!merged.empty() && b <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, e);
        } else {
            merged.emplace_back(b, e);
        }
    }
    return merged;
}

/// What the host did, as the device saw it: a command line, a file on its
/// disk, or its disk unmounted.
bool IsHostEvent(const std::string& what)
{
    return what.rfind("host> ", 0) == 0 || what.rfind("file ", 0) == 0 ||
           what == "disk unmounted by the host";
}

/// The tool's share, piece by piece: every stretch of time in which the device
/// was idle, cut at each thing the host did, labelled by what ended it.
struct ToolStretch
{
    std::string after;
    std::string until;
    double ms;
};

std::vector<ToolStretch> ToolStretches(const std::vector<vsim::TimelineEvent>& timeline,
                                       const std::vector<std::pair<double, double>>& busy, double begin,
                                       double end)
{
    std::vector<ToolStretch> stretches;
    double idleFrom = begin;
    std::string lastDevice = "update starts";
    auto idleUntil = [&](double t, const std::string& label) {
        if (t > idleFrom) {
            stretches.push_back({lastDevice, label, t - idleFrom});
        }
    };
    size_t next = 0;
    for (const auto& [b, e] : busy) {
        // Host events during the idle stretch before this busy interval.
        for (; next < timeline.size() && timeline[next].ms < b; ++next) {
            const vsim::TimelineEvent& event = timeline[next];
            if (event.ms < idleFrom) {
                continue;
            }
            if (IsHostEvent(event.what)) {
                idleUntil(event.ms, event.what);
                idleFrom = event.ms;
                lastDevice = event.what;
            }
        }
        idleUntil(b, "device busy");
        idleFrom = e;
        // The device's last word in the busy interval names the next stretch.
        for (; next < timeline.size() && timeline[next].ms <= e; ++next) {
            if (!IsHostEvent(timeline[next].what)) {
                lastDevice = timeline[next].what;
            }
        }
    }
    for (; next < timeline.size() && timeline[next].ms < end; ++next) {
        if (timeline[next].ms >= idleFrom && IsHostEvent(timeline[next].what)) {
            idleUntil(timeline[next].ms, timeline[next].what);
            idleFrom = timeline[next].ms;
            lastDevice = timeline[next].what;
        }
    }
    idleUntil(end, "update returns");
    return stretches;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double Overlap(double begin, double end, const std::vector<std::pair<double, double>>& intervals)
{
    double total = 0;
    for (const auto& [b, e] : intervals) {
        total += std::max(0.0, std::min(end, e) - std::max(begin, b));
    }
    return total;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // Nearest rank: the smallest value with at least p of the values at or below it.
    size_t rank = static_cast<size_t>(p * static_cast<double>(values.size()) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, values.size());
    return values[rank - 1];
}

/// Ends the running loop when the connection reports the device connected.
class PlugWatcher : public DeviceInterface
{
public:
    Clock::time_point connectedAt;
    bool connected = false;
    wxEventLoopBase* loop = nullptr;

    void DeviceStateChanged(bool state) override
    {
        if (state && !connected) {
            connectedAt = Clock::now();
            connected = true;
            if (loop) {
                loop->ScheduleExit();
            }
        }
    }
};

/// Notes when the greeting's first command arrives at the device end of a
/// serial port, on a thread of its own (the main thread writes it).
class GreetingWatch
{
public:
    explicit GreetingWatch(int deviceEnd)
        : m_thread([this, deviceEnd] {
              std::string received;
              const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
              while (received.find("echo off\n") == std::string::npos && Clock::now() < giveUp) {
                  pollfd ready = {deviceEnd, POLLIN, 0};
                  if (poll(&ready, 1, 50) <= 0) {
                      continue;
                  }
                  char bytes[256];
                  const ssize_t got = read(deviceEnd, bytes, sizeof bytes);
                  if (got > 0) {
                      received.append(bytes, static_cast<size_t>(got));
                  }
              }
              if (received.find("echo off\n") != std::string::npos) {
                  m_arrivedAt = Clock::now();
                  m_arrived = true;
              }
          })
    {
    }
    /// Waits for the watch to end; when "echo off" arrived, or null.
    const Clock::time_point* Arrival()
    {
        m_thread.join();
        return m_arrived ? &m_arrivedAt : nullptr;
    }

private:
    Clock::time_point m_arrivedAt;
    bool m_arrived = false;
    std::thread m_thread;
};

struct PlugLatency
{
    std::vector<double> connected; ///< to DeviceStateChanged(true)
    std::vector<double> greeted;   ///< to "echo off" at the device
};

/// Unplugs as the kernel's CDC-ACM driver does: the tty is hung up (its
/// readers see end of file) before the device leaves the bus.
void Unplug(vlktestbed::Testbed& bed, const vlktestbed::Device& device)
{
    const int tty = open(device.ttyNode.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (tty < 0 || ioctl(tty, TIOCVHANGUP) != 0) {
        std::fprintf(stderr, "cannot hang up %s: %s\n", device.ttyNode.c_str(), std::strerror(errno));
    }
    if (tty >= 0) {
        close(tty);
    }
    bed.RemoveDevice(device.sysPath);
}

/// Milliseconds from each plug-in to DeviceStateChanged(true) and to the
/// greeting, `plugs` times. The connection idles in the toolkit's own event
/// loop, as in the Utility; each plug comes at a random moment of the 1 s poll
/// cycle. `afterUnplug`: one connection throughout, and each plug follows at
/// once on the unplug of the device before it (the cable pulled and put back);
/// otherwise each plug is the first that a new connection sees.
PlugLatency PlugLatencies(int plugs, bool deviceEvents, bool afterUnplug)
{
    VLK::TestHooks::SetDeviceEventsUnavailable(!deviceEvents);
    PlugLatency latencies;
    {
        vlktestbed::Testbed bed;
        PlugWatcher watcher;
        std::unique_ptr<DeviceConnection> connection;
        std::mt19937 random(deviceEvents ? 1 : 2);
        std::uniform_int_distribution<int> phase(0, DeviceConnection::kPollIntervalMs - 1);
        vlktestbed::Device device;
        // The first plug of the series after an unplug only sets the scene.
        const int total = afterUnplug ? plugs + 1 : plugs;
        for (int i = 0; i < total; ++i) {
            if (!connection) {
                connection = std::make_unique<DeviceConnection>(&watcher);
            }
            Clock::time_point pluggedAt;
            std::unique_ptr<GreetingWatch> greeting;
            wxTimer plug;
            plug.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                if (!device.sysPath.empty()) {
                    Unplug(bed, device);
                }
                pluggedAt = Clock::now();
                device = bed.AddSerialVellamox();
                greeting = std::make_unique<GreetingWatch>(device.masterFd);
            });
            plug.StartOnce(1 + phase(random));
            wxGUIEventLoop loop;
            watcher.loop = &loop;
            watcher.connected = false;
            // Ends at DeviceStateChanged(true); a 5 s guard keeps a lost plug from hanging.
            wxTimer guard;
            guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.ScheduleExit(); });
            guard.StartOnce(5000);
            loop.Run();
            watcher.loop = nullptr;
            if (!watcher.connected) {
                std::fprintf(stderr, "plug %d was not seen within 5 s\n", i + 1);
                if (greeting) {
                    greeting->Arrival();
                }
                break;
            }
            const Clock::time_point* greeted = greeting->Arrival();
            if (!greeted) {
                std::fprintf(stderr, "plug %d was not greeted within 5 s\n", i + 1);
            }
            if (!afterUnplug || i > 0) {
                latencies.connected.push_back(Ms(watcher.connectedAt - pluggedAt));
                if (greeted) {
                    latencies.greeted.push_back(Ms(*greeted - pluggedAt));
                }
            }
            if (!afterUnplug) {
                Unplug(bed, device);
                device = vlktestbed::Device();
                connection.reset();
            }
            vlktest::PumpEvents(5);
        }
    }
    VLK::TestHooks::SetDeviceEventsUnavailable(false);
    return latencies;
}

/// Runs the command line's update to the end; its exit code, or -1.
int RunCli(const std::string& cli, const std::string& osPath)
{
    std::vector<std::string> args = {cli, "update", osPath};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Usage(const char* text)
{
    std::fprintf(stderr, "vlk_update_bench: %s\n", text);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    int sizeMiB = 50;
    int plugs = 100;
    std::string cli;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(0, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--size") == 0) {
            sizeMiB = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--plugs") == 0) {
            plugs = std::max(0, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--cli") == 0) {
            cli = argv[i + 1];
        } else {
            return Usage("usage: vlk_update_bench [--runs N] [--size MB] [--plugs N] [--cli PATH]");
        }
    }
    if (geteuid() != 0) {
        return Usage("needs root (the simulated device loop-mounts its storage)");
    }
    if (!vlktestbed::Testbed::InMockEnvironment()) {
        return Usage("run under umockdev-wrapper");
    }
    // The fake partition is named like a real disk could be; keep UDisks2 out.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vlk-update-bench", 1);

    wxApp::SetInstance(new wxApp);
    // The options above are ours, not the toolkit's.
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) {
        return Usage("cannot initialise the GUI (is DISPLAY set?)");
    }
    wxTheApp->CallOnInit();
    wxLog::SetActiveTarget(new wxLogStderr(nullptr));
    wxLog::EnableLogging(false);

    if (plugs > 0) {
        std::printf(
            "Plug-in to DeviceStateChanged(true), and to \"echo off\" at the device, %d plugs each:\n",
            plugs);
        for (const bool events : {true, false}) {
            for (const bool afterUnplug : {false, true}) {
                const PlugLatency latency = PlugLatencies(plugs, events, afterUnplug);
                for (const auto& [what, ms] : {std::make_pair("connected", &latency.connected),
                                               std::make_pair("greeted", &latency.greeted)}) {
                    std::printf(
                        "  %-22s %-14s %-10s n=%zu  p50 %.1f ms  p99 %.1f ms  min %.1f ms  max %.1f ms\n",
                        events ? "with device events:" : "without (poll only):",
                        afterUnplug ? "after unplug" : "first plug", what, ms->size(), Percentile(*ms, 0.50),
                        Percentile(*ms, 0.99), Percentile(*ms, 0.0), Percentile(*ms, 1.0));
                }
            }
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    if (runs == 0) {
        wxTheApp->OnExit();
        wxEntryCleanup();
        return 0;
    }

    int status = 0;
    {
        vlktestbed::Testbed bed;
        vsim::DeviceOptions options;
        options.storageMiB = static_cast<unsigned>(std::max(256, sizeMiB * 3 + 64));
        vsim::VirtualVellamox device(bed, options);
        std::string error;
        if (!device.Start(&error)) {
            return Usage(error.c_str());
        }
        char dir[] = "/tmp/vlk-update-bench.XXXXXX";
        if (!mkdtemp(dir)) {
            return Usage("cannot create a temporary directory");
        }
        const std::string osPath = std::string(dir) + "/system-2.0.0.vxos";
        if (!vsim::MakeOsFile(osPath, "2.0.0", static_cast<size_t>(sizeMiB) << 20, &error)) {
            return Usage(error.c_str());
        }

        auto* frame = new MainFrame("Vellamox Utility");
        frame->Show();
        DeviceConnection* connection = frame->GetConnection();
        if (!vlktest::PumpUntil([&] { return connection->HasDevice(); }, 10000)) {
            return Usage("the window did not find the simulated device");
        }

        // The plain copy, to the device's own data disk as the update sees it.
        connection->RebootToDataDisk();
        if (!vlktest::PumpUntil([&] { return connection->HasDataDisk(); }, 20000)) {
            return Usage("the data disk did not show");
        }
        const std::string target = std::string(connection->DeviceDisk().utf8_str()) + "/plain-copy.bin";
        std::vector<double> plain;
        std::vector<double> plainSync;
        for (int i = 0; i < 3; ++i) {
            plain.push_back(PlainCopy(osPath, target, false));
            unlink(target.c_str());
            plainSync.push_back(PlainCopy(osPath, target, true));
            unlink(target.c_str());
        }
        // The update's copy step: copy with fsync, then the check that reads
        // the copy back past the page cache; against the copy with fsync alone.
        std::vector<double> durable;
        std::vector<double> checked;
        bool checksMatched = true;
        for (int i = 0; i < 3; ++i) {
            Clock::time_point start = Clock::now();
            if (!CopyFileDurably(osPath, target)) {
                return Usage("the durable copy failed");
            }
            durable.push_back(Ms(Clock::now() - start));
            unlink(target.c_str());
            start = Clock::now();
            const CopyCheck check = CopyAndCheck(osPath, target);
            checked.push_back(Ms(Clock::now() - start));
            checksMatched = checksMatched && check.matches;
            unlink(target.c_str());
        }
        const double plainMs = Median(plain);
        const double plainSyncMs = Median(plainSync);
        std::printf(
            "copy step (median of 3): copy with fsync %.0f ms, copy with fsync and SHA-256 check read back "
            "past the page cache %.0f ms (%+.0f %%)%s\n",
            Median(durable), Median(checked), (Median(checked) / Median(durable) - 1) * 100,
            checksMatched ? "" : " (a check did not match!)");
        connection->EjectDeviceDisk();
        if (!vlktest::PumpUntil([&] { return connection->HasDevice(); }, 20000)) {
            return Usage("the device did not come back from disk mode");
        }
        const double mib = sizeMiB;
        std::printf("OS file: %d MiB; plain copy to the device disk (median of 3): %.0f ms (%.0f MiB/s), "
                    "with fsync: %.0f ms (%.0f MiB/s)\n\n",
                    sizeMiB, plainMs, mib / plainMs * 1000, plainSyncMs, mib / plainSyncMs * 1000);

        auto report = [&](const char* via, int run, const std::string& result, double begin, double end,
                          size_t transfersBefore) {
            const auto busy = Merged(device.BusyIntervals(), begin, end);
            const double wall = end - begin;
            const double deviceMs = Overlap(begin, end, busy);
            std::printf("%s run %d: %s\n", via, run, result.c_str());
            std::printf("  wall %.1f s = device's own delays %.1f s + tool %.1f s\n", wall / 1000,
                        deviceMs / 1000, (wall - deviceMs) / 1000);
            std::printf("  the tool's share, stretch by stretch (device idle, waiting for the tool):\n");
            for (const ToolStretch& stretch : ToolStretches(device.Timeline(), busy, begin, end)) {
                if (stretch.ms >= 5) {
                    std::printf("    %7.0f ms  after \"%s\" until \"%s\"\n", stretch.ms,
                                stretch.after.c_str(), stretch.until.c_str());
                }
            }
            const auto transfers = device.Transfers();
            for (size_t i = transfersBefore; i < transfers.size(); ++i) {
                const vsim::FileTransfer& t = transfers[i];
                const double copyMs = t.closedMs - t.createdMs;
                std::printf("  copy of %s by the tool: %lld bytes in %.0f ms (%.0f MiB/s) = %.0f %% of the "
                            "plain copy's speed, %.0f %% of the plain copy with fsync\n",
                            t.name.c_str(), t.bytes, copyMs, t.bytes / 1048576.0 / copyMs * 1000,
                            plainMs / copyMs * 100, plainSyncMs / copyMs * 100);
            }
            std::printf("\n");
        };

        for (int run = 1; run <= runs; ++run) {
            const size_t transfersBefore = device.Transfers().size();
            const double begin = device.Now();
            const wxString result = frame->UpdateDeviceFirmware(osPath, wxString(), false);
            const double end = device.Now();
            report("window", run, std::string(result.utf8_str()), begin, end, transfersBefore);
            if (!result.StartsWith("Update Successful")) {
                status = 1;
            }
        }
        frame->Close(true);
        for (int i = 0; i < 50; ++i) {
            wxTheApp->ProcessIdle();
            vlktest::PumpEvents(5);
        }
        // The window is gone and its port lock with it: the command line's turn.
        for (int run = 1; !cli.empty() && run <= runs; ++run) {
            const size_t transfersBefore = device.Transfers().size();
            const double begin = device.Now();
            const int code = RunCli(cli, osPath);
            const double end = device.Now();
            report("vellamox update", run, "exit code " + std::to_string(code), begin, end, transfersBefore);
            if (code != 0) {
                status = 1;
            }
        }
        unlink(osPath.c_str());
        rmdir(dir);
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}
