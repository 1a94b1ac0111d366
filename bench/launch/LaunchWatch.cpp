// Measures, from outside, how long a GUI program takes from launch until its
// main window is mapped on the X display, and how much memory it holds once
// idle. Two programs are measured in alternation in the same run, so that the
// machine's load affects both alike.
//
//     launch-watch RUNS "Title A" /path/to/a "Title B" /path/to/b
//
// The window is recognised by its exact title (_NET_WM_NAME) in a MapNotify
// on the root window. Resident memory is VmRSS from /proc/PID/status, read
// 2 s after the window appeared.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser
{
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct Sample
{
    double launchMs = -1;
    long rssKiB = -1;
};

std::string WindowTitle(Display* display, Window window)
{
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count;
    unsigned long remaining;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count,
                           &remaining, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) {
        XFree(data);
    }
    return title;
}

long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

Sample Measure(Display* display, const std::string& title, const std::string& program)
{
    Sample sample;
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True); // drop what happened before this launch

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    const auto giveUp = start + std::chrono::seconds(30);
    while (sample.launchMs < 0 && Clock::now() < giveUp) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && WindowTitle(display, event.xmap.window) == title) {
                sample.launchMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                break;
            }
        }
        if (sample.launchMs < 0) {
            pollfd fd = {ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 5);
        }
    }
    XSelectInput(display, root, NoEventMask);

    if (sample.launchMs >= 0) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        sample.rssKiB = ResidentKiB(pid);
    }
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return sample;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s RUNS TITLE_A PROGRAM_A TITLE_B PROGRAM_B\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const std::string titles[2] = {argv[2], argv[4]};
    const std::string programs[2] = {argv[3], argv[5]};
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 1;
    }

    std::vector<double> launch[2];
    std::vector<double> rss[2];
    // One launch of each first, not counted: it fills the page cache.
    for (int i = 0; i < 2; ++i) {
        Measure(display.get(), titles[i], programs[i]);
    }
    for (int run = 0; run < runs; ++run) {
        for (int i = 0; i < 2; ++i) {
            const Sample sample = Measure(display.get(), titles[i], programs[i]);
            if (sample.launchMs < 0 || sample.rssKiB < 0) {
                std::fprintf(stderr, "%s: no window titled \"%s\" within 30 s\n", programs[i].c_str(),
                             titles[i].c_str());
                return 1;
            }
            launch[i].push_back(sample.launchMs);
            rss[i].push_back(static_cast<double>(sample.rssKiB));
        }
    }

    std::printf("%-24s %12s %12s %12s\n", "program", "launch ms", "launch min", "VmRSS KiB");
    for (int i = 0; i < 2; ++i) {
        std::printf("%-24s %12.1f %12.1f %12.0f\n", titles[i].c_str(), Median(launch[i]),
                    *std::min_element(launch[i].begin(), launch[i].end()), Median(rss[i]));
    }
    std::printf("ratio A/B (median): launch %.3f, VmRSS %.3f  (%d runs each)\n",
                Median(launch[0]) / Median(launch[1]), Median(rss[0]) / Median(rss[1]), runs);
    return 0;
}
