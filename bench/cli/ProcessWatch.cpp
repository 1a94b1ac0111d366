/*
 * Starts a program with its output on two pipes and reads its figures from /proc while it runs,
 * alongside small helpers for this process's own figures, the load average and medians. RunWatched
 * is driven by poll: each wake-up drains what has arrived, then takes a sample, and the loop lasts
 * until both pipes reach end of file. The exit is then awaited without reaping, since the final
 * CPU time can only be read while the process entry still exists, and reaping for the exit code
 * comes last.
 */
#include "ProcessWatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace clibench {

namespace {

using Clock = std::chrono::steady_clock;

// Counts the names that do not start with a dot; -1 when the folder cannot be opened, which Sample
// treats like an empty one.
int CountFds(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

/// A "Name:   123 kB" line of /proc/PID/status, in KiB; -1 when missing.
long StatusKiB(const std::string& statusPath, const std::string& name)
{
    std::ifstream status(statusPath);
    std::string line;
    while (std::getline(status, line)) {
        // The colon is part of the prefix, so a longer field name cannot match. For "VmHWM:   5120
        // kB", strtol skips the blanks and stops at the unit, giving 5120.
        if (line.rfind(name + ":", 0) == 0) {
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

/// utime + stime of /proc/PID/stat in milliseconds; -1 when unreadable.
double CpuMs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last one.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // After the name: state (field 3) ... utime is field 14, stime 15.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) {
            ticks += std::strtod(field.c_str(), nullptr);
        }
    }
    // With 100 ticks a second, 12 user and 3 system ticks make 150 ms.
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void Sample(pid_t pid, ProcessRun& run)
{
    const std::string base = "/proc/" + std::to_string(pid);
    const long hwm = StatusKiB(base + "/status", "VmHWM");
    // A failed read gives -1 and leaves the earlier peak standing.
    if (hwm > 0) {
        run.peakRssKiB = std::max(run.peakRssKiB, hwm);
    }
    // An ended process (not reaped yet) shows none.
    const int fds = CountFds(base + "/fd");
    if (fds > 0) {
        run.lastFds = fds;
        run.maxFds = std::max(run.maxFds, fds);
    }
    ++run.samples;
}

} // namespace

ProcessRun RunWatched(const std::vector<std::string>& args, int sampleMs,
                      const std::function<void()>& onSample)
{
    ProcessRun run;
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // File actions run in the order added: the pipe ends must be duplicated before the originals
    // are closed. The duplicates do not inherit close-on-exec, so they survive into the program.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // Only its own descriptors are counted: none of this process's (the
    // simulator's pseudo-terminals, the testbed's) is handed down.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // posix_spawn wants mutable strings; argv points into this copy, which must stay unchanged
    // until the call returns.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& arg : copy) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, its pipe would never report end of file and the loop
    // below would not finish.
    close(out[1]);
    close(err[1]);
    int ends[2] = {out[0], err[0]};
    std::string* texts[2] = {&run.out, &run.err};
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        return run;
    }
    while (ends[0] >= 0 || ends[1] >= 0) {
        // poll skips a negative descriptor, so a finished stream stays in its slot as -1. With
        // revents starting at 0, an interrupted poll leads to no read.
        pollfd waits[2] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}};
        if (poll(waits, 2, sampleMs) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (ends[i] >= 0 && (waits[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                // One read takes at most 4096 bytes; the rest makes the next poll return at once,
                // so heavy output brings samples closer together than sampleMs.
                const ssize_t got = read(ends[i], buffer, sizeof buffer);
                if (got > 0) {
                    texts[i]->append(buffer, static_cast<size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    close(ends[i]);
                    ends[i] = -1;
                }
            }
        }
        Sample(pid, run);
        if (onSample) {
            onSample();
        }
    }
    // Ended, but not reaped yet: its CPU time is still there to read.
    siginfo_t info = {};
    // WNOWAIT leaves the ended process waitable, for the waitpid below.
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    run.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.cpuMs = CpuMs(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

long OwnRssKiB()
{
    return StatusKiB("/proc/self/status", "VmRSS");
}

int OwnFds(int* ptys)
{
    int count = 0;
    int masters = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return -1;
    }
    while (const dirent* entry = readdir(dir)) {
        // The descriptor opendir itself uses is in the listing and is left out of the count.
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(dir)) {
            continue;
        }
        ++count;
        char target[256];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminator, so one byte is kept free for it.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            masters +=
                std::strcmp(target, "/dev/ptmx") == 0 || std::strncmp(target, "/dev/pts/ptmx", 13) == 0;
        }
    }
    closedir(dir);
    if (ptys) {
        *ptys = masters;
    }
    return count;
}

std::string LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    // Sorts the by-value copy; the caller's order is untouched. For 4, 1, 3, 2 the middle pair is
    // 2 and 3, giving 2.5.
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace clibench
