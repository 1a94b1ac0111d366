// The gallery as a user starts it, with a simulated Vellamox on a fake USB
// bus: it shows its window, keys press the face's buttons, and the device's
// control messages turn, dock and press the face. Its standard output (every
// event it logs) is watched through a pipe.
#include "Testbed.h"
#include "VirtualVellamox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string Shell(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) {
            output += buffer;
        }
        pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
        output.pop_back();
    }
    return output;
}

class GalleryProcess
{
public:
    explicit GalleryProcess(std::vector<std::string> args)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::string program = VLK_GALLERY_PATH;
        std::vector<char*> argv{program.data()};
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_out = fds[0];
    }
    ~GalleryProcess()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) {
            close(m_out);
        }
    }

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    const std::string& Output() const { return m_text; }

    /// Reads standard output until it holds `text` or the time is up.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        while (m_text.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || !ReadSome(static_cast<int>(left))) {
                return m_text.find(text) != std::string::npos;
            }
        }
        return true;
    }

    /// The exit status once the process has ended (its output read to the end), or -1.
    int WaitForExit(std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        // End of file on the pipe: the process (and anything it started) is done writing.
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || !ReadSome(static_cast<int>(left))) {
                break;
            }
        }
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
        if (pidfd < 0) {
            return -1;
        }
        pollfd waitFor{pidfd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        const int ready = poll(&waitFor, 1, static_cast<int>(std::max<long long>(0, left)));
        close(pidfd);
        int status = 0;
        if (ready != 1 || waitpid(m_pid, &status, 0) != m_pid) {
            return -1;
        }
        m_exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    // One read, waiting at most `ms`; false at end of file or when nothing came.
    bool ReadSome(int ms)
    {
        pollfd ready{m_out, POLLIN, 0};
        if (poll(&ready, 1, ms) != 1) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = read(m_out, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        m_text.append(buffer, static_cast<size_t>(got));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    bool m_exited = false;
    std::string m_text;
};

class GalleryProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!getenv("DISPLAY")) {
            GTEST_SKIP() << "needs an X display (scripts/xvfb-env.sh)";
        }
        if (geteuid() != 0) {
            GTEST_SKIP() << "the simulated device loop-mounts its storage: needs root";
        }
        ASSERT_FALSE(Shell("command -v xdotool").empty()) << "xdotool is missing";
        char dir[] = "/tmp/vlk-gallery-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_options.timings = vsim::DeviceTimings::Fast();
        m_options.recordFile = m_dir + "/record.txt";
    }
    void TearDown() override
    {
        m_device.reset();
        if (!m_dir.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + m_dir + "'").c_str()), 0);
        }
    }

    void StartDevice(const std::string& script)
    {
        std::string error;
        ASSERT_TRUE(vsim::ParseControlScript(script, &m_options.controlScript, &error)) << error;
        m_device = std::make_unique<vsim::VirtualVellamox>(m_bed, m_options);
        ASSERT_TRUE(m_device->Start(&error)) << error;
    }

    std::string Recorded() const
    {
        std::string text;
        if (FILE* file = std::fopen(m_options.recordFile.c_str(), "r")) {
            char buffer[256];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
                text.append(buffer, got);
            }
            std::fclose(file);
        }
        return text;
    }

    static std::string WaitForWindow(pid_t pid)
    {
        return Shell("timeout 20 xdotool search --sync --onlyvisible --pid " + std::to_string(pid) +
                     " --name '^Vellamox Kit Gallery$' 2>/dev/null | head -n 1");
    }

    vlktestbed::Testbed m_bed;
    vsim::DeviceOptions m_options;
    std::unique_ptr<vsim::VirtualVellamox> m_device;
    std::string m_dir;
};

TEST_F(GalleryProcessTest, MirrorsTheDevicesCrankAndButtons)
{
    // Undocked, turned twice, A pressed and let go, docked again.
    StartDevice("400 crankdock 0\n"
                "50 crank 90\n"
                "50 btn a 1\n"
                "50 btn a 0\n"
                "50 crank 271.5\n"
                "50 btn q 1\n"
                "50 crankdock 1\n");
    GalleryProcess gallery({"--theme", "light"});
    ASSERT_TRUE(gallery.Started());
    ASSERT_FALSE(WaitForWindow(gallery.Pid()).empty()) << gallery.Output();

    ASSERT_TRUE(gallery.WaitForOutput("Crank: docked", std::chrono::seconds(20))) << gallery.Output();
    const std::string& out = gallery.Output();
    const std::vector<std::string> expected = {
        "Device: connected",
        "Crank: undocked",
        "Crank: 90.0",
        "Button A (code 32): pressed",
        "Button A (code 32): released",
        "Crank: 271.5",
        "Device button 'q': not on the face",
        "Crank: docked",
    };
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
        at = found + line.size();
    }
    EXPECT_NE(Recorded().find("controller start"), std::string::npos) << Recorded();
}

TEST_F(GalleryProcessTest, KeysPressTheFaceAndCtrlQEndsWithControllerStop)
{
    StartDevice("");
    GalleryProcess gallery({"--theme", "dark"});
    ASSERT_TRUE(gallery.Started());
    const std::string window = WaitForWindow(gallery.Pid());
    ASSERT_FALSE(window.empty()) << gallery.Output();
    ASSERT_TRUE(gallery.WaitForOutput("Device: connected", std::chrono::seconds(20))) << gallery.Output();

    Shell("xdotool windowfocus --sync " + window + " key --clearmodifiers Left b");
    ASSERT_TRUE(gallery.WaitForOutput("Button B (code 16): released", std::chrono::seconds(10)))
        << gallery.Output();
    const std::string& out = gallery.Output();
    const size_t leftDown = out.find("Button Left (code 1): pressed");
    const size_t leftUp = out.find("Button Left (code 1): released");
    const size_t bDown = out.find("Button B (code 16): pressed");
    ASSERT_NE(leftDown, std::string::npos) << out;
    EXPECT_LT(leftDown, leftUp);
    EXPECT_LT(leftUp, bDown);

    Shell("xdotool key --window " + window + " --clearmodifiers ctrl+q");
    EXPECT_EQ(gallery.WaitForExit(std::chrono::seconds(20)), 0) << gallery.Output();
    EXPECT_NE(Recorded().find("controller stop"), std::string::npos) << Recorded();
}

TEST_F(GalleryProcessTest, FullScreenFromTheCommandLineEndsWithEscape)
{
    GalleryProcess gallery({"--no-device", "--full-screen"});
    ASSERT_TRUE(gallery.Started());
    const std::string window = WaitForWindow(gallery.Pid());
    ASSERT_FALSE(window.empty()) << gallery.Output();
    ASSERT_TRUE(gallery.WaitForOutput("Full screen: on", std::chrono::seconds(10))) << gallery.Output();
    // Xvfb's screen is 1280 x 1024 (scripts/xvfb-env.sh); the window grows to cover it.
    const std::string width = Shell("timeout 10 sh -c 'until xdotool getwindowgeometry --shell " + window +
                                    " | grep -qE \"^WIDTH=(128[0-9])$\"; do :; done' && echo covered");
    EXPECT_EQ(width, "covered") << Shell("xdotool getwindowgeometry " + window);

    Shell("xdotool windowfocus --sync " + window + " key --clearmodifiers Escape");
    ASSERT_TRUE(gallery.WaitForOutput("Full screen: off", std::chrono::seconds(10))) << gallery.Output();
    // Leaving full screen maps the window anew; a key sent to it before it has
    // the focus again can be lost, so focus it first, as for Escape.
    Shell("xdotool windowfocus --sync " + window + " key --clearmodifiers ctrl+w");
    EXPECT_EQ(gallery.WaitForExit(std::chrono::seconds(20)), 0) << gallery.Output();
}

TEST_F(GalleryProcessTest, PlaysWholeFramesOfARawFileAndSaysWhatItLeftOut)
{
    // Two frames and 100 bytes of a third.
    const std::string path = m_dir + "/frames.raw";
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::vector<unsigned char> bytes(2 * 12000 + 100, 0x5A);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
    }
    GalleryProcess gallery({"--no-device", "--frames", path, "--screenshot", m_dir + "/shot.png"});
    ASSERT_TRUE(gallery.Started());
    EXPECT_EQ(gallery.WaitForExit(std::chrono::seconds(30)), 0) << gallery.Output();
    EXPECT_NE(gallery.Output().find("ends in a partial frame, which is left out"), std::string::npos)
        << gallery.Output();
    EXPECT_NE(gallery.Output().find("Frames: 2 from " + path), std::string::npos) << gallery.Output();
    EXPECT_NE(gallery.Output().find("Screenshot: " + m_dir + "/shot.png"), std::string::npos)
        << gallery.Output();
}

TEST_F(GalleryProcessTest, FileWithoutAWholeFrameIsReported)
{
    const std::string path = m_dir + "/short.raw";
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("too short", file);
        std::fclose(file);
    }
    GalleryProcess gallery({"--no-device", "--frames", path, "--screenshot", m_dir + "/shot.png"});
    ASSERT_TRUE(gallery.Started());
    EXPECT_EQ(gallery.WaitForExit(std::chrono::seconds(30)), 0) << gallery.Output();
    EXPECT_NE(gallery.Output().find("holds no whole frame of 12000 bytes"), std::string::npos)
        << gallery.Output();
}

} // namespace
