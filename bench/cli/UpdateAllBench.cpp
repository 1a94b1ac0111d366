// Wall time of `vellamox update --all` over 1, 2 and 4 simulated Vellamox in
// one run, side by side, with the same OS file and the device's real timings
// (the simulator's default DeviceTimings) and the product's real deadlines;
// and the CPU time, peak memory and descriptors of the parent `vellamox`
// process itself (not its children) while it runs. For each device, how long
// its copy of the OS file took (from the file's creation on its disk to its
// close) and how long the device itself was busy. A plain `vellamox update`
// of one device is measured beside them. Needs root (loop mounts) and
// umockdev's preload:
//
//     umockdev-wrapper build/bench/vlk_cli_update_all_bench [--counts 1,2,4]
//         [--rounds N] [--size MB] [--cli PATH]
//
// The results and the command are in docs/benchmarks.md.
#include "OsFile.h"
#include "ProcessWatch.h"
#include "Testbed.h"
#include "VirtualVellamox.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Round
{
    int devices = 0;
    bool plain = false; ///< `update --device`, one device, no --all
    clibench::ProcessRun run;
    bool allSucceeded = false;
    std::string problem;
    std::vector<double> copyMs;
    std::vector<double> busyMs;
    std::string load;
};

/// The updates of `count` new devices on a testbed of their own.
Round Measure(int count, bool plain, const std::string& cli, const std::string& osPath, unsigned storageMiB)
{
    Round round;
    round.devices = count;
    round.plain = plain;
    vlktestbed::Testbed bed;
    std::vector<std::unique_ptr<vsim::VirtualVellamox>> devices;
    for (int i = 1; i <= count; ++i) {
        vsim::DeviceOptions options;
        options.port = "1-" + std::to_string(i);
        options.serialNumber = "VLX000000" + std::to_string(i);
        options.storageMiB = storageMiB;
        devices.push_back(std::make_unique<vsim::VirtualVellamox>(bed, options));
        std::string error;
        if (!devices.back()->Start(&error)) {
            round.problem = "device " + options.port + " did not start: " + error;
            return round;
        }
    }
    round.load = clibench::LoadAverage();
    const std::vector<std::string> args =
        plain ? std::vector<std::string>{cli, "update", "--device", "1-1", osPath, "--json"}
              : std::vector<std::string>{cli, "update", "--all", osPath, "--json"};
    round.run = clibench::RunWatched(args, 50);

    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    reader->parse(round.run.out.data(), round.run.out.data() + round.run.out.size(), &value, &errors);
    round.allSucceeded = round.run.exitCode == 0 && value["code"].asString() == "success";
    if (!round.allSucceeded) {
        round.problem = "exit " + std::to_string(round.run.exitCode) + ": " + round.run.err;
    }
    for (const auto& device : devices) {
        for (const vsim::FileTransfer& transfer : device->Transfers()) {
            if (transfer.name.find(".vxos") != std::string::npos) {
                round.copyMs.push_back(transfer.closedMs - transfer.createdMs);
            }
        }
        round.busyMs.push_back(device->BusyMs());
        if (device->SdkVersion() != "2.0.0" && round.problem.empty()) {
            round.problem = device->Port() + " reports " + device->SdkVersion();
        }
    }
    return round;
}

std::string Joined(const std::vector<double>& values, double scale, const char* format)
{
    std::string text;
    for (double value : values) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, format, value / scale);
        text += (text.empty() ? "" : " ") + std::string(buffer);
    }
    return text;
}

int Usage(const char* text)
{
    std::fprintf(
        stderr,
        "vlk_cli_update_all_bench: %s\nusage: vlk_cli_update_all_bench [--counts 1,2,4] [--rounds N] "
        "[--size MB] [--cli PATH]\n",
        text);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts = {1, 2, 4};
    int rounds = 2;
    int sizeMiB = 50;
    std::string cli = VLK_CLI_PATH;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--counts" && i + 1 < argc) {
            counts.clear();
            std::istringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) {
                counts.push_back(std::atoi(item.c_str()));
            }
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--size" && i + 1 < argc) {
            sizeMiB = std::atoi(argv[++i]);
        } else if (arg == "--cli" && i + 1 < argc) {
            cli = argv[++i];
        } else {
            return Usage(("unknown argument " + arg).c_str());
        }
    }
    if (rounds < 1 || sizeMiB < 1 || counts.empty() ||
        std::any_of(counts.begin(), counts.end(), [](int n) { return n < 1 || n > 9; })) {
        return Usage("--rounds and --size take a positive number, --counts numbers from 1 to 9");
    }
    if (!vlktestbed::Testbed::InMockEnvironment()) {
        return Usage("run under umockdev-wrapper");
    }
    if (geteuid() != 0) {
        return Usage("needs root: the simulated devices loop-mount their storage");
    }
    // The fake partitions may be named like real disks: the system's disk
    // service is never asked about them.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vlk-cli-update-all-bench", 1);

    char folder[] = "/tmp/vlk-cli-update-all.XXXXXX";
    if (!mkdtemp(folder)) {
        return Usage("cannot make a temporary folder");
    }
    // Device locks of its own: a test elsewhere with a device on a port of
    // the same name is another bus.
    setenv("VELLAMOX_LOCK_DIR", folder, 1);
    const std::string osPath = std::string(folder) + "/os.vxos";
    std::string error;
    if (!vsim::MakeOsFile(osPath, "2.0.0", static_cast<size_t>(sizeMiB) << 20, &error)) {
        std::fprintf(stderr, "vlk_cli_update_all_bench: %s\n", error.c_str());
        return 1;
    }
    const unsigned storageMiB = static_cast<unsigned>(std::max(128, sizeMiB * 2 + 64));

    std::printf("# vellamox update --all over %zu device counts, %d rounds, OS file %d MiB, %s\n",
                counts.size(), rounds, sizeMiB, cli.c_str());
    std::printf("%-14s %5s %8s %8s %6s %9s %6s %-14s %s\n", "devices", "round", "wall s", "cpu ms", "cpu %",
                "peak KiB", "fds", "load", "copy s (each device)");
    std::map<std::string, std::vector<double>> walls;
    std::map<std::string, std::vector<double>> copies;
    std::vector<std::string> order;
    bool failed = false;
    for (int round = 1; round <= rounds; ++round) {
        // The plain update first, then each count: the same order every round.
        std::vector<std::pair<int, bool>> runs = {{1, true}};
        for (int count : counts) {
            runs.push_back({count, false});
        }
        for (const auto& [count, plain] : runs) {
            const Round result = Measure(count, plain, cli, osPath, storageMiB);
            const std::string name = plain ? "1 (update)" : std::to_string(count) + " (--all)";
            if (std::find(order.begin(), order.end(), name) == order.end()) {
                order.push_back(name);
            }
            walls[name].push_back(result.run.wallMs);
            copies[name].insert(copies[name].end(), result.copyMs.begin(), result.copyMs.end());
            std::printf("%-14s %5d %8.2f %8.0f %6.2f %9ld %6d %-14s %s%s\n", name.c_str(), round,
                        result.run.wallMs / 1000, result.run.cpuMs,
                        result.run.wallMs > 0 ? 100 * result.run.cpuMs / result.run.wallMs : 0,
                        result.run.peakRssKiB, result.run.maxFds, result.load.c_str(),
                        Joined(result.copyMs, 1000, "%.2f").c_str(),
                        result.problem.empty() ? "" : ("  FAILED: " + result.problem).c_str());
            std::fflush(stdout);
            failed = failed || !result.problem.empty();
        }
    }
    const double one = clibench::Median(walls["1 (--all)"]);
    std::printf("# medians:\n");
    for (const std::string& name : order) {
        const double wall = clibench::Median(walls[name]);
        std::printf("#   %-14s wall %.2f s", name.c_str(), wall / 1000);
        if (one > 0) {
            std::printf(" = %.3f x 1 (--all)", wall / one);
        }
        std::printf(", copy %.2f s\n", clibench::Median(copies[name]) / 1000);
    }
    std::printf("# load average at the end: %s\n", clibench::LoadAverage().c_str());
    std::remove(osPath.c_str());
    const std::string locks = std::string(folder) + "/vellamox";
    for (int i = 1; i <= 9; ++i) {
        std::remove((locks + "/port-1-" + std::to_string(i) + ".lock").c_str());
    }
    rmdir(locks.c_str());
    rmdir(folder);
    return failed ? 1 : 0;
}
