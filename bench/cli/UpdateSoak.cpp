// The command line's soak: one simulated Vellamox (the simulator's fast
// timings) updated again and again through `vellamox update`, each run a new
// version. Every run must succeed and leave nothing behind (no file on the
// device's disk, no mount, nothing in the temporary and runtime folders it is
// given); each `vellamox` process's peak memory and open descriptors, and the
// simulator's (this process), must not grow from run to run. Prints one line per run and
// a verdict; exits 1 when a run failed, something was left behind, or the
// descriptors or memory grew (77 when not run as root). Needs root (loop
// mounts) and umockdev's preload:
//
//     umockdev-wrapper build/bench/vlk_cli_soak [--runs 50] [--size MB] [--cli PATH]
//
// The results and the command are in docs/reliability.md.
#include "OsFile.h"
#include "ProcessWatch.h"
#include "Testbed.h"
#include "VirtualVellamox.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.insert(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

/// The mount points among `points` that are still mounted.
std::string StillMounted(const std::set<std::string>& points)
{
    std::ifstream mounts("/proc/self/mountinfo");
    std::string still;
    for (std::string line; std::getline(mounts, line);) {
        // "id parent major:minor root mountpoint ..."
        std::istringstream fields(line);
        std::string skip;
        std::string point;
        fields >> skip >> skip >> skip >> skip >> point;
        if (points.count(point)) {
            still += " " + point;
        }
    }
    return still;
}

std::string Listed(const std::string& folder, const std::set<std::string>& names)
{
    std::string list;
    for (const std::string& name : names) {
        list += " " + folder + "/" + name;
        // One level down is enough to name what is there.
        for (const std::string& inner : Entries(folder + "/" + name)) {
            list += " " + folder + "/" + name + "/" + inner;
        }
    }
    return list;
}

int Usage(const char* text)
{
    std::fprintf(stderr, "vlk_cli_soak: %s\nusage: vlk_cli_soak [--runs N] [--size MB] [--cli PATH]\n", text);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 50;
    int sizeMiB = 1;
    std::string cli = VLK_CLI_PATH;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--size" && i + 1 < argc) {
            sizeMiB = std::atoi(argv[++i]);
        } else if (arg == "--cli" && i + 1 < argc) {
            cli = argv[++i];
        } else {
            return Usage(("unknown argument " + arg).c_str());
        }
    }
    if (runs < 1 || sizeMiB < 1) {
        return Usage("--runs and --size take a positive number");
    }
    if (!vlktestbed::Testbed::InMockEnvironment()) {
        return Usage("run under umockdev-wrapper");
    }
    if (geteuid() != 0) {
        std::fprintf(stderr,
                     "vlk_cli_soak: skipped: needs root, the simulated device loop-mounts its storage\n");
        return 77; // skipped, for CTest
    }

    char folder[] = "/tmp/vlk-cli-soak.XXXXXX";
    if (!mkdtemp(folder)) {
        return Usage("cannot make a temporary folder");
    }
    const std::string files = folder;
    vlktestbed::Testbed bed;
    vsim::DeviceOptions options;
    options.timings = vsim::DeviceTimings::Fast();
    options.storageMiB = static_cast<unsigned>(std::max(32, sizeMiB * 3 + 16));
    options.sdkVersion = "2.0.0";
    auto device = std::make_unique<vsim::VirtualVellamox>(bed, options);
    std::string error;
    if (!device->Start(&error)) {
        std::fprintf(stderr, "vlk_cli_soak: the simulated device did not start: %s\n", error.c_str());
        return 1;
    }
    // Folders of its own for what the program might leave behind (the shared
    // /tmp sees other programs' files come and go).
    const std::string tmp = files + "/tmp";
    const std::string runtime = files + "/run";
    if (mkdir(tmp.c_str(), 0700) != 0 || mkdir(runtime.c_str(), 0700) != 0) {
        return Usage("cannot make the temporary folders");
    }
    // The fake partition may be named like a real disk: the system's disk
    // service is never asked about it.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vlk-cli-soak", 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("VELLAMOX_LOCK_DIR", runtime.c_str(), 1);

    std::printf("# %d updates of one simulated Vellamox (fast timings) through %s, OS file %d MiB\n", runs,
                cli.c_str(), sizeMiB);
    std::printf("# load average at the start: %s\n", clibench::LoadAverage().c_str());
    std::printf("%4s %-8s %8s %9s %7s %9s %9s %5s %s\n", "run", "version", "wall s", "peak KiB", "max fd",
                "sim KiB", "sim fd/pty", "files", "result");
    int failures = 0;
    std::vector<double> childRss;
    std::vector<double> childFds;
    std::vector<double> simRss;
    std::vector<double> simFds;
    std::vector<double> simPtys;
    size_t mountsSeen = 0;
    std::string keptAfterFirst;
    for (int run = 1; run <= runs; ++run) {
        const std::string version = "2.0." + std::to_string(run);
        const std::string osPath = files + "/os-" + version + ".vxos";
        if (!vsim::MakeOsFile(osPath, version, static_cast<size_t>(sizeMiB) << 20, &error)) {
            std::fprintf(stderr, "vlk_cli_soak: %s\n", error.c_str());
            return 1;
        }
        // Where the device's disk was mounted during the run: it must be gone after.
        std::set<std::string> mountPoints;
        const clibench::ProcessRun result = clibench::RunWatched({cli, "update", osPath, "--json"}, 20, [&] {
            const std::string point = device->MountPoint();
            if (!point.empty()) {
                mountPoints.insert(point);
            }
        });
        std::remove(osPath.c_str());

        Json::Value value;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string parseErrors;
        reader->parse(result.out.data(), result.out.data() + result.out.size(), &value, &parseErrors);
        const std::vector<std::string> storage = device->StorageFiles();
        std::string outcome = "ok";
        if (result.exitCode != 0 || value["code"].asString() != "success") {
            outcome = "exit " + std::to_string(result.exitCode) + " " + value["code"].asString() + ": " +
                      value["message"].asString() + " " + result.err;
        } else if (device->SdkVersion() != version || value["deviceVersion"].asString() != version) {
            outcome = "device reports " + device->SdkVersion();
        } else if (!storage.empty()) {
            outcome = "left on the device's disk: " + storage.front();
        } else if (device->Mode() != vsim::DeviceMode::Serial) {
            outcome = "device not back in serial mode";
        } else if (!StillMounted(mountPoints).empty()) {
            outcome = "still mounted:" + StillMounted(mountPoints);
        }
        // Each claim of the device goes with the update that made it.
        const std::string kept = Listed(runtime, Entries(runtime));
        if (run == 1) {
            keptAfterFirst = kept;
        }
        const std::string added = Listed(tmp, Entries(tmp)) + kept;
        if (!added.empty() && outcome == "ok") {
            outcome = "left behind:" + added;
        }
        if (outcome != "ok") {
            ++failures;
        }
        const long ownRss = clibench::OwnRssKiB();
        int ownPtys = 0;
        const int ownFds = clibench::OwnFds(&ownPtys);
        childRss.push_back(static_cast<double>(result.peakRssKiB));
        childFds.push_back(result.maxFds);
        simRss.push_back(static_cast<double>(ownRss));
        simFds.push_back(ownFds);
        simPtys.push_back(ownPtys);
        mountsSeen += mountPoints.size();
        const std::string simFdText = std::to_string(ownFds) + "/" + std::to_string(ownPtys);
        std::printf("%4d %-8s %8.2f %9ld %7d %9ld %10s %5zu %s\n", run, version.c_str(), result.wallMs / 1000,
                    result.peakRssKiB, result.maxFds, ownRss, simFdText.c_str(), storage.size(),
                    outcome.c_str());
        std::fflush(stdout);
        device->ClearCommands();
    }

    // Growth: the first tenth of the runs against the last tenth.
    const size_t tenth = std::max<size_t>(1, static_cast<size_t>(runs) / 10);
    auto first = [tenth](const std::vector<double>& v) {
        return clibench::Median(std::vector<double>(v.begin(), v.begin() + static_cast<long>(tenth)));
    };
    auto last = [tenth](const std::vector<double>& v) {
        return clibench::Median(std::vector<double>(v.end() - static_cast<long>(tenth), v.end()));
    };
    const auto [rssMin, rssMax] = std::minmax_element(childRss.begin(), childRss.end());
    std::printf(
        "# vellamox peak RSS KiB: median of the first %zu runs %.0f, of the last %zu %.0f (min %.0f, max "
        "%.0f)\n",
        tenth, first(childRss), tenth, last(childRss), *rssMin, *rssMax);
    std::printf("# vellamox most open descriptors: first %.0f, last %.0f (max %.0f)\n", first(childFds),
                last(childFds), *std::max_element(childFds.begin(), childFds.end()));
    std::printf(
        "# simulator (this process) RSS KiB after run 1: %.0f, after run %d: %.0f; descriptors %.0f and "
        "%.0f, of which pseudo-terminal masters %.0f and %.0f (the testbed keeps one for each serial "
        "plug-in under a tty name used before, until it ends)\n",
        simRss.front(), runs, simRss.back(), simFds.front(), simFds.back(), simPtys.front(), simPtys.back());
    std::printf("# the device's disk was seen mounted at %zu mount points, none left mounted after its run\n",
                mountsSeen);
    std::printf("# kept in the device lock folder from the first run on, and no more:%s\n",
                keptAfterFirst.empty() ? " nothing" : keptAfterFirst.c_str());
    std::vector<double> simOther;
    for (size_t i = 0; i < simFds.size(); ++i) {
        simOther.push_back(simFds[i] - simPtys[i]);
    }
    // A look every 20 ms catches a short-lived descriptor (the OS file during
    // the copy, a socket of the eject) in one run and misses it in the next:
    // two either way is that, a leak per poll or per step is more.
    const bool descriptorsGrew = last(childFds) > first(childFds) + 2 || last(simOther) > first(simOther) + 2;
    // Allocator noise is a few pages; a leak per poll or per run is more.
    const bool memoryGrew = last(childRss) > first(childRss) * 1.05 + 512;
    std::printf("# %d of %d runs failed; descriptors %s; vellamox memory %s\n", failures, runs,
                descriptorsGrew ? "GREW" : "flat", memoryGrew ? "GREW" : "flat");
    device.reset();
    rmdir(tmp.c_str());
    for (const std::string& name : Entries(runtime)) {
        for (const std::string& inner : Entries(runtime + "/" + name)) {
            std::remove((runtime + "/" + name + "/" + inner).c_str());
        }
        rmdir((runtime + "/" + name).c_str());
    }
    rmdir(runtime.c_str());
    rmdir(files.c_str());
    return failures == 0 && !descriptorsGrew && !memoryGrew ? 0 : 1;
}
