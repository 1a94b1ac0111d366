// The real program as the user starts it: under the test's X display, driven
// with xdotool, its exit status and standard output watched from outside.
#include "Testbed.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/utils.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

/// Output of a shell command, or empty when it fails.
std::string Shell(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) {
            output += buffer;
        }
        if (pclose(pipe) != 0) {
            output.clear();
        }
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
        output.pop_back();
    }
    return output;
}

/// The Utility started in the background with its standard output in a file.
class UtilityProcess
{
public:
    explicit UtilityProcess(std::vector<std::string> args = {})
    {
        char pattern[] = "/tmp/vlk-utility-stdout-XXXXXX";
        const int out = mkstemp(pattern);
        m_stdoutPath = pattern;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        std::vector<char*> argv;
        std::string program = VLK_UTILITY_PATH;
        argv.push_back(program.data());
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out);
    }

    ~UtilityProcess()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        unlink(m_stdoutPath.c_str());
    }

    bool Started() const { return m_pid > 0; }

    /// The X id of the shown main window, or empty when none appears in time.
    std::string WaitForWindow(int timeoutSeconds = 20)
    {
        return Shell("timeout " + std::to_string(timeoutSeconds) +
                     " xdotool search --sync --onlyvisible --pid " + std::to_string(m_pid) +
                     " --name '^Vellamox Utility$' 2>/dev/null | head -n 1");
    }

    /// The exit status, or -1 when the process has not ended within the time.
    int WaitForExit(std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    std::string StandardOutput() const
    {
        std::string text;
        if (FILE* file = std::fopen(m_stdoutPath.c_str(), "r")) {
            char buffer[256];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
                text.append(buffer, got);
            }
            std::fclose(file);
        }
        return text;
    }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    std::string m_stdoutPath;
};

class UtilityProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!getenv("DISPLAY")) {
            GTEST_SKIP() << "needs an X display (scripts/xvfb-env.sh)";
        }
        ASSERT_FALSE(Shell("command -v xdotool").empty()) << "xdotool is missing";
    }
};

/// Reads what the host wrote to the device until `expected` has arrived.
bool ReadUntil(int masterFd, const std::string& expected, std::string& received, std::chrono::seconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (received.find(expected) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd fd = {masterFd, POLLIN, 0};
        if (poll(&fd, 1, 100) > 0 && (fd.revents & POLLIN)) {
            char buffer[256];
            const ssize_t got = read(masterFd, buffer, sizeof buffer);
            if (got > 0) {
                received.append(buffer, static_cast<size_t>(got));
            }
        }
    }
    return received.find(expected) != std::string::npos;
}

void WriteLines(int masterFd, const std::string& lines)
{
    ASSERT_EQ(write(masterFd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
}

} // namespace

TEST_F(UtilityProcessTest, KeyboardShortcutsEndTheProgramWithStatusZero)
{
    // Ctrl-W travels from the window's menu to the application object, which
    // closes the active window; Ctrl-Q is handled by the window itself.
    for (const char* keys : {"ctrl+w", "ctrl+q"}) {
        UtilityProcess utility;
        ASSERT_TRUE(utility.Started());
        const std::string window = utility.WaitForWindow();
        ASSERT_FALSE(window.empty()) << keys << ": no window appeared";

        // Without a window manager nobody gives the window the focus; the
        // program only acts on Ctrl-W while one of its windows is active, and
        // it learns that from GTK a moment after the X focus moved: a key that
        // came too early is sent again.
        Shell("xdotool windowfocus --sync " + window + " 2>/dev/null");
        Shell("xdotool key --clearmodifiers ctrl+e");
        ASSERT_EQ(utility.WaitForExit(std::chrono::milliseconds(500)), -1)
            << "ended by a key that is no shortcut";
        int status = -1;
        for (int attempt = 0; attempt < 3 && status == -1; ++attempt) {
            Shell("xdotool windowfocus --sync " + window + " 2>/dev/null");
            Shell("xdotool key --clearmodifiers " + std::string(keys));
            status = utility.WaitForExit(std::chrono::seconds(5));
        }
        EXPECT_EQ(status, 0) << keys;
        // Nothing is logged without a device, and nothing else is written there.
        EXPECT_EQ(utility.StandardOutput(), "") << keys;
    }
}

TEST_F(UtilityProcessTest, RejectedCommandLineEndsBeforeAnyWindowOrLog)
{
    UtilityProcess utility({"--no-such-option"});
    ASSERT_TRUE(utility.Started());
    const int status = utility.WaitForExit(std::chrono::seconds(15));
    EXPECT_NE(status, -1) << "still running";
    EXPECT_NE(status, 0);
    EXPECT_EQ(utility.StandardOutput(), "");
}

TEST_F(UtilityProcessTest, LogRecordsGoToStandardOutput)
{
    if (!vlktestbed::Testbed::InMockEnvironment()) {
        GTEST_SKIP() << "needs umockdev-wrapper";
    }
    // The child inherits the testbed (UMOCKDEV_DIR and the preload library) and
    // finds the device on its fake USB bus.
    vlktestbed::Testbed bed;
    const vlktestbed::Device device = bed.AddSerialVellamox();
    UtilityProcess utility;
    ASSERT_TRUE(utility.Started());
    const std::string window = utility.WaitForWindow();
    ASSERT_FALSE(window.empty());

    std::string received;
    ASSERT_TRUE(ReadUntil(device.masterFd, "version\n", received, std::chrono::seconds(15))) << received;
    WriteLines(device.masterFd, "hello 100% from the device\n");
    ASSERT_TRUE([&] {
        for (int i = 0; i < 200; ++i) {
            if (utility.StandardOutput().find("hello 100% from the device") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }()) << utility.StandardOutput();

    Shell("xdotool windowfocus --sync " + window + " 2>/dev/null");
    Shell("xdotool key --clearmodifiers ctrl+q");
    EXPECT_EQ(utility.WaitForExit(std::chrono::seconds(15)), 0);

    // One line per record in the toolkit's default format: a time stamp, then
    // the message.
    const std::string out = utility.StandardOutput();
    const std::string connected = "Device Connected: " + device.ttyNode + "\n";
    const size_t at = out.find(connected);
    ASSERT_NE(at, std::string::npos) << out;
    const size_t lineStart = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
    const std::string stamp = out.substr(lineStart, at - lineStart);
    EXPECT_EQ(stamp.size(), 10u) << stamp; // "HH:MM:SS: "
    EXPECT_EQ(stamp.substr(2, 1) + stamp.substr(5, 1) + stamp.substr(8, 2), ":::"
                                                                            " ")
        << stamp;
    EXPECT_NE(out.find("hello 100% from the device\n"), std::string::npos);
}
