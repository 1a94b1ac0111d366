// Started without a display, the Utility says so in one line on standard
// error and exits with 1, instead of failing inside the toolkit.
#include "DisplayCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Holds what one run left behind. A status of -1 means the process did not exit by itself, for
// instance because it was killed.
struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
};

/// Runs the installed-to-be executable with `environment` only.
Outcome RunUtility(const std::vector<std::string>& environment,
                   const std::vector<std::string>& arguments = {})
{
    int out[2];
    int err[2];
    // Close-on-exec drops the child's original pipe descriptors at execve. The copies made by dup2
    // don't inherit the flag, so standard output and standard error stay connected.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> argvText = {VLK_UTILITY_PATH};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvText) {
        argv.push_back(a.data());
    }
    // The pointers lead into the strings of argvText, which must therefore stay unchanged until
    // the child has started. execve finds the end of the list by the null pointer.
    argv.push_back(nullptr);
    std::vector<std::string> envText = environment;
    std::vector<char*> envp;
    for (auto& e : envText) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    // The argument and environment lists are built before the fork, so the child only has to
    // redirect its output and call execve.
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve fails. The 127 then shows up as the exit status and fails the
        // check for 1, and _exit keeps the child from running the test process's exit handlers.
        _exit(127);
    }
    // As long as the parent holds a write end itself, read never reports the end of the stream and
    // the loop below would run into its time limit.
    close(out[1]);
    close(err[1]);
    Outcome outcome;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    // A window that did open would never end by itself: give up after 20 s.
    for (int waited = 0; open > 0 && waited < 20000;) {
        // Only silent polls count towards the limit: 200 of them at 100 ms each make the 20 s.
        if (poll(fds, 2, 100) == 0) {
            waited += 100;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed write end may be reported as POLLHUP without POLLIN, so both lead to the
            // read that notices the end.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                char buffer[1024];
                const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
                if (got > 0) {
                    (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(got));
                } else {
                    close(fds[i].fd);
                    // poll ignores negative descriptors, so a finished stream no longer wakes the
                    // loop while the other is still being read.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    // A stream still open here means the time ran out. Without the kill, waitpid could block for
    // as long as the window stays open.
    if (open > 0) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    return outcome;
}

// Leaves out the display variables of the test session, so that a run sees only those its case
// adds.
std::vector<std::string> BaseEnvironment()
{
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "NO_AT_BRIDGE=1"};
    if (const char* home = std::getenv("HOME")) {
        environment.push_back(std::string("HOME=") + home);
    }
    return environment;
}

TEST(DisplayCheck, WithoutDisplayOneLineOnStandardErrorAndExitStatusOne)
{
    const struct
    {
        std::vector<std::string> extra;
        std::vector<std::string> arguments;
        // Null means that only the start of the message is compared.
        const char* expected;
    } cases[] = {
        {{},
         {},
         "vellamox-utility: cannot open a display (DISPLAY is not set). Run it in a desktop session.\n"},
        {{"DISPLAY=:4711"},
         {},
         "vellamox-utility: cannot open a display (the X display \":4711\" does not answer). Run it in a "
         "desktop session.\n"},
        {{}, {"--display=:4712"}, nullptr},
        {{"WAYLAND_DISPLAY=wayland-vlk-none", "XDG_RUNTIME_DIR=/nonexistent"},
         {},
         "vellamox-utility: cannot open a display (the Wayland display \"wayland-vlk-none\" does not "
         "answer). "
         "Run it in a desktop session.\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> environment = BaseEnvironment();
        environment.insert(environment.end(), c.extra.begin(), c.extra.end());
        const Outcome outcome = RunUtility(environment, c.arguments);
        SCOPED_TRACE(c.extra.empty() ? (c.arguments.empty() ? "no display" : c.arguments.front())
                                     : c.extra.front());
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        if (c.expected) {
            EXPECT_EQ(outcome.err, c.expected);
        } else {
            EXPECT_EQ(outcome.err.find("vellamox-utility: cannot open a display (the X display \":4712\""),
                      0u)
                << outcome.err;
        }
        // Also covers the case compared by its start only: nothing may follow the message on
        // further lines, such as a toolkit warning.
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }
}

/// Sets and restores environment variables for the in-process checks.
class ScopedEnvironment
{
public:
    ScopedEnvironment()
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The flag tells an unset variable from an empty one. The value is copied before
            // unsetenv can invalidate the pointer.
            m_saved.emplace_back(value ? value : "", value != nullptr);
            unsetenv(name);
        }
    }
    // Runs on early returns too, so a failed ASSERT or a skip still restores the variables. Entry
    // i of m_saved belongs to kNames[i].
    ~ScopedEnvironment()
    {
        for (size_t i = 0; i < std::size(kNames); ++i) {
            if (m_saved[i].second) {
                setenv(kNames[i], m_saved[i].first.c_str(), 1);
            } else {
                unsetenv(kNames[i]);
            }
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    /// The display the test session runs on (Xvfb), if any.
    static std::string OriginalDisplay()
    {
        // Has to be called before an instance exists, because the constructor unsets DISPLAY.
        const char* value = std::getenv("DISPLAY");
        return value ? value : "";
    }

private:
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "GDK_BACKEND"};
    std::vector<std::pair<std::string, bool>> m_saved;
};

TEST(DisplayCheck, ProblemDependsOnWhatAnswers)
{
    const std::string display = ScopedEnvironment::OriginalDisplay();
    ScopedEnvironment scoped;
    char name[] = "vellamox-utility";
    char option[] = "--display";
    char* noArguments[] = {name, nullptr};

    EXPECT_EQ(DisplayProblem(1, noArguments), "DISPLAY is not set");

    // A backend GTK knows other than X11 and Wayland is GTK's to judge.
    setenv("GDK_BACKEND", "broadway", 1);
    // An empty string means that no problem was found.
    EXPECT_EQ(DisplayProblem(1, noArguments), "");
    setenv("GDK_BACKEND", "wayland", 1);
    EXPECT_EQ(DisplayProblem(1, noArguments), "WAYLAND_DISPLAY is not set");
    unsetenv("GDK_BACKEND");

    // A Wayland compositor is a listening socket in the runtime folder.
    char folder[] = "/tmp/vlk-runtime-XXXXXX";
    // mkdtemp replaces the X characters in place, so folder holds the real path afterwards and
    // must be a writable array.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string socketPath = std::string(folder) + "/wayland-vlk";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A client can connect to a listening Unix socket before anyone calls accept, so no server
    // thread is needed.
    ASSERT_EQ(listen(listener, 4), 0);
    setenv("XDG_RUNTIME_DIR", folder, 1);
    setenv("WAYLAND_DISPLAY", "wayland-vlk", 1);
    EXPECT_EQ(DisplayProblem(1, noArguments), "");
    setenv("WAYLAND_DISPLAY", socketPath.c_str(), 1); // absolute names work too
    EXPECT_EQ(DisplayProblem(1, noArguments), "");
    setenv("GDK_BACKEND", "x11", 1); // but not when GTK may not use Wayland
    EXPECT_EQ(DisplayProblem(1, noArguments), "DISPLAY is not set");
    unsetenv("GDK_BACKEND");
    close(listener);
    // Closing the listener leaves the socket's file behind, and rmdir only removes an empty
    // folder.
    unlink(socketPath.c_str());
    rmdir(folder);
    EXPECT_EQ(DisplayProblem(1, noArguments), "the Wayland display \"" + socketPath + "\" does not answer");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_RUNTIME_DIR");

    // The skip returns from the test here, after the checks above have already counted.
    if (display.empty()) {
        GTEST_SKIP() << "no X display in the test environment for the positive X11 cases";
    }
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(DisplayProblem(1, noArguments), "");
    // --display wins over DISPLAY, in both directions, as in GTK.
    std::string wrong = ":4713";
    char* wrongOption[] = {name, option, wrong.data(), nullptr};
    // DISPLAY still names the working display, so this message can only come from the option,
    // given here as two arguments.
    EXPECT_EQ(DisplayProblem(3, wrongOption), "the X display \":4713\" does not answer");
    unsetenv("DISPLAY");
    std::string right = "--display=" + display;
    char* rightOption[] = {name, right.data(), nullptr};
    // The reverse: DISPLAY is unset and the working display comes only from the option, this time
    // in its one-argument form with an equals sign.
    EXPECT_EQ(DisplayProblem(2, rightOption), "");
}

} // namespace
