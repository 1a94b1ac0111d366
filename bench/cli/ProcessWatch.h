// A program run to its end while its own figures are read from /proc: wall
// time, CPU time (its own, not its children's), peak resident memory and open
// descriptors. For the command line's soak and benchmarks.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace clibench {

struct ProcessRun
{
    /// Its exit code; -1 when it was not started or was ended by a signal.
    int exitCode = -1;
    std::string out;
    std::string err;
    double wallMs = 0;
    /// User and system time of the process itself, at its end.
    double cpuMs = 0;
    /// Peak resident set (VmHWM), as last read while it ran.
    long peakRssKiB = 0;
    /// The most open descriptors seen at once, and how many at the last look.
    int maxFds = 0;
    int lastFds = 0;
    int samples = 0;
};

/// Runs `args` (args[0] a path) with standard input from /dev/null, its
/// output collected and no other descriptor of this process, looking at it every `sampleMs` until it ends;
/// `onSample` (if any) is called at each look as well.
ProcessRun RunWatched(const std::vector<std::string>& args, int sampleMs,
                      const std::function<void()>& onSample = {});

/// This process's resident set now and its open descriptors; `ptys` (if
/// given) receives how many of them are pseudo-terminal masters.
long OwnRssKiB();
int OwnFds(int* ptys = nullptr);

/// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
std::string LoadAverage();

double Median(std::vector<double> values);

} // namespace clibench
