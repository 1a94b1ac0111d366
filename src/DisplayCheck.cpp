/*
 * Finds out before the toolkit starts whether a display would answer, by opening a connection to
 * it and closing it again. CheckDisplay prints the reason that DisplayProblem returns, and an
 * empty reason means the program can go on. DisplayProblem gathers its input from the environment
 * and the command line, then probes Wayland before X11 and stops at the first that answers.
 */
#include "DisplayCheck.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// GTK takes "--display NAME" and "--display=NAME" before the toolkit sees the
// rest of the command line.
std::string DisplayOption(int argc, char** argv)
{
    // A bare option as the last argument has no value and is passed over. "--display=" yields an
    // empty name, which the caller treats like no option at all.
    const std::string_view option = "--display";
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string_view argument = argv[i];
        if (argument == option && i + 1 < argc && argv[i + 1]) {
            return argv[i + 1];
        }
        if (argument.size() > option.size() && argument.substr(0, option.size()) == option &&
            argument[option.size()] == '=') {
            return std::string(argument.substr(option.size() + 1));
        }
    }
    return {};
}

bool BackendAllowed(const std::string& backends, const char* name)
{
    // An unset or empty list allows every backend, and so does a "*" anywhere in it. With
    // "wayland,x11" both names are found.
    return backends.empty() || backends.find(name) != std::string::npos ||
           backends.find('*') != std::string::npos;
}

bool WaylandAnswers(const std::string& display)
{
    // A relative name lives in the runtime directory, and no name means
    // "wayland-0", as libwayland resolves them.
    std::string path = display;
    if (path.empty() || path[0] != '/') {
        const std::string runtime = Environment("XDG_RUNTIME_DIR");
        if (runtime.empty()) {
            return false;
        }
        path = runtime + "/" + (display.empty() ? "wayland-0" : display);
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL, which the copy below includes.
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) {
        return false;
    }
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

bool X11Answers(const std::string& display)
{
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection) {
        return false;
    }
    XCloseDisplay(connection);
    return true;
}

} // namespace

std::string DisplayProblem(int argc, char** argv)
{
    const std::string backends = Environment("GDK_BACKEND");
    const bool x11 = BackendAllowed(backends, "x11");
    const bool wayland = BackendAllowed(backends, "wayland");
    // With GDK_BACKEND set to "broadway", say, neither probe applies, so no problem is reported.
    if (!x11 && !wayland) {
        return {};
    }

    const std::string waylandDisplay = Environment("WAYLAND_DISPLAY");
    std::string xDisplay = DisplayOption(argc, argv);
    if (xDisplay.empty()) {
        xDisplay = Environment("DISPLAY");
    }
    const bool tryX11 = x11 && !xDisplay.empty();

    // GTK tries Wayland first, under its default name when none is set.
    if (wayland && WaylandAnswers(waylandDisplay)) {
        return {};
    }
    if (tryX11 && X11Answers(xDisplay)) {
        return {};
    }
    // The reason names a display that was tried before a variable that is missing. With both
    // backends allowed and nothing set, it is "DISPLAY is not set".
    if (tryX11) {
        return "the X display \"" + xDisplay + "\" does not answer";
    }
    if (wayland && !waylandDisplay.empty()) {
        return "the Wayland display \"" + waylandDisplay + "\" does not answer";
    }
    return x11 ? "DISPLAY is not set" : "WAYLAND_DISPLAY is not set";
}

bool CheckDisplay(int argc, char** argv)
{
    const std::string problem = DisplayProblem(argc, argv);
    if (problem.empty()) {
        return true;
    }
    std::fprintf(stderr, "vellamox-utility: cannot open a display (%s). Run it in a desktop session.\n",
                 problem.c_str());
    return false;
}
