// The gallery as a user starts it, with a simulated Vellamox on a fake USB
// bus: it shows its window, keys press the face's buttons, and the device's
// control messages turn, dock and press the face. Its standard output (every
// event it logs) is watched through a pipe.
#include "Testbed.h"
#include "VirtualVellamox.h"

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Starts the gallery binary as a child process and judges it from outside: by its captured
// standard output, its exit status, the files it leaves and, through xdotool, its X window. The
// fixture gives each test a fresh temporary directory and, where a test asks for it, a simulated
// device that is started before the gallery. Output is collected only while a wait method reads
// the pipe, so a check on it must follow a wait for text known to come late enough, or a wait for
// the exit. Tests that send keys first obtain the window's id.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The command's exit status is dropped, so callers judge success by what was printed; a command
// that cannot be started gives an empty string.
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
    // Without the trailing newline the result can be spliced into another command line or compared
    // with a plain word: a window id printed as "123\n" comes back as "123".
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
        output.pop_back();
    }
    return output;
}

// Owns the child process and the read end of its output pipe. Standard error is not redirected, so
// messages written there do not appear in Output().
class GalleryProcess
{
public:
    /// `environment`: NAME=value settings on top of this process's own.
    explicit GalleryProcess(std::vector<std::string> args, const std::vector<std::string>& environment = {})
    {
        int fds[2];
        // Close-on-exec keeps the child from inheriting either original descriptor; the copy that
        // dup2 puts on its standard output lacks the flag and survives the exec. On failure m_pid
        // stays -1 and Started() is false.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // posix_spawn takes arrays of non-const char pointers that end in a null pointer. They
        // point into `program` and the by-value `args`, both of which outlive the call.
        std::string program = VLK_GALLERY_PATH;
        std::vector<char*> argv{program.data()};
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> settings = environment;
        // Adds this process's own settings except those the caller replaces. The name is compared
        // with its '=' included: "HOME=/root" gives "HOME=", which matches a caller's
        // "HOME=/tmp/x" but not "HOMEDIR=/tmp/x".
        for (char** entry = environ; *entry; ++entry) {
            const std::string name = std::string(*entry).substr(0, std::string(*entry).find('=') + 1);
            if (std::none_of(environment.begin(), environment.end(), [&](const std::string& set) {
                    return set.compare(0, name.size(), name) == 0;
                })) {
                settings.emplace_back(*entry);
            }
        }
        // Pointers are collected only once `settings` has stopped growing, because a reallocation
        // would move the strings and leave earlier pointers dangling.
        std::vector<char*> envp;
        for (std::string& setting : settings) {
            envp.push_back(setting.data());
        }
        envp.push_back(nullptr);
        // posix_spawn returns an error number instead of setting errno, and the pid is unspecified
        // after a failure, hence the explicit -1 that Started() and the destructor rely on.
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its write end, or the pipe would never reach end of file and
        // WaitForExit() would use up its whole timeout.
        close(fds[1]);
        m_out = fds[0];
    }
    ~GalleryProcess()
    {
        // Covers tests that end early or never ask the gallery to quit: the child is killed and
        // then reaped, so no zombie stays. Once WaitForExit() has reaped it, the pid may belong to
        // another process and must not be signalled.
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
    // Holds what the waits have read so far. As it is a reference, a test that keeps it also sees
    // the text that later waits append.
    const std::string& Output() const { return m_text; }

    /// Reads standard output until it holds `text` (`times` times) or the time is up.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout, size_t times = 1)
    {
        const auto end = Clock::now() + timeout;
        // Counts over everything read since the start, not since the last call, so text that
        // already arrived satisfies the wait at once. A closed pipe ends the wait early, without
        // sitting out the timeout.
        while (Occurrences(text) < times) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || !ReadSome(static_cast<int>(left))) {
                return Occurrences(text) >= times;
            }
        }
        return true;
    }
    // Counts matches that do not overlap: "aa" occurs twice in "aaaa". `text` must not be empty,
    // since the search moves on by its length.
    size_t Occurrences(const std::string& text) const
    {
        size_t count = 0;
        for (size_t at = m_text.find(text); at != std::string::npos;
             at = m_text.find(text, at + text.size())) {
            ++count;
        }
        return count;
    }

    /// The exit status once the process has ended (its output read to the end), or -1.
    int WaitForExit(std::chrono::milliseconds timeout)
    {
        // One deadline covers both phases, draining the pipe and then waiting for the process
        // itself. Draining first also keeps a child with much to say from blocking on a full pipe.
        const auto end = Clock::now() + timeout;
        // End of file on the pipe: the process (and anything it started) is done writing.
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || !ReadSome(static_cast<int>(left))) {
                break;
            }
        }
        // End of file can come slightly before the process is gone. A pidfd becomes readable when
        // it terminates, which allows a wait with a timeout that waitpid does not offer.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
        if (pidfd < 0) {
            return -1;
        }
        pollfd waitFor{pidfd, POLLIN, 0};
        // The remaining time may be negative by now, and poll would take that as "wait for ever";
        // clamped to 0 it checks once and returns.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        const int ready = poll(&waitFor, 1, static_cast<int>(std::max<long long>(0, left)));
        close(pidfd);
        int status = 0;
        // Still running at the deadline gives -1 and leaves m_exited false, so the destructor
        // kills the process.
        if (ready != 1 || waitpid(m_pid, &status, 0) != m_pid) {
            return -1;
        }
        m_exited = true;
        // A death by signal is reported the way shells do it, for example 128 + 11 = 139 for
        // SIGSEGV, so it cannot pass for the statuses 0, 1 and 2 that the tests expect.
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
        // When the writers have closed the pipe, poll reports it as ready and read returns 0; that
        // is how end of file is noticed here.
        if (got <= 0) {
            return false;
        }
        // A read may stop in the middle of a line. Searches run over the whole collected text, so
        // a phrase split between two reads is still found.
        m_text.append(buffer, static_cast<size_t>(got));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    // Set once waitpid has reaped the child, after which m_pid no longer names it.
    bool m_exited = false;
    std::string m_text;
};

// Holds what a test shares with its simulated device: the options, the directory and the record
// file in it. Tests that pass --no-device leave m_device empty, yet the checks in SetUp() apply to
// them too.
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
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/vlk-gallery-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_options.timings = vsim::DeviceTimings::Fast();
        m_options.recordFile = m_dir + "/record.txt";
    }
    void TearDown() override
    {
        // The device goes first because its record file lies in the directory removed next.
        // GoogleTest runs TearDown() even after SetUp() skipped or failed, and m_dir is then still
        // empty.
        m_device.reset();
        if (!m_dir.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + m_dir + "'").c_str()), 0);
        }
    }

    // The script is parsed into m_options before the device is constructed from them. An empty
    // script is accepted and leaves the device without scripted control messages.
    void StartDevice(const std::string& script)
    {
        std::string error;
        ASSERT_TRUE(vsim::ParseControlScript(script, &m_options.controlScript, &error)) << error;
        m_device = std::make_unique<vsim::VirtualVellamox>(m_bed, m_options);
        ASSERT_TRUE(m_device->Start(&error)) << error;
    }

    // Reads the file afresh on each call. A file that does not exist gives an empty string, so a
    // search in it simply finds nothing.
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

    // Returns the id of the first visible match. --sync makes xdotool wait until a window appears,
    // `timeout` bounds that to 20 s, and an empty result means that none was found.
    static std::string WaitForWindow(pid_t pid)
    {
        return Shell("timeout 20 xdotool search --sync --onlyvisible --pid " + std::to_string(pid) +
                     " --name '^Vellamox Kit Gallery$' 2>/dev/null | head -n 1");
    }

    // Members are destroyed in reverse order, so the device, which is built from the testbed and
    // the options, has to be declared after them.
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

    // Waits for the last scripted event, after which the earlier ones are in the text as well.
    // "Crank: docked" is not part of "Crank: undocked", so the first event cannot end the wait.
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
    // Each search starts where the previous match ended. That enforces the order while letting
    // other log lines stand in between.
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
    // With no scripted messages, the button events in the output come from the keys sent below.
    StartDevice("");
    GalleryProcess gallery({"--theme", "dark"});
    ASSERT_TRUE(gallery.Started());
    const std::string window = WaitForWindow(gallery.Pid());
    ASSERT_FALSE(window.empty()) << gallery.Output();
    ASSERT_TRUE(gallery.WaitForOutput("Device: connected", std::chrono::seconds(20))) << gallery.Output();

    Shell("xdotool windowfocus --sync " + window + " key --clearmodifiers Left b");
    // The release of B is the last event the two keys cause, so once it is there the lines for
    // Left can be looked up without another wait.
    ASSERT_TRUE(gallery.WaitForOutput("Button B (code 16): released", std::chrono::seconds(10)))
        << gallery.Output();
    const std::string& out = gallery.Output();
    const size_t leftDown = out.find("Button Left (code 1): pressed");
    const size_t leftUp = out.find("Button Left (code 1): released");
    const size_t bDown = out.find("Button B (code 16): pressed");
    ASSERT_NE(leftDown, std::string::npos) << out;
    // A release that was not logged is npos, the largest size_t; it passes this comparison but
    // fails the next one.
    EXPECT_LT(leftDown, leftUp);
    EXPECT_LT(leftUp, bDown);

    Shell("xdotool key --window " + window + " --clearmodifiers ctrl+q");
    EXPECT_EQ(gallery.WaitForExit(std::chrono::seconds(20)), 0) << gallery.Output();
    // Read after the exit, because the stop command is part of shutting down.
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
    // The shell loop polls the geometry until the width lies in 1280 to 1289. If `timeout` cuts it
    // off after 10 s, the echo is not reached and the string is empty.
    EXPECT_EQ(width, "covered") << Shell("xdotool getwindowgeometry " + window);

    Shell("xdotool windowfocus --sync " + window + " key --clearmodifiers Escape");
    ASSERT_TRUE(gallery.WaitForOutput("Full screen: off", std::chrono::seconds(10))) << gallery.Output();
    // Leaving full screen maps the window anew; a key sent to it before it has
    // the focus again can be lost, so focus it first, as for Escape.
    Shell("xdotool windowfocus --sync " + window + " key --clearmodifiers ctrl+w");
    EXPECT_EQ(gallery.WaitForExit(std::chrono::seconds(20)), 0) << gallery.Output();
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before a gallery is started on it. An existing file is overwritten.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Names in `dir` that begin with `prefix`.
std::vector<std::string> NamesStartingWith(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) {
            names.push_back(name);
        }
    }
    // Directory iteration has no defined order; sorting allows a comparison with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(GalleryProcessTest, PlaysWholeFramesOfARawFileAndSaysWhatItLeftOut)
{
    struct Case
    {
        // The raw bytes of the file name. In "fr\xe4mes" the hex escape ends at 'm', which is no
        // hex digit; a letter from a to f there would be taken into the escape.
        std::string name;
        // The name as messages print it: byte 0xE4 is octal 344 and 0xFF is octal 377.
        std::string shown;
    };
    // The second name is not valid UTF-8 (Latin-1 ä, a lone 0xFF) under a UTF-8
    // locale; messages show such bytes as octal escapes.
    for (const Case& c :
         {Case{"frames.raw", "frames.raw"}, Case{"fr\xe4mes-\xff.raw", "fr\\344mes-\\377.raw"}}) {
        SCOPED_TRACE(c.shown);
        // Two frames and 100 bytes of a third.
        const std::string path = m_dir + "/" + c.name;
        // 24100 bytes make 24100 / 12000 = 2 whole frames with 100 bytes over, so both the
        // partial-frame message and the count of 2 are due.
        WriteBytes(path, std::string(2 * 12000 + 100, '\x5A'));
        GalleryProcess gallery(
            {"--no-device", "--renderer", "cpu", "--frames", path, "--screenshot", m_dir + "/shot.png"},
            {"LC_ALL=C.UTF-8"});
        ASSERT_TRUE(gallery.Started());
        EXPECT_EQ(gallery.WaitForExit(std::chrono::seconds(30)), 0) << gallery.Output();
        EXPECT_NE(gallery.Output().find("Frames: " + m_dir + "/" + c.shown +
                                        " ends in a partial frame, which is left out."),
                  std::string::npos)
            << gallery.Output();
        EXPECT_NE(gallery.Output().find("Frames: 2 from " + m_dir + "/" + c.shown), std::string::npos)
            << gallery.Output();
    }
}

// What the gallery cannot use ends it before any window, with one line and a
// status that says so; --help is no failure. A FIFO without a writer is
// refused rather than waited for, a huge sparse file rather than read.
TEST_F(GalleryProcessTest, CommandLinesItCannotUseEndAtOnceWithOneLine)
{
    const std::string fifo = m_dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Sparse files: 100 GiB, and one frame more than 64 MiB.
    const std::string sparse = m_dir + "/sparse.raw";
    const std::string large = m_dir + "/large.raw";
    for (const auto& [path, size] :
         {std::pair{sparse, 100LL << 30}, std::pair{large, (64LL << 20) + 12000}}) {
        // The file must exist before truncate can extend it. Extending leaves a hole, so 100 GiB
        // take up next to no disk space. The LL suffix matters, as 100 << 30 does not fit an int.
        WriteBytes(path, "");
        ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
    }
    const std::string shortFile = m_dir + "/short.raw";
    WriteBytes(shortFile, "too short");
    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::string line; // the one line that says why (empty: none expected)
    };
    const Case cases[] = {
        {{"--help"}, 0, ""},
        {{"--scale", "9"}, 2, "--scale takes 1, 2 or 3, not 9."},
        {{"--frames", m_dir}, 2, "Frames: " + m_dir + " is not a regular file."},
        {{"--frames", fifo}, 2, "Frames: " + fifo + " is not a regular file."},
        {{"--frames", "/dev/zero"}, 2, "Frames: /dev/zero is not a regular file."},
        {{"--frames", sparse},
         2,
         "Frames: " + sparse + " is larger than 64 MiB, the most the gallery reads."},
        {{"--frames", large}, 2, "Frames: " + large + " is larger than 64 MiB, the most the gallery reads."},
        {{"--frames", shortFile}, 2, "Frames: " + shortFile + " holds no whole frame of 12000 bytes."},
        {{"--frames", m_dir + "/missing.raw"},
         2,
         "Frames: cannot open " + m_dir + "/missing.raw: No such file or directory"},
    };
    for (const Case& c : cases) {
        // The last argument is the value under test, which tells the cases apart in a failure
        // message.
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = {"--no-device"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        GalleryProcess gallery(args);
        ASSERT_TRUE(gallery.Started());
        EXPECT_EQ(gallery.WaitForExit(std::chrono::seconds(20)), c.status) << gallery.Output();
        if (!c.line.empty()) {
            // The two counts together show that the expected reason was printed once and that no
            // second error came with it.
            EXPECT_EQ(gallery.Occurrences(c.line), 1u) << gallery.Output();
            EXPECT_EQ(gallery.Occurrences("Error: "), 1u) << gallery.Output();
        }
        EXPECT_EQ(gallery.Output().find("Gallery: the screen draws"), std::string::npos)
            << "a window was made: " << gallery.Output();
    }
}

// The screenshot shows the painted window; one that cannot be saved fails the run.
TEST_F(GalleryProcessTest, ScreenshotIsThePaintedWindowAndAFailedSaveIsAnError)
{
    const std::string shot = m_dir + "/shot.png";
    {
        GalleryProcess gallery({"--no-device", "--renderer", "cpu", "--screenshot", shot});
        ASSERT_TRUE(gallery.Started());
        EXPECT_EQ(gallery.WaitForExit(std::chrono::seconds(30)), 0) << gallery.Output();
        GError* error = nullptr;
        GdkPixbuf* image = gdk_pixbuf_new_from_file(shot.c_str(), &error);
        ASSERT_NE(image, nullptr) << (error ? error->message : "");
        EXPECT_EQ(gdk_pixbuf_get_n_channels(image), 3);
        // The face, its screen and the controls: far more than a few colours.
        std::set<uint32_t> colours;
        // Rows may be padded, so the address of a pixel is built from the rowstride and not from
        // width times channels. Every second pixel in each direction is sampled, a quarter of the
        // image.
        const guchar* pixels = gdk_pixbuf_get_pixels(image);
        for (int y = 0; y < gdk_pixbuf_get_height(image); y += 2) {
            for (int x = 0; x < gdk_pixbuf_get_width(image); x += 2) {
                const guchar* p =
                    pixels + y * gdk_pixbuf_get_rowstride(image) + x * gdk_pixbuf_get_n_channels(image);
                // Packs red, green and blue into one number, so that the set holds each distinct
                // colour once.
                colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            }
        }
        EXPECT_GT(colours.size(), 32u);
        g_object_unref(image);
    }
    // One path lies in a folder that does not exist, the other is itself a folder. Both fail for
    // root too, which these tests run as and which a read-only mode would not stop.
    for (const std::string& target : {m_dir + "/no-such-folder/shot.png", m_dir}) {
        SCOPED_TRACE(target);
        GalleryProcess gallery({"--no-device", "--renderer", "cpu", "--screenshot", target});
        ASSERT_TRUE(gallery.Started());
        EXPECT_EQ(gallery.WaitForExit(std::chrono::seconds(30)), 1) << gallery.Output();
        EXPECT_EQ(gallery.Occurrences("Screenshot: could not save " + target), 1u) << gallery.Output();
    }
}

// Both ways of drawing count the frames that reach the screen.
TEST_F(GalleryProcessTest, ReportsTheFramesDrawnWithEitherRenderer)
{
    for (const std::string renderer : {"gl", "cpu"}) {
        SCOPED_TRACE(renderer);
        // The two settings make Mesa draw in software, so the "gl" run needs no graphics hardware.
        // This gallery is not asked to quit; the destructor ends it.
        GalleryProcess gallery({"--no-device", "--renderer", renderer, "--report-fps"},
                               {"LIBGL_ALWAYS_SOFTWARE=1", "GALLIUM_DRIVER=llvmpipe"});
        ASSERT_TRUE(gallery.Started());
        // The first report may cover the start; the second counts a whole second of play.
        ASSERT_TRUE(gallery.WaitForOutput(" frames/s", std::chrono::seconds(20), 2)) << gallery.Output();
        const size_t first = gallery.Output().find("Screen: ");
        const size_t second = gallery.Output().find("Screen: ", first + 1);
        // atoi stops at the first character that is no digit, so it picks the number right after
        // the second "Screen: ".
        const int perSecond = std::atoi(gallery.Output().c_str() + second + std::strlen("Screen: "));
        EXPECT_GT(perSecond, 0) << gallery.Output();
    }
}

// A settings file the gallery cannot read is set aside once, as it was, and
// the gallery starts with its defaults (and saves them anew).
TEST_F(GalleryProcessTest, SettingsItCannotReadAreSetAside)
{
    struct Case
    {
        const char* name;
        std::string contents;
    };
    std::string noise(3000, '\0');
    uint32_t state = 12345;
    for (char& byte : noise) {
        // A linear congruential generator with a fixed seed gives the same bytes on every run.
        // Unsigned arithmetic wraps at 2^32, and the top byte is taken because the low bits repeat
        // quickly. The first step gives state 3554416254, whose top byte is 211.
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    int homes = 0;
    for (const Case& c :
         {Case{"an entry without a name", "ControllerID=3\n=x\n"}, Case{"random bytes", noise},
          Case{"a line without =", "[Analytics]\nAllowDataConnection\n"}}) {
        SCOPED_TRACE(c.name);
        // Each case has its own home, so files set aside by an earlier case cannot affect the
        // count of names below.
        const std::string home = m_dir + "/home-" + std::to_string(++homes);
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        const std::string settings = home + "/.vellamox-kit-gallery";
        WriteBytes(settings, c.contents);
        GalleryProcess gallery({"--no-device", "--renderer", "cpu", "--screenshot", m_dir + "/shot.png"},
                               {"HOME=" + home});
        ASSERT_TRUE(gallery.Started());
        EXPECT_EQ(gallery.WaitForExit(std::chrono::seconds(30)), 0) << gallery.Output();
        // One "Settings: " line in all, and the next check shows that it is the expected one; a
        // further complaint, such as a failed save, would raise this count.
        EXPECT_EQ(gallery.Occurrences("Settings: "), 1u) << gallery.Output();
        EXPECT_EQ(gallery.Occurrences("Settings: " + settings + " could not be read ("), 1u)
            << gallery.Output();
        EXPECT_NE(gallery.Output().find("; it was set aside as " + settings +
                                        ".unreadable, and the gallery "
                                        "starts with its defaults."),
                  std::string::npos)
            << gallery.Output();
        EXPECT_EQ(ReadBytes(settings + ".unreadable"), c.contents);
        // Exactly the new file and the one set aside: a temporary file left over under the same
        // prefix would show up here.
        EXPECT_EQ(NamesStartingWith(home, ".vellamox-kit-gallery"),
                  (std::vector<std::string>{".vellamox-kit-gallery", ".vellamox-kit-gallery.unreadable"}));
        // The nameless entry of the first case must not be carried into the new file. The check
        // above has already shown that this file exists, so an empty read cannot hide its absence.
        EXPECT_EQ(ReadBytes(settings).find("=x"), std::string::npos);
    }
}

// Settings that cannot be saved (the file's place is a folder, or the home is
// no folder) cost one line; the gallery ends cleanly and leaves nothing behind.
TEST_F(GalleryProcessTest, SettingsItCannotSaveLeaveNothingBehind)
{
    const std::string folderHome = m_dir + "/folder-home";
    ASSERT_EQ(mkdir(folderHome.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folderHome + "/.vellamox-kit-gallery").c_str(), 0700), 0);
    // A file inside the folder makes it visible if the gallery empties or replaces the folder
    // while trying to save.
    WriteBytes(folderHome + "/.vellamox-kit-gallery/kept", "a file of the user's");
    const std::string fileHome = m_dir + "/file-home";
    // Here HOME names a regular file, so no path below it can be created, not even by root.
    WriteBytes(fileHome, "not a folder");
    for (const std::string& home : {folderHome, fileHome}) {
        SCOPED_TRACE(home);
        GalleryProcess gallery({"--no-device", "--renderer", "cpu", "--screenshot", m_dir + "/shot.png"},
                               {"HOME=" + home});
        ASSERT_TRUE(gallery.Started());
        // Unlike a screenshot that cannot be saved, which ends with status 1, unsaved settings
        // leave the status at 0.
        EXPECT_EQ(gallery.WaitForExit(std::chrono::seconds(30)), 0) << gallery.Output();
        EXPECT_EQ(gallery.Occurrences("Settings: "), 1u) << gallery.Output();
        EXPECT_EQ(gallery.Occurrences("Settings: could not save " + home + "/.vellamox-kit-gallery ("), 1u)
            << gallery.Output();
    }
    EXPECT_EQ(NamesStartingWith(folderHome, ".vellamox-kit-gallery"),
              std::vector<std::string>{".vellamox-kit-gallery"});
    EXPECT_EQ(ReadBytes(folderHome + "/.vellamox-kit-gallery/kept"), "a file of the user's");
    // Nothing can be created inside a home that is a file, so leftovers are looked for beside it,
    // under names that begin with its own.
    EXPECT_EQ(NamesStartingWith(m_dir, "file-home"), std::vector<std::string>{"file-home"});
}

} // namespace
