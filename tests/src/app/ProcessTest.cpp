// The real program as the user starts it: under the test's X display, driven
// with xdotool, its exit status and standard output watched from outside.
#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/utils.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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
        // program only acts on keys while it is the active application.
        Shell("xdotool windowfocus --sync " + window + " 2>/dev/null");
        Shell("xdotool key --clearmodifiers " + std::string(keys));
        EXPECT_EQ(utility.WaitForExit(std::chrono::seconds(15)), 0) << keys;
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
