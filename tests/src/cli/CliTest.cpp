// `vellamox` as a separate process, the way scripts run it: exit codes, JSON,
// standard output and error, against the simulated Vellamox (root: its disk is
// a loop mount), with no device, with a port that another program holds and
// with one this user may not open. The child inherits the testbed (UMOCKDEV_DIR
// and umockdev's preload), so it sees the simulated device as real hardware.
#include "DeviceLog.h"
#include "OsFile.h"
#include "OtherProgram.h"
#include "SimStorage.h"
#include "Testbed.h"
#include "VirtualVellamox.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome
{
    int code = -1; ///< exit code; -1 when it did not end in time (then killed)
    std::string out;
    std::string err;
};

/// Where a program's standard output goes.
enum class StandardOutput
{
    Pipe,   ///< read by the test
    Full,   ///< /dev/full: every write fails with ENOSPC
    Closed, ///< no descriptor 1 at all
    /// Standard output and error both on a terminal (a pseudo-terminal, 200
    /// columns), read by the test as Out().
    Terminal,
};

/// A running command line, its output collected as it comes.
class Child
{
public:
    /// `input`: the program's standard input (a terminal, say); /dev/null if -1.
    /// `ownGroup`: in a process group of its own, as a shell starts a job.
    Child(const std::vector<std::string>& args, bool asNobody = false,
          StandardOutput output = StandardOutput::Pipe, int input = -1, bool ownGroup = false)
    {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        int terminal = -1;
        if (output == StandardOutput::Terminal) {
            winsize size = {};
            size.ws_row = 50;
            size.ws_col = 200;
            int master = -1;
            if (openpty(&master, &terminal, nullptr, nullptr, &size) != 0) {
                return;
            }
            fcntl(master, F_SETFD, FD_CLOEXEC);
            fcntl(terminal, F_SETFD, FD_CLOEXEC);
            // The pipe's reading end is replaced by the terminal's master.
            dup3(master, out[0], O_CLOEXEC);
            close(master);
        }
        m_pid = fork();
        if (m_pid == 0) {
            if (ownGroup) {
                setpgid(0, 0);
            }
            dup2(input >= 0 ? input : open("/dev/null", O_RDONLY), STDIN_FILENO);
            dup2(output == StandardOutput::Terminal ? terminal : err[1], STDERR_FILENO);
            if (output == StandardOutput::Terminal) {
                dup2(terminal, STDOUT_FILENO);
            } else if (output == StandardOutput::Pipe) {
                dup2(out[1], STDOUT_FILENO);
            } else if (output == StandardOutput::Full) {
                dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
            } else {
                close(STDOUT_FILENO);
            }
            if (asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
                _exit(126);
            }
            std::vector<char*> argv;
            for (const std::string& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
        if (terminal >= 0) {
            // Its end is the terminal's: read once the program has ended.
            close(terminal);
            close(m_err);
            m_err = -1;
        } else if (output != StandardOutput::Pipe) {
            close(m_out);
            m_out = -1;
        }
    }
    ~Child()
    {
        if (m_pid > 0 && !m_ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_out, m_err}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// Reads until standard output satisfies `seen` or `timeoutMs` passed.
    bool ReadUntil(const std::function<bool(const std::string&)>& seen, int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!seen(m_outcome.out)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || !ReadSome(static_cast<int>(left))) {
                return seen(m_outcome.out);
            }
        }
        return true;
    }

    void Signal(int sig) { kill(m_pid, sig); }
    /// To the whole process group, as Ctrl-C on a terminal does.
    void SignalGroup(int sig) { kill(-m_pid, sig); }

    /// Waits until the program has set up its handler for each of `signals`.
    bool WaitUntilCatching(const std::vector<int>& signals, int timeoutMs) const
    {
        return vlktest::PumpUntil(
            [&] {
                std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
                std::string line;
                while (std::getline(status, line)) {
                    if (line.rfind("SigCgt:", 0) == 0) {
                        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
                        return std::all_of(signals.begin(), signals.end(),
                                           [&](int sig) { return (caught >> (sig - 1)) & 1u; });
                    }
                }
                return false;
            },
            timeoutMs);
    }

    /// Collects the output until the program ends, for at most `timeoutMs`;
    /// false if it is still running then (it is left running).
    bool WaitForEnd(int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_out >= 0 || m_err >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            ReadSome(static_cast<int>(left));
        }
        return true;
    }

    const std::string& Out() const { return m_outcome.out; }

    /// Collects everything until the program ends; kills it after `timeoutMs`.
    Outcome Wait(int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_out >= 0 || m_err >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) {
                kill(m_pid, SIGKILL);
                break;
            }
            ReadSome(static_cast<int>(left));
        }
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_ended = true;
        m_outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (WIFSIGNALED(status)) {
            m_outcome.err += "(ended by signal " + std::to_string(WTERMSIG(status)) + ")\n";
        }
        return m_outcome;
    }

private:
    /// One poll over both pipes; false when both are closed or nothing came.
    bool ReadSome(int timeoutMs)
    {
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (m_out < 0 && m_err < 0) {
            return false;
        }
        if (poll(fds, 2, timeoutMs) <= 0) {
            return false;
        }
        char buffer[4096];
        int* ends[2] = {&m_out, &m_err};
        std::string* texts[2] = {&m_outcome.out, &m_outcome.err};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = read(*ends[i], buffer, sizeof buffer);
                if (n > 0) {
                    texts[i]->append(buffer, static_cast<size_t>(n));
                } else {
                    close(*ends[i]);
                    *ends[i] = -1;
                }
            }
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_ended = false;
    Outcome m_outcome;
};

Outcome RunCli(const std::vector<std::string>& args, bool shortDeadlines = true, int timeoutMs = 120000,
               StandardOutput output = StandardOutput::Pipe)
{
    std::vector<std::string> argv = {shortDeadlines ? VLK_CLI_SHORT_PATH : VLK_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv, false, output);
    return child.Wait(timeoutMs);
}

size_t LineCount(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        ADD_FAILURE() << "not JSON: " << errors << "\n" << text;
    }
    return value;
}

class CliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vlktestbed::Testbed::InMockEnvironment()) << "run under umockdev-wrapper";
        // The fake partition is named like a real disk may be: the system's
        // disk service must never be asked about it.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vellamox-cli-tests", 1);
        char dir[] = "/tmp/vellamox-cli.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_files = dir;
        // Device locks of its own: another test (of this suite run in
        // parallel, or someone else's) with a device on the same USB port
        // name is another bus, not another program updating this device.
        setenv("VELLAMOX_LOCK_DIR", m_files.c_str(), 1);
        m_options.timings = vsim::DeviceTimings::Fast();
        m_options.storageMiB = 32;
        m_options.log = [log = m_deviceLog](const std::string& line) { log->Add(line); };
    }
    void TearDown() override
    {
        m_device.reset();
        if (HasFailure()) {
            std::fprintf(stderr, "--- device ---\n%s", m_deviceLog->Text().c_str());
        }
        std::string ignored;
        vsim::RunProgram({"rm", "-rf", m_files}, &ignored);
    }

    void StartDevice()
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the simulated device loop-mounts its storage: needs root";
        }
        m_device = std::make_unique<vsim::VirtualVellamox>(m_bed, m_options);
        std::string error;
        ASSERT_TRUE(m_device->Start(&error)) << error;
    }

    /// Another simulated Vellamox on `port`, with its serial number, on the
    /// same bus; `change` sets its faults.
    std::unique_ptr<vsim::VirtualVellamox>
    StartAnother(const std::string& port, const std::string& serialNumber,
                 const std::function<void(vsim::DeviceOptions&)>& change = {})
    {
        vsim::DeviceOptions options = m_options;
        options.port = port;
        options.serialNumber = serialNumber;
        options.usbSerial = "USB-" + serialNumber;
        options.log = [log = m_deviceLog, port](const std::string& line) { log->Add(port + ": " + line); };
        if (change) {
            change(options);
        }
        auto device = std::make_unique<vsim::VirtualVellamox>(m_bed, options);
        std::string error;
        EXPECT_TRUE(device->Start(&error)) << error;
        return device;
    }

    std::string File(const std::string& name) const { return m_files + "/" + name; }

    std::vector<std::string> Sent(const std::string& prefix) const
    {
        std::vector<std::string> lines;
        for (const std::string& line : m_device->Commands()) {
            if (line.rfind(prefix, 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    std::shared_ptr<maintenancetest::DeviceLog> m_deviceLog = std::make_shared<maintenancetest::DeviceLog>();
    vlktestbed::Testbed m_bed;
    vsim::DeviceOptions m_options;
    std::unique_ptr<vsim::VirtualVellamox> m_device;
    std::string m_files;
};

} // namespace

TEST(CliHelp, ListsEveryExitCode)
{
    const Outcome help = RunCli({"--help"});
    EXPECT_EQ(help.code, 0);
    for (int code = 0; code <= 21; ++code) {
        EXPECT_NE(help.out.find("\n  " + std::to_string(code) + " "), std::string::npos) << code;
    }
}

TEST(CliHelp, WrongCommandLinesAreRefusedWithOneLine)
{
    // With --json anywhere, the caller reads JSON: exactly one object.
    const struct
    {
        std::vector<std::string> args;
        bool json;
    } cases[] = {
        {{}, false},
        {{"frobnicate"}, false},
        {{"update"}, false},
        {{"update", "a.vxos", "b.vxos"}, false},
        {{"status", "--yes"}, false},
        {{"update", "--json"}, true},
        {{"update", "a.vxos", "b.vxos", "--json"}, true},
        {{"--json", "status"}, true},
        {{"reset", "--json"}, true},
        {{"frobnicate", "--json"}, true},
        {{"restore"}, false},
        {{"restore", "a", "b"}, false},
        {{"backup", "a"}, false},
        {{"backup", "--to-other-device"}, false},
        {{"backups", "--full", "--json"}, true},
        {{"restore", "--json"}, true},
    };
    for (const auto& c : cases) {
        const std::string what = ::testing::PrintToString(c.args);
        const Outcome outcome = RunCli(c.args);
        EXPECT_EQ(outcome.code, 2) << what;
        EXPECT_EQ(LineCount(outcome.err), 1u) << what << outcome.err;
        if (!c.json) {
            EXPECT_EQ(outcome.out, "") << what;
            continue;
        }
        EXPECT_EQ(LineCount(outcome.out), 1u) << what << outcome.out;
        const Json::Value value = ParseJson(outcome.out);
        EXPECT_EQ(value["code"], "usage") << what;
        EXPECT_NE(outcome.err.find(value["message"].asString()), std::string::npos) << what;
    }
}

TEST(CliHelp, AResultThatCannotBeWrittenIsAnErrorExit)
{
    const struct
    {
        std::vector<std::string> args;
        StandardOutput output;
        const char* told;
    } cases[] = {
        {{"--help"}, StandardOutput::Full, "could not be written: No space left on device"},
        {{"--help", "--json"}, StandardOutput::Full, "could not be written: No space left on device"},
        {{"--help"}, StandardOutput::Closed, "standard output is closed"},
        // Refused before anything is done: no device is looked for.
        {{"update", "/nonexistent/os.vxos"}, StandardOutput::Closed, "standard output is closed"},
    };
    for (const auto& c : cases) {
        const std::string what = ::testing::PrintToString(c.args);
        const Outcome outcome = RunCli(c.args, true, 120000, c.output);
        EXPECT_EQ(outcome.code, 11) << what << outcome.err;
        EXPECT_EQ(LineCount(outcome.err), 1u) << what << outcome.err;
        EXPECT_NE(outcome.err.find(c.told), std::string::npos) << what << outcome.err;
    }
}

TEST_F(CliTest, WithoutADeviceEveryCommandSaysSoWithExitCode3)
{
    const Outcome status = RunCli({"status"});
    EXPECT_EQ(status.code, 3);
    EXPECT_EQ(status.out, "No Vellamox connected.\n");
    EXPECT_EQ(status.err, "vellamox: no Vellamox found: plug it in and unlock it\n");

    const Outcome json = RunCli({"status", "--json"});
    EXPECT_EQ(json.code, 3);
    EXPECT_EQ(ParseJson(json.out)["connected"], false);
    EXPECT_EQ(LineCount(json.err), 1u);

    std::string error;
    ASSERT_TRUE(vsim::MakeOsFile(File("new.vxos"), "2.0.0", 1000, &error)) << error;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"update", File("new.vxos")}, {"reset", "--yes"}, {"log"}}) {
        const Outcome outcome = RunCli(args);
        EXPECT_EQ(outcome.code, 3) << args[0];
        EXPECT_EQ(outcome.err, "vellamox: no Vellamox found: plug it in and unlock it\n") << args[0];
    }
    // The JSON object of a failure names it.
    const Outcome update = RunCli({"update", File("new.vxos"), "--json"});
    EXPECT_EQ(update.code, 3);
    EXPECT_EQ(LineCount(update.out), 1u) << update.out;
    EXPECT_EQ(ParseJson(update.out)["code"], "no-device");
    // A failed write of that object is told too.
    const Outcome full = RunCli({"status", "--json"}, true, 120000, StandardOutput::Full);
    EXPECT_EQ(full.code, 11) << full.err;
}

TEST_F(CliTest, FilesThatCannotBeUsedAreToldAtOnceBeforeAnyDeviceSearch)
{
    // No device is attached: a file that were only looked at after the search
    // would end in "no Vellamox found" (exit 3).
    std::string error;
    ASSERT_TRUE(vsim::MakeOsFile(File("good.vxos"), "2.0.0", 1000, &error)) << error;
    ASSERT_EQ(mkfifo(File("fifo.vxos").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(File("folder.vxos").c_str(), 0700), 0);
    {
        std::FILE* file = std::fopen(File("text.vxos").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("not an archive", file);
        std::fclose(file);
    }
    const struct
    {
        std::vector<std::string> args;
        const char* code;
        std::string told;
    } cases[] = {
        {{"update", File("folder.vxos")},
         "cannot-open-file",
         File("folder.vxos") + " cannot be used: it is a folder"},
        // Must not wait for a writer.
        {{"update", File("fifo.vxos")}, "cannot-open-file", "cannot be used: it is not a regular file"},
        {{"update", "/dev/zero"}, "cannot-open-file", "/dev/zero cannot be used: it is not a regular file"},
        {{"update", File("missing.vxos")}, "cannot-open-file", "cannot be used: No such file or directory"},
        {{"update", File("text.vxos")}, "invalid-file", "cannot be used: it is not an OS file"},
        {{"update", File("good.vxos"), "--key", File("fifo.vxos")},
         "cannot-open-file",
         "the key file " + File("fifo.vxos") + " cannot be used: it is not a regular file"},
    };
    for (const auto& c : cases) {
        const std::string what = ::testing::PrintToString(c.args);
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const Outcome outcome = RunCli(args, true, 20000);
        EXPECT_EQ(outcome.code, 6) << what << outcome.err;
        EXPECT_EQ(LineCount(outcome.err), 1u) << what << outcome.err;
        EXPECT_NE(outcome.err.find(c.told), std::string::npos) << what << outcome.err;
        EXPECT_EQ(LineCount(outcome.out), 1u) << what << outcome.out;
        EXPECT_EQ(ParseJson(outcome.out)["code"], c.code) << what;
    }
}

TEST_F(CliTest, APortHeldByAnotherProgramIsReportedAsInUse)
{
    const vlktestbed::Device device = m_bed.AddSerialVellamox();
    // The lock the Utility takes on the port, held by this process.
    const int fd = open(device.ttyNode.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);

    const Outcome status = RunCli({"status"});
    EXPECT_EQ(status.code, 5);
    EXPECT_EQ(LineCount(status.err), 1u) << status.err;
    EXPECT_NE(status.err.find("is in use by another program"), std::string::npos) << status.err;
    close(fd);
}

TEST_F(CliTest, APortThisUserMayNotOpenIsReportedWithItsFix)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the tty another owner and to run as another user";
    }
    const struct group* dialout = getgrnam("dialout");
    if (!dialout) {
        GTEST_SKIP() << "no group \"dialout\" on this system";
    }
    const vlktestbed::Device device = m_bed.AddSerialVellamox();
    char real[PATH_MAX];
    ASSERT_NE(realpath((m_bed.RootDir() + device.ttyNode).c_str(), real), nullptr);
    ASSERT_EQ(chown(real, 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(real, 0660), 0);
    // The unprivileged program must still see the fake sysfs and /dev, and
    // reach the testbed's ioctl socket.
    ASSERT_EQ(chmod(m_bed.RootDir().c_str(), 0755), 0);
    ASSERT_EQ(chmod((m_bed.RootDir() + "/ioctl/_default").c_str(), 0666), 0);

    Child child({VLK_CLI_SHORT_PATH, "status"}, true);
    const Outcome status = child.Wait(60000);
    EXPECT_EQ(status.code, 4) << status.err << status.out;
    EXPECT_EQ(LineCount(status.err), 1u) << status.err;
    EXPECT_NE(status.err.find("dialout"), std::string::npos) << status.err;
}

TEST_F(CliTest, StatusGivesTheVersionBlock)
{
    StartDevice();
    const Outcome json = RunCli({"status", "--json"});
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(json.err, "");
    const Json::Value value = ParseJson(json.out);
    EXPECT_EQ(value["connected"], true);
    EXPECT_EQ(value["sdkVersion"], m_options.sdkVersion);
    EXPECT_EQ(value["build"], m_options.build);
    EXPECT_EQ(value["bootBuild"], m_options.bootBuild);
    EXPECT_EQ(value["serialNumber"], m_options.serialNumber);
    EXPECT_EQ(value["target"], m_options.target);
    EXPECT_EQ(value["port"], m_device->TtyNode());

    const Outcome text = RunCli({"status"});
    EXPECT_EQ(text.code, 0);
    EXPECT_NE(text.out.find("  serial number: " + m_options.serialNumber + "\n"), std::string::npos)
        << text.out;
}

TEST_F(CliTest, UpdateInstallsANewVersionWithTheRealDeadlines)
{
    StartDevice();
    std::string error;
    ASSERT_TRUE(vsim::MakeOsFile(File("new.vxos"), "2.0.0", 2 << 20, &error)) << error;
    const Outcome outcome = RunCli({"update", File("new.vxos")}, false);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    // Plain progress lines (standard output is a pipe), the copy in tenths,
    // and the final version last.
    EXPECT_NE(outcome.out.find("Copying files to Vellamox... 100 %\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("Applying Update...\n"), std::string::npos) << outcome.out;
    const std::string last = "Update Successful: Device firmware version is: 2.0.0.\n";
    ASSERT_GE(outcome.out.size(), last.size());
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - last.size()), last);
    EXPECT_EQ(m_device->SdkVersion(), "2.0.0");
    EXPECT_EQ(Sent("fwup"), std::vector<std::string>{"fwup /new.vxos"});
    EXPECT_TRUE(m_device->StorageFiles().empty());
}

// Two programs for one device: while the first updates it (here while it is a
// disk, between its restarts), the second is told that another program is
// updating it and leaves it alone; the first update ends well.
TEST_F(CliTest, ASecondProgramLeavesADeviceBeingUpdatedAlone)
{
    StartDevice();
    std::string error;
    ASSERT_TRUE(vsim::MakeOsFile(File("new.vxos"), "2.0.0", 1 << 20, &error)) << error;
    // Started as from ssh or cron (no runtime folder), the others as from a
    // desktop session: the claim is where every program looks all the same.
    unsetenv("XDG_RUNTIME_DIR");
    Child first({VLK_CLI_PATH, "update", File("new.vxos")});
    ASSERT_TRUE(vlktest::PumpUntil([&] { return m_device->Mode() == vsim::DeviceMode::DataDisk; }, 20000));
    const std::string runtime = File("run");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"status"}, {"reset", "--yes"}, {"update", File("new.vxos")}}) {
        const Outcome second = RunCli(command);
        EXPECT_EQ(second.code, 5) << command[0];
        EXPECT_EQ(second.err, "vellamox: the Vellamox on USB port 1-1 is being updated by another program\n")
            << command[0];
        if (command[0] == "status") {
            // It is there, only busy: not "no Vellamox".
            EXPECT_EQ(second.out,
                      "A Vellamox is connected, but cannot be used now: another program is using it.\n");
        }
    }
    unsetenv("XDG_RUNTIME_DIR");

    const Outcome outcome = first.Wait(120000);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(m_device->SdkVersion(), "2.0.0");
    EXPECT_EQ(Sent("fwup"), std::vector<std::string>{"fwup /new.vxos"});
    EXPECT_EQ(Sent("factoryreset"), std::vector<std::string>());
    EXPECT_EQ(Sent("datadisk").size(), 2u) << "the first update's copy and clean-up, and no more";
}

// A device that another program is updating (it holds the device's lock) is
// listed, but not greeted, and no command takes it.
TEST_F(CliTest, ADeviceAnotherProgramIsUpdatingIsListedButNotGreeted)
{
    StartDevice();
    vlktest::OtherProcess other = linktest::OtherProgram::HoldingDeviceLock("1-1");
    ASSERT_TRUE(other.Holding());

    const Outcome listed = RunCli({"list", "--json"});
    EXPECT_EQ(listed.code, 0) << listed.err;
    const Json::Value devices = ParseJson(listed.out)["devices"];
    ASSERT_EQ(devices.size(), 1u) << listed.out;
    EXPECT_EQ(devices[0]["versionProblem"],
              "the Vellamox on USB port 1-1 is being updated by another program")
        << listed.out;
    for (const char* command : {"status", "log"}) {
        const Outcome outcome = RunCli({command});
        EXPECT_EQ(outcome.code, 5) << command;
        EXPECT_EQ(outcome.err, "vellamox: the Vellamox on USB port 1-1 is being updated by another program\n")
            << command;
    }
    EXPECT_TRUE(m_device->Commands().empty()) << m_device->Commands().front();
}

// Another Vellamox on the next port: the update stays with the device chosen
// by its port through its restarts, while the other one is the only device in
// serial mode; the other one is not even greeted.
TEST_F(CliTest, UpdateStaysWithItsDeviceWhileAnotherIsConnected)
{
    m_options.port = "1-1";
    m_options.usbSerial = "USB-A";
    StartDevice();
    vsim::DeviceOptions otherOptions = m_options;
    otherOptions.port = "1-2";
    otherOptions.serialNumber = "VLX0009999";
    otherOptions.usbSerial = "USB-B";
    otherOptions.log = [log = m_deviceLog](const std::string& line) { log->Add("other: " + line); };
    vsim::VirtualVellamox other(m_bed, otherOptions);
    std::string error;
    ASSERT_TRUE(other.Start(&error)) << error;
    ASSERT_TRUE(other.WriteStorageFile("save.dat", "the owner's progress"));
    ASSERT_TRUE(vsim::MakeOsFile(File("new.vxos"), "2.0.0", 1 << 20, &error)) << error;

    const Outcome outcome = RunCli({"--verbose", "update", "--device", "1-1", File("new.vxos")}, false);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(m_device->SdkVersion(), "2.0.0");
    EXPECT_EQ(other.SdkVersion(), "1.9.0");
    EXPECT_TRUE(other.Commands().empty()) << other.Commands().front();
    EXPECT_EQ(other.StorageFiles(), std::vector<std::string>{"save.dat"});
    EXPECT_EQ(other.Mode(), vsim::DeviceMode::Serial);
    EXPECT_NE(outcome.err.find("Using the Vellamox on USB port 1-1 (serial VLX0001234); another is connected "
                               "on 1-2."),
              std::string::npos)
        << outcome.err;
}

namespace {

const std::vector<int> kEndRequests = {SIGINT, SIGTERM, SIGHUP};

/// True when the device was sent nothing but the greeting: the commands that
/// ask for its version and set its clock.
bool OnlyGreeted(const std::vector<std::string>& commands)
{
    return std::all_of(commands.begin(), commands.end(), [](const std::string& command) {
        return command == "echo off" || command == "version" || command.rfind("settime ", 0) == 0;
    });
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

/// Holds the serial port lock on the tty `node`, as another program would.
class PortHolder
{
public:
    explicit PortHolder(const std::string& node)
        : m_fd(open(node.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC))
    {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        m_locked = m_fd >= 0 && fcntl(m_fd, F_SETLK, &lock) == 0;
    }
    ~PortHolder()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool Locked() const { return m_locked; }

private:
    int m_fd;
    bool m_locked = false;
};

void SendToDevice(const std::string& ttyNode, const std::string& line)
{
    const int fd = open(ttyNode.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << ttyNode << ": " << std::strerror(errno);
    const std::string bytes = line + "\n";
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

} // namespace

// One free device in serial mode, one whose port another program holds, and
// one that is a data disk: only the free one is greeted, and only greeted.
TEST_F(CliTest, ListShowsEveryDeviceAndTheVersionOfThoseWhosePortIsFree)
{
    m_options.port = "1-1";
    StartDevice();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    auto held = StartAnother("1-2", "VLX0000002");
    auto disk = StartAnother("1-3", "VLX0000003");
    SendToDevice(disk->TtyNode(), "datadisk");
    ASSERT_TRUE(vlktest::PumpUntil([&] { return disk->Mode() == vsim::DeviceMode::DataDisk; }, 10000));
    PortHolder holder(held->TtyNode());
    ASSERT_TRUE(holder.Locked());

    const Outcome json = RunCli({"list", "--json"});
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(LineCount(json.out), 1u) << json.out;
    const Json::Value value = ParseJson(json.out);
    EXPECT_EQ(value["code"], "listed");
    ASSERT_EQ(value["devices"].size(), 3u) << json.out;
    const Json::Value& free = value["devices"][0];
    EXPECT_EQ(free["usbPort"], "1-1");
    EXPECT_EQ(free["mode"], "serial");
    EXPECT_EQ(free["tty"], m_device->TtyNode());
    EXPECT_EQ(free["serialNumber"], m_options.serialNumber);
    EXPECT_EQ(free["sdkVersion"], m_options.sdkVersion);
    EXPECT_EQ(free["build"], m_options.build);
    const Json::Value& busy = value["devices"][1];
    EXPECT_EQ(busy["usbPort"], "1-2");
    EXPECT_FALSE(busy.isMember("serialNumber"));
    EXPECT_NE(busy["versionProblem"].asString().find("in use by another program"), std::string::npos);
    const Json::Value& data = value["devices"][2];
    EXPECT_EQ(data["usbPort"], "1-3");
    EXPECT_EQ(data["mode"], "data disk");
    EXPECT_EQ(data["mountPoint"], disk->MountPoint());
    EXPECT_EQ(data["usbSerial"], "USB-VLX0000003");

    const Outcome text = RunCli({"list"});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(LineCount(text.out), 4u) << text.out; // a heading and one line each
    EXPECT_NE(text.out.find("1-1  "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(m_options.serialNumber + "  " + m_options.sdkVersion + "\n"), std::string::npos)
        << text.out;

    EXPECT_TRUE(OnlyGreeted(m_device->Commands())) << Joined(m_device->Commands());
    EXPECT_FALSE(m_device->Commands().empty());
    EXPECT_TRUE(held->Commands().empty()) << Joined(held->Commands());
    EXPECT_EQ(disk->Commands(), std::vector<std::string>{"datadisk"});
}

// A device whose command line is not up yet when its port appears loses the
// greeting; the listing asks it again and so still shows its version.
TEST_F(CliTest, ListGreetsADeviceThatMissedTheGreetingAgain)
{
    m_options.port = "1-1";
    StartDevice();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    auto slow =
        StartAnother("1-2", "VLX0000002", [](vsim::DeviceOptions& o) { o.timings.deafAfterPlugMs = 1500; });
    const Outcome listed = RunCli({"list", "--json"});
    EXPECT_EQ(listed.code, 0) << listed.err;
    const Json::Value devices = ParseJson(listed.out)["devices"];
    ASSERT_EQ(devices.size(), 2u) << listed.out;
    EXPECT_EQ(devices[1]["usbPort"], "1-2") << listed.out;
    EXPECT_EQ(devices[1]["serialNumber"], "VLX0000002") << listed.out;
    EXPECT_FALSE(devices[1].isMember("versionProblem")) << listed.out;
    EXPECT_NE(m_deviceLog->Text().find("not reading yet"), std::string::npos) << "the greeting was not lost";
}

// --device names a device by its USB port path, its tty (with or without
// /dev/) or its serial number; the command takes that one, and the other
// device is at most greeted (when it had to be asked for its serial number).
TEST_F(CliTest, DeviceIsChosenByPortTtyOrSerialNumber)
{
    m_options.port = "1-1";
    m_options.serialNumber = "VLX0000001";
    StartDevice();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    auto second = StartAnother("1-2", "VLX0000002", [](vsim::DeviceOptions& o) { o.sdkVersion = "1.8.0"; });
    const std::string secondTty = second->TtyNode();
    const struct
    {
        std::string id;
        const char* port;
        const char* serialNumber;
        bool otherGreeted; ///< asked for its serial number on the way
    } cases[] = {
        {"1-2", "1-2", "VLX0000002", false},
        {secondTty, "1-2", "VLX0000002", false},
        {secondTty.substr(secondTty.rfind('/') + 1), "1-2", "VLX0000002", false},
        {"VLX0000002", "1-2", "VLX0000002", true},
        // The first one asked says it: the second is not greeted.
        {"VLX0000001", "1-1", "VLX0000001", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        m_device->ClearCommands();
        second->ClearCommands();
        const Outcome outcome = RunCli({"status", "--device", c.id, "--json"});
        EXPECT_EQ(outcome.code, 0) << outcome.err;
        const Json::Value value = ParseJson(outcome.out);
        EXPECT_EQ(value["usbPort"], c.port);
        EXPECT_EQ(value["serialNumber"], c.serialNumber);
        vsim::VirtualVellamox& other = std::string(c.port) == "1-1" ? *second : *m_device;
        EXPECT_TRUE(OnlyGreeted(other.Commands())) << Joined(other.Commands());
        EXPECT_EQ(other.Commands().empty(), !c.otherGreeted) << Joined(other.Commands());
    }

    const struct
    {
        std::string id;
        const char* told;
    } unknown[] = {
        {"1-7", "vellamox: no Vellamox on USB port 1-7; connected: 1-1, 1-2\n"},
        {"/dev/ttyACM9", "vellamox: no Vellamox on /dev/ttyACM9; connected: 1-1, 1-2\n"},
        {"VLX0009999", "vellamox: no Vellamox with serial number VLX0009999; connected: 1-1, 1-2\n"},
    };
    for (const auto& c : unknown) {
        const Outcome outcome = RunCli({"status", "--device", c.id});
        EXPECT_EQ(outcome.code, 3) << c.id;
        EXPECT_EQ(outcome.err, c.told);
    }

    // An update by serial number follows that device through its restarts.
    m_device->ClearCommands();
    std::string error;
    ASSERT_TRUE(vsim::MakeOsFile(File("new.vxos"), "2.0.0", 100000, &error)) << error;
    const Outcome update = RunCli({"update", "--device", "VLX0000002", File("new.vxos"), "--json"});
    EXPECT_EQ(update.code, 0) << update.err;
    const Json::Value result = ParseJson(update.out);
    EXPECT_EQ(result["usbPort"], "1-2");
    EXPECT_EQ(result["serialNumber"], "VLX0000002");
    EXPECT_EQ(result["versionBefore"], "1.8.0");
    EXPECT_EQ(result["deviceVersion"], "2.0.0");
    EXPECT_EQ(second->SdkVersion(), "2.0.0");
    EXPECT_EQ(m_device->SdkVersion(), m_options.sdkVersion);
    EXPECT_TRUE(OnlyGreeted(m_device->Commands())) << Joined(m_device->Commands());

    // Named by its port with the USB serial number it had (as update --all
    // hands it down): another device there now is not taken for it.
    m_device->ClearCommands();
    const Outcome swapped =
        RunCli({"update", "--device", "1-1", "--usb-serial", "USB-GONE", File("new.vxos"), "--json"});
    EXPECT_EQ(swapped.code, 15) << swapped.err;
    EXPECT_EQ(ParseJson(swapped.out)["code"], "different-device");
    EXPECT_NE(swapped.err.find("a different Vellamox is on USB port 1-1 now"), std::string::npos)
        << swapped.err;
    EXPECT_EQ(Joined(m_device->Commands()), "");
}

// With two devices and no --device, an update or a reset could hit the wrong
// one: both refuse before anything is sent and list the devices. status and
// log take the first one and say which.
TEST_F(CliTest, SeveralDevicesWithoutDeviceAreRefusedForUpdateAndReset)
{
    m_options.port = "1-1";
    StartDevice();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    auto second = StartAnother("1-2", "VLX0000002");
    std::string error;
    ASSERT_TRUE(vsim::MakeOsFile(File("new.vxos"), "2.0.0", 100000, &error)) << error;

    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"update", File("new.vxos")}, {"reset", "--yes"}}) {
        const Outcome outcome = RunCli(args);
        EXPECT_EQ(outcome.code, 12) << args[0];
        EXPECT_EQ(outcome.err, "vellamox: more than one Vellamox: choose one with --device\n");
        EXPECT_NE(outcome.out.find("\n1-1  "), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.out.find("\n1-2  "), std::string::npos) << outcome.out;
    }
    const Outcome json = RunCli({"update", File("new.vxos"), "--json"});
    EXPECT_EQ(json.code, 12);
    EXPECT_EQ(LineCount(json.out), 1u) << json.out;
    const Json::Value refused = ParseJson(json.out);
    EXPECT_EQ(refused["code"], "several-devices");
    ASSERT_EQ(refused["devices"].size(), 2u);
    EXPECT_EQ(refused["devices"][1]["usbPort"], "1-2");
    EXPECT_TRUE(m_device->Commands().empty()) << Joined(m_device->Commands());
    EXPECT_TRUE(second->Commands().empty()) << Joined(second->Commands());

    const Outcome status = RunCli({"status", "--json"});
    EXPECT_EQ(status.code, 0) << status.err;
    const Json::Value first = ParseJson(status.out);
    EXPECT_EQ(first["usbPort"], "1-1");
    ASSERT_EQ(first["otherDevices"].size(), 1u);
    EXPECT_EQ(first["otherDevices"][0], "1-2");
    const Outcome statusText = RunCli({"status"});
    EXPECT_NE(statusText.out.find("Also connected on USB port 1-2 (choose with --device).\n"),
              std::string::npos)
        << statusText.out;

    Child log({VLK_CLI_SHORT_PATH, "log"});
    EXPECT_TRUE(log.ReadUntil(
        [](const std::string& out) {
            return out.find("Using the Vellamox on USB port 1-1 (serial VLX0001234); another is connected on "
                            "1-2.") != std::string::npos;
        },
        10000))
        << log.Out();
    log.Signal(SIGINT);
    EXPECT_EQ(log.Wait(10000).code, 0);
    EXPECT_TRUE(second->Commands().empty()) << Joined(second->Commands());
}

// Three devices updated at once, one of which refuses the file: its row says
// why, the others are updated, and the exit code says that not all were. A
// device plugged in meanwhile is left alone.
TEST_F(CliTest, UpdateAllUpdatesEveryDeviceAndTellsWhichFailed)
{
    m_options.port = "1-1";
    m_options.serialNumber = "VLX0000001";
    StartDevice();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    auto second = StartAnother("1-2", "VLX0000002");
    auto refusing = StartAnother("1-3", "VLX0000003", [](vsim::DeviceOptions& o) {
        o.fwupFailedText = "Update failed: bad signature";
    });
    std::string error;
    ASSERT_TRUE(vsim::MakeOsFile(File("new.vxos"), "2.0.0", 1 << 20, &error)) << error;

    Child all({VLK_CLI_SHORT_PATH, "update", "--all", File("new.vxos")});
    // Plain lines, each prefixed with its device, while the updates run.
    ASSERT_TRUE(all.ReadUntil(
        [](const std::string& out) {
            return out.find("): Copying files to Vellamox...") != std::string::npos &&
                   out.find("1-2 (pid ") != std::string::npos;
        },
        30000))
        << all.Out();
    auto late = StartAnother("1-4", "VLX0000004");
    const Outcome outcome = all.Wait(120000);
    EXPECT_EQ(outcome.code, 13) << outcome.err;
    EXPECT_EQ(outcome.err, "vellamox: 1 of 3 updates failed: 1-3\n");
    // Each line names the device and the process that updates it; the table
    // too.
    const std::string table = outcome.out.substr(outcome.out.find("DEVICE  PID"));
    for (const char* port : {"1-1", "1-2", "1-3"}) {
        const size_t named = outcome.out.find(std::string(port) + " (pid ");
        ASSERT_NE(named, std::string::npos) << outcome.out;
        const std::string pid = outcome.out.substr(named + 9, outcome.out.find(')', named) - named - 9);
        EXPECT_GT(std::atoi(pid.c_str()), 0) << pid;
        EXPECT_NE(outcome.out.find(std::string(port) + " (pid " + pid + "): Comparing firmware versions..."),
                  std::string::npos)
            << outcome.out;
        EXPECT_NE(table.find("\n" + std::string(port) + "     " + pid + " "), std::string::npos) << table;
    }
    const auto row = [&table](const std::string& port) {
        const size_t start = table.find("\n" + port + " ");
        const size_t end = start == std::string::npos ? start : table.find('\n', start + 1);
        std::string text =
            start == std::string::npos ? std::string() : table.substr(start + 1, end - start - 1);
        // The pid column's width varies; the rest is what is compared.
        const size_t serial = text.find("VLX");
        return serial == std::string::npos ? text : text.substr(serial);
    };
    EXPECT_EQ(row("1-1"), "VLX0000001  1.9.0   2.0.0  updated") << table;
    EXPECT_EQ(row("1-2"), "VLX0000002  1.9.0   2.0.0  updated") << table;
    EXPECT_EQ(row("1-3"), "VLX0000003  1.9.0   1.9.0  Update Failed: Device firmware version is: "
                          "1.9.0. The device said: Update failed: bad signature")
        << table;
    EXPECT_EQ(m_device->SdkVersion(), "2.0.0");
    EXPECT_EQ(second->SdkVersion(), "2.0.0");
    EXPECT_EQ(refusing->SdkVersion(), "1.9.0");
    EXPECT_TRUE(late->Commands().empty()) << Joined(late->Commands());
    for (vsim::VirtualVellamox* device : {m_device.get(), second.get(), refusing.get()}) {
        EXPECT_TRUE(device->StorageFiles().empty()) << device->Port();
        EXPECT_EQ(device->Mode(), vsim::DeviceMode::Serial) << device->Port();
    }

    // The same by naming the devices, each a different way, with the result in
    // JSON; the fourth device is not named.
    const Outcome named = RunCli({"update", "--device", "1-1", "--device", "VLX0000002", "--device",
                                  refusing->TtyNode(), File("new.vxos"), "--json"});
    EXPECT_EQ(named.code, 13) << named.err;
    EXPECT_EQ(LineCount(named.out), 1u) << named.out;
    const Json::Value value = ParseJson(named.out);
    EXPECT_EQ(value["code"], "some-failed");
    ASSERT_EQ(value["devices"].size(), 3u) << named.out;
    const char* const ports[] = {"1-1", "1-2", "1-3"};
    for (unsigned i = 0; i < 3; ++i) {
        const Json::Value& device = value["devices"][i];
        EXPECT_EQ(device["usbPort"], ports[i]);
        EXPECT_EQ(device["serialNumber"], "VLX000000" + std::to_string(i + 1));
        EXPECT_EQ(device["code"], i < 2 ? "success" : "failed") << ports[i];
        EXPECT_EQ(device["exitCode"], i < 2 ? 0 : 1) << ports[i];
    }
    EXPECT_EQ(value["devices"][2]["deviceReason"], "Update failed: bad signature");
    EXPECT_TRUE(late->Commands().empty()) << Joined(late->Commands());
}

// Ctrl-C on the terminal reaches the whole job: the updates of every device
// go on to their end all the same, and it is said once.
TEST_F(CliTest, UpdateAllGoesOnToItsEndWhenInterrupted)
{
    m_options.port = "1-1";
    StartDevice();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    auto second = StartAnother("1-2", "VLX0000002");
    std::string error;
    ASSERT_TRUE(vsim::MakeOsFile(File("new.vxos"), "2.0.0", 1 << 20, &error)) << error;
    Child all({VLK_CLI_SHORT_PATH, "update", "--all", File("new.vxos")}, false, StandardOutput::Pipe, -1,
              true);
    ASSERT_TRUE(all.ReadUntil(
        [](const std::string& out) {
            return out.find(": Copying files to Vellamox...") != std::string::npos;
        },
        30000))
        << all.Out();
    for (const int sig : kEndRequests) {
        all.SignalGroup(sig);
    }
    const Outcome outcome = all.Wait(120000);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    // The first request is told that they finish; each one after it also
    // where every update stands, one line a device.
    EXPECT_EQ(LineCount(outcome.err), 1u + 2u * 3u) << outcome.err;
    const auto count = [&outcome](const std::string& text) {
        size_t n = 0;
        for (size_t at = outcome.err.find(text); at != std::string::npos;
             at = outcome.err.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count(": the updates cannot be stopped once started; they will finish\n"), 1u) << outcome.err;
    EXPECT_EQ(count(": the updates cannot be stopped once started; they will finish; meanwhile:\n"), 2u)
        << outcome.err;
    EXPECT_NE(outcome.err.find("  1-1 (pid "), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("  1-2 (pid "), std::string::npos) << outcome.err;
    EXPECT_EQ(m_device->SdkVersion(), "2.0.0");
    EXPECT_EQ(second->SdkVersion(), "2.0.0");
}

namespace {

/// The inode of each pipe that process `pid` holds, by descriptor.
std::map<int, ino_t> PipesOf(pid_t pid)
{
    std::map<int, ino_t> pipes;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st;
        if (stat((dir + std::to_string(fd)).c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            pipes[fd] = st.st_ino;
        }
    }
    return pipes;
}

/// The process id that `update --all` shows for the device on `port`, or 0.
pid_t ShownPid(const std::string& out, const std::string& port)
{
    const size_t named = out.find(port + " (pid ");
    return named == std::string::npos ? 0 : std::atoi(out.c_str() + named + port.size() + 6);
}

} // namespace

// Each child of update --all holds its three pipes to the parent and nothing
// else of the parent's. A child that stops answering is shown as such with its
// process id, and another interrupt tells where every update stands.
TEST_F(CliTest, UpdateAllChildrenHoldOnlyTheirOwnDescriptorsAndASilentOneIsShown)
{
    m_options.port = "1-1";
    StartDevice();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    auto second = StartAnother("1-2", "VLX0000002");
    std::string error;
    ASSERT_TRUE(vsim::MakeOsFile(File("new.vxos"), "2.0.0", 1 << 20, &error)) << error;
    Child all({VLK_CLI_SHORT_PATH, "update", "--all", File("new.vxos")}, false, StandardOutput::Pipe, -1,
              true);
    ASSERT_TRUE(all.ReadUntil(
        [](const std::string& out) { return ShownPid(out, "1-1") > 0 && ShownPid(out, "1-2") > 0; }, 30000))
        << all.Out();
    const pid_t stalled = ShownPid(all.Out(), "1-1");
    const pid_t other = ShownPid(all.Out(), "1-2");
    ASSERT_EQ(kill(stalled, SIGSTOP), 0);

    // The parent's pipes, those to the other child included, are not the child's.
    std::string parentPid;
    {
        std::ifstream status("/proc/" + std::to_string(stalled) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("PPid:", 0) == 0) {
                parentPid = line.substr(5);
            }
        }
    }
    const std::map<int, ino_t> parentPipes = PipesOf(std::atoi(parentPid.c_str()));
    ASSERT_FALSE(parentPipes.empty());
    const std::map<int, ino_t> own = PipesOf(stalled);
    for (const auto& [fd, inode] : own) {
        if (fd <= 3) {
            continue; // standard output, standard error and progress
        }
        for (const auto& parent : parentPipes) {
            EXPECT_NE(inode, parent.second)
                << "child descriptor " << fd << " is the parent's " << parent.first;
        }
    }

    ASSERT_TRUE(all.ReadUntil(
        [&](const std::string& out) {
            return out.find("1-1 (pid " + std::to_string(stalled) + "): not answering for ") !=
                   std::string::npos;
        },
        60000))
        << all.Out();
    all.Signal(SIGINT);
    all.Signal(SIGTERM);
    kill(stalled, SIGCONT);
    const Outcome outcome = all.Wait(120000);
    EXPECT_NE(outcome.err.find("meanwhile:\n"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("  1-1 (pid " + std::to_string(stalled) + "): "), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("  1-2 (pid " + std::to_string(other) + "): "), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.out.find("\n1-1     " + std::to_string(stalled) + " "), std::string::npos)
        << outcome.out;
    EXPECT_EQ(second->SdkVersion(), "2.0.0");
}

namespace {

/// The lines a terminal shows after `output`: text overwrites from the cursor
/// on; carriage return, line feed, cursor up (ESC [ n A), erase to the end of
/// the line (ESC [ K) and of the screen (ESC [ J) act as a terminal's do.
std::vector<std::string> Screen(const std::string& output)
{
    std::vector<std::string> lines(1);
    size_t row = 0;
    size_t column = 0;
    for (size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            if (++row == lines.size()) {
                lines.emplace_back();
            }
        } else if (c == '\033' && i + 1 < output.size() && output[i + 1] == '[') {
            size_t end = i + 2;
            while (end < output.size() && std::isdigit(static_cast<unsigned char>(output[end]))) {
                ++end;
            }
            const int count = end > i + 2 ? std::atoi(output.c_str() + i + 2) : 1;
            const char command = end < output.size() ? output[end] : '\0';
            if (command == 'A') {
                row = row >= static_cast<size_t>(count) ? row - static_cast<size_t>(count) : 0;
            } else if (command == 'K' || command == 'J') {
                lines[row].resize(std::min(lines[row].size(), column));
                if (command == 'J') {
                    lines.resize(row + 1);
                }
            }
            i = end;
        } else {
            std::string& line = lines[row];
            if (line.size() <= column) {
                line.resize(column, ' ');
                line += c;
            } else {
                line[column] = c;
            }
            ++column;
        }
    }
    return lines;
}

} // namespace

// On a terminal the progress lines of update --all are redrawn in place; the
// notice an interrupt gets on standard error (the same terminal) stays above
// them, whole, and no stale copy of them is left behind.
TEST_F(CliTest, UpdateAllOnATerminalKeepsItsMessagesAboveTheProgressLines)
{
    m_options.port = "1-1";
    StartDevice();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    auto second = StartAnother("1-2", "VLX0000002");
    std::string error;
    ASSERT_TRUE(vsim::MakeOsFile(File("new.vxos"), "2.0.0", 1 << 20, &error)) << error;
    Child all({VLK_CLI_SHORT_PATH, "update", "--all", File("new.vxos")}, false, StandardOutput::Terminal, -1,
              true);
    // The lines are drawn (the updates are under way); which step they show
    // depends on the moment of the drawing.
    ASSERT_TRUE(all.ReadUntil(
        [](const std::string& out) { return out.find("1-2 (pid ") != std::string::npos; }, 30000))
        << all.Out();
    all.Signal(SIGINT);
    const Outcome outcome = all.Wait(120000);
    EXPECT_EQ(outcome.code, 0) << outcome.out;
    const std::vector<std::string> screen = Screen(outcome.out);
    std::string shown;
    for (const std::string& line : screen) {
        shown += line + "\n";
    }
    const auto notice =
        std::find(screen.begin(), screen.end(),
                  "vellamox: SIGINT: the updates cannot be stopped once started; they will finish");
    ASSERT_NE(notice, screen.end()) << shown;
    // One block of progress lines, below the notice, then the table.
    for (const char* port : {"1-1 (pid ", "1-2 (pid "}) {
        const auto isProgress = [port](const std::string& line) { return line.rfind(port, 0) == 0; };
        EXPECT_EQ(std::count_if(screen.begin(), screen.end(), isProgress), 1) << shown;
        EXPECT_GT(std::find_if(screen.begin(), screen.end(), isProgress), notice) << shown;
    }
    EXPECT_NE(shown.find("DEVICE  PID"), std::string::npos) << shown;
}

// Whatever a device sends is shown escaped wherever it reaches the terminal:
// a serial number that would retitle and clear the terminal, one that
// backspaces over what is shown, one that is not UTF-8 (such a device is
// usable too, and named by what is shown of it).
TEST_F(CliTest, DeviceTextReachesTheTerminalEscaped)
{
    const struct
    {
        std::string serialNumber;
        std::string shown;
        std::string json; ///< the JSON value
    } cases[] = {
        {"VLX\x1b]0;owned\x07\x1b[2J", "VLX\\x1b]0;owned\\x07\\x1b[2J", "VLX\x1b]0;owned\x07\x1b[2J"},
        {"VLX\b\b\bGOOD", "VLX\\x08\\x08\\x08GOOD", "VLX\b\b\bGOOD"},
        {"VLX\xff\xfe"
         "01",
         "VLX\\xff\\xfe01", "VLX\\xff\\xfe01"},
    };
    std::string error;
    ASSERT_TRUE(vsim::MakeOsFile(File("new.vxos"), "2.0.0", 1 << 20, &error)) << error;
    const auto raw = [](const std::string& text) {
        return text.find_first_of("\x1b\x07\x08\xff") != std::string::npos;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        m_device.reset();
        m_options.serialNumber = c.serialNumber;
        m_options.fwupFailedText = "Update failed: \x1b[2J\x08"
                                   "bad";
        StartDevice();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const Outcome status = RunCli({"status"});
        EXPECT_EQ(status.code, 0) << status.err;
        EXPECT_NE(status.out.find("  serial number: " + c.shown + "\n"), std::string::npos) << status.out;
        EXPECT_FALSE(raw(status.out)) << status.out;
        const Outcome json = RunCli({"status", "--json"});
        EXPECT_EQ(ParseJson(json.out)["serialNumber"], c.json) << json.out;
        const Outcome list = RunCli({"list"});
        EXPECT_NE(list.out.find(" " + c.shown + "  "), std::string::npos) << list.out;
        EXPECT_FALSE(raw(list.out)) << list.out;
        const Outcome named = RunCli({"status", "--device", c.shown});
        EXPECT_EQ(named.code, 0) << named.err;

        const Outcome update = RunCli({"update", File("new.vxos")});
        EXPECT_EQ(update.code, 1) << update.err;
        EXPECT_NE(update.err.find("The device said: Update failed: \\x1b[2J\\x08bad"), std::string::npos)
            << update.err;
        EXPECT_FALSE(raw(update.out + update.err)) << update.out << update.err;
        const Outcome all = RunCli({"update", "--all", File("new.vxos")});
        EXPECT_EQ(all.code, 13) << all.err;
        EXPECT_NE(all.out.find(" " + c.shown + "  1.9.0"), std::string::npos) << all.out;
        EXPECT_NE(all.out.find("The device said: Update failed: \\x1b[2J\\x08bad\n"), std::string::npos)
            << all.out;
        EXPECT_FALSE(raw(all.out + all.err)) << all.out << all.err;

        // `log` names the device it takes when another is there; the device's
        // console lines on the way are escaped as before.
        auto other = StartAnother("1-2", "VLX0000002");
        Child log({VLK_CLI_SHORT_PATH, "log", "--device", "1-1"});
        EXPECT_TRUE(log.ReadUntil(
            [&c](const std::string& out) {
                return out.find("Using the Vellamox on USB port 1-1 (serial " + c.shown + ")") !=
                       std::string::npos;
            },
            10000))
            << log.Out();
        log.Signal(SIGINT);
        const Outcome logged = log.Wait(10000);
        EXPECT_EQ(logged.code, 0) << logged.err;
        EXPECT_FALSE(raw(logged.out + logged.err)) << logged.out << logged.err;
    }
}

// An argument is taken as the bytes given: one that is not UTF-8 names nothing
// else (and no other device), a key that is not there is refused, and an OS
// file whose name is not UTF-8 is read, then refused for its name alone.
TEST_F(CliTest, ArgumentsThatAreNotUtf8AreTakenAsTheirBytes)
{
    StartDevice();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    std::string error;
    ASSERT_TRUE(vsim::MakeOsFile(File("new.vxos"), "2.0.0", 1 << 20, &error)) << error;
    // The same file under a name that is not UTF-8 (made by its bytes).
    ASSERT_EQ(link(File("new.vxos").c_str(), File("new\xff.vxos").c_str()), 0) << std::strerror(errno);
    const struct
    {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{"reset", "--device", "NOSUCH\xff", "--yes"},
         3,
         "vellamox: no Vellamox with serial number NOSUCH\\xff; connected: 1-1\n"},
        {{"update", File("new.vxos"), "--key", "/path/no-such-key\xfe"},
         6,
         "vellamox: the key file /path/no-such-key\\xfe cannot be used: No such file or directory\n"},
        {{"update", File("new\xff.vxos")},
         6,
         "vellamox: Update Error: The file name 'new?.vxos' cannot be sent to the device.\n"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = RunCli(c.args);
        EXPECT_EQ(outcome.code, c.code) << c.args[0] << ": " << outcome.err;
        EXPECT_EQ(outcome.err, c.err);
    }
    EXPECT_TRUE(OnlyGreeted(m_device->Commands())) << Joined(m_device->Commands());
    EXPECT_EQ(m_device->SdkVersion(), m_options.sdkVersion);
}

namespace {

struct UpdateCase
{
    const char* name;
    std::function<void(vsim::DeviceOptions&)> fault;
    std::string osVersion; ///< empty: the OS file is not an archive
    std::string osName;
    int exitCode;
    const char* code; ///< "code" of the JSON object
    bool installSent;
    const char* reason; ///< part of the device's reason in the JSON and on standard error; "" none
};

void PrintTo(const UpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliUpdateTest : public CliTest, public ::testing::WithParamInterface<UpdateCase>
{
};

} // namespace

TEST_P(CliUpdateTest, EndsWithItsExitCodeOneJsonObjectAndOneErrorLine)
{
    const UpdateCase& c = GetParam();
    if (c.fault) {
        c.fault(m_options);
    }
    StartDevice();
    std::string error;
    if (c.osVersion.empty()) {
        std::FILE* file = std::fopen(File(c.osName).c_str(), "wb");
        std::fputs("not an archive", file);
        std::fclose(file);
    } else if (c.osName != "missing.vxos") {
        ASSERT_TRUE(vsim::MakeOsFile(File(c.osName), c.osVersion, 100000, &error)) << error;
    }
    const Outcome outcome = RunCli({"update", File(c.osName), "--json"});
    EXPECT_EQ(outcome.code, c.exitCode) << outcome.err;
    const Json::Value value = ParseJson(outcome.out);
    EXPECT_EQ(LineCount(outcome.out), 1u) << "one JSON object, nothing else";
    EXPECT_EQ(value["code"], c.code);
    EXPECT_EQ(LineCount(outcome.err), c.exitCode == 0 ? 0u : 1u) << outcome.err;
    if (c.exitCode != 0) {
        std::string message = value["message"].asString();
        std::replace(message.begin(), message.end(), '\n', ' ');
        EXPECT_EQ(outcome.err,
                  "vellamox: " + message +
                      (*c.reason ? " The device said: " + value["deviceReason"].asString() : "") + "\n");
        EXPECT_NE(value["deviceReason"].asString().find(c.reason), std::string::npos);
    }
    EXPECT_EQ(Sent("fwup").empty(), !c.installSent);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CliUpdateTest,
    ::testing::Values(
        UpdateCase{"SpacesInTheName", [](vsim::DeviceOptions& o) { o.splitArgumentsAtSpaces = true; },
                   "2.0.0", "Vellamox OS (1).vxos", 0, "success", true, ""},
        // White space around the file's version is not part of it.
        UpdateCase{"VersionWithTrailingLineFeed", nullptr, "2.0.0\n", "new.vxos", 0, "success", true, ""},
        UpdateCase{"TooOld", [](vsim::DeviceOptions& o) { o.sdkVersion = "2.1.0"; }, "2.0.0", "new.vxos", 7,
                   "too-old", false, ""},
        UpdateCase{"NotAnArchive", nullptr, "", "new.vxos", 6, "invalid-file", false, ""},
        UpdateCase{"NoSuchFile", nullptr, "2.0.0", "missing.vxos", 6, "cannot-open-file", false, ""},
        UpdateCase{"DiskNeverShows", [](vsim::DeviceOptions& o) { o.neverShowDisk = true; }, "2.0.0",
                   "new.vxos", 8, "disk-not-found", false, ""},
        UpdateCase{"RecoveryDisk", [](vsim::DeviceOptions& o) { o.recoveryInsteadOfData = true; }, "2.0.0",
                   "new.vxos", 8, "recovery-disk", false, ""},
        UpdateCase{"ReadOnlyDisk", [](vsim::DeviceOptions& o) { o.readOnlyDisk = true; }, "2.0.0", "new.vxos",
                   8, "copy-failed", false, ""},
        UpdateCase{"FullDisk", [](vsim::DeviceOptions& o) { o.fullDisk = true; }, "2.0.0", "new.vxos", 8,
                   "copy-failed", false, ""},
        UpdateCase{"CorruptedCopy", [](vsim::DeviceOptions& o) { o.corruptCopies = true; }, "2.0.0",
                   "new.vxos", 8, "copy-mismatch", false, ""},
        UpdateCase{"DeviceStopsReading", [](vsim::DeviceOptions& o) { o.stopReading = true; }, "2.0.0",
                   "new.vxos", 8, "disk-not-found", false, ""},
        UpdateCase{"EjectRefused", [](vsim::DeviceOptions& o) { o.ignoreUnmount = true; }, "2.0.0",
                   "new.vxos", 8, "unmount-failed", false, ""},
        UpdateCase{"InstallFailed",
                   [](vsim::DeviceOptions& o) { o.fwupFailedText = "Update failed: bad signature"; }, "2.0.0",
                   "new.vxos", 1, "failed", true, "bad signature"},
        UpdateCase{"InstallError", [](vsim::DeviceOptions& o) { o.fwupErrorText = "not enough space"; },
                   "2.0.0", "new.vxos", 1, "failed", true, "fwup_error: not enough space"},
        UpdateCase{"NoFlashComplete", [](vsim::DeviceOptions& o) { o.noFlashComplete = true; }, "2.0.0",
                   "new.vxos", 1, "failed", true, ""},
        UpdateCase{"VanishesAtDatadisk",
                   [](vsim::DeviceOptions& o) { o.vanishAt = vsim::VanishStep::Datadisk; }, "2.0.0",
                   "new.vxos", 8, "disk-not-found", false, ""},
        UpdateCase{"VanishesAtEject", [](vsim::DeviceOptions& o) { o.vanishAt = vsim::VanishStep::Eject; },
                   "2.0.0", "new.vxos", 9, "device-not-found", false, ""},
        UpdateCase{"VanishesWhileUnpacking",
                   [](vsim::DeviceOptions& o) { o.vanishAt = vsim::VanishStep::Unpacking; }, "2.0.0",
                   "new.vxos", 8, "disk-not-found", true, ""},
        UpdateCase{"VanishesAtTheUpdateRestart",
                   [](vsim::DeviceOptions& o) { o.vanishAt = vsim::VanishStep::UpdateRestart; }, "2.0.0",
                   "new.vxos", 9, "device-not-found", true, ""},
        UpdateCase{"VanishesAtTheFlashRestart",
                   [](vsim::DeviceOptions& o) { o.vanishAt = vsim::VanishStep::FlashRestart; }, "2.0.0",
                   "new.vxos", 9, "device-not-found", true, ""}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

TEST_F(CliTest, ResetNeedsYesWithoutATerminalAndThenErasesTheDevice)
{
    StartDevice();
    ASSERT_TRUE(m_device->WriteStorageFile("save.dat", "progress"));

    const Outcome refused = RunCli({"reset"});
    EXPECT_EQ(refused.code, 10);
    EXPECT_EQ(LineCount(refused.err), 1u) << refused.err;
    EXPECT_TRUE(Sent("factoryreset").empty());

    const int plugs = m_device->SerialPlugCount();
    const Outcome reset = RunCli({"reset", "--yes"});
    EXPECT_EQ(reset.code, 0) << reset.err;
    EXPECT_EQ(Sent("factoryreset").size(), 1u);
    // The device erases itself and restarts.
    EXPECT_TRUE(vlktest::PumpUntil([&] { return m_device->SerialPlugCount() > plugs; }, 10000));
    EXPECT_TRUE(m_device->StorageFiles().empty());
}

TEST_F(CliTest, AnInterruptWhileLookingForTheDeviceEndsWith130)
{
    // No device: the search would go on for its whole time.
    for (const int sig : kEndRequests) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(strsignal(sig));
            std::vector<std::string> args = {VLK_CLI_SHORT_PATH, "status"};
            if (json) {
                args.push_back("--json");
            }
            Child status(args);
            ASSERT_TRUE(status.WaitUntilCatching(kEndRequests, 10000));
            status.Signal(sig);
            const Outcome outcome = status.Wait(10000);
            EXPECT_EQ(outcome.code, 130) << outcome.err;
            EXPECT_EQ(outcome.err, "vellamox: interrupted\n");
            if (json) {
                EXPECT_EQ(LineCount(outcome.out), 1u) << outcome.out;
                EXPECT_EQ(ParseJson(outcome.out)["code"], "interrupted");
            }
        }
    }
}

TEST_F(CliTest, AnInterruptAtTheResetQuestionCancelsIt)
{
    StartDevice();
    ASSERT_TRUE(m_device->WriteStorageFile("save.dat", "progress"));
    for (const int sig : kEndRequests) {
        SCOPED_TRACE(strsignal(sig));
        // The question is asked only on a terminal.
        int terminal = -1;
        int answerEnd = -1;
        ASSERT_EQ(openpty(&terminal, &answerEnd, nullptr, nullptr, nullptr), 0);
        std::swap(terminal, answerEnd); // the program reads the second end
        Child reset({VLK_CLI_SHORT_PATH, "reset"}, false, StandardOutput::Pipe, answerEnd);
        close(answerEnd);
        ASSERT_TRUE(reset.ReadUntil(
            [](const std::string& out) { return out.find("[y/N] ") != std::string::npos; }, 20000))
            << reset.Out();
        reset.Signal(sig);
        if (!reset.WaitForEnd(10000)) {
            // Still asking: a "y" typed now must not erase the device either.
            EXPECT_EQ(write(terminal, "y\n", 2), 2);
        }
        const Outcome outcome = reset.Wait(20000);
        close(terminal);
        EXPECT_EQ(outcome.code, 130) << outcome.err;
        EXPECT_EQ(LineCount(outcome.err), 1u) << outcome.err;
        EXPECT_NE(outcome.err.find("interrupted"), std::string::npos) << outcome.err;
    }
    EXPECT_TRUE(Sent("factoryreset").empty());
    EXPECT_EQ(m_device->StorageFiles(), std::vector<std::string>{"save.dat"});
}

TEST_F(CliTest, AnUpdateGoesOnToItsEndWhenAskedToStop)
{
    StartDevice();
    std::string error;
    ASSERT_TRUE(vsim::MakeOsFile(File("new.vxos"), "2.0.0", 1 << 20, &error)) << error;
    Child update({VLK_CLI_SHORT_PATH, "update", File("new.vxos")});
    ASSERT_TRUE(update.ReadUntil(
        [](const std::string& out) { return out.find("Copying files to Vellamox...") != std::string::npos; },
        30000))
        << update.Out();
    // The device is a disk now and the copy is under way.
    for (const int sig : kEndRequests) {
        update.Signal(sig);
    }
    const Outcome outcome = update.Wait(120000);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    // Told once, whichever request came first.
    EXPECT_EQ(LineCount(outcome.err), 1u) << outcome.err;
    EXPECT_NE(outcome.err.find(": an update cannot be stopped once started; it will finish\n"),
              std::string::npos)
        << outcome.err;
    const std::string last = "Update Successful: Device firmware version is: 2.0.0.\n";
    ASSERT_GE(outcome.out.size(), last.size());
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - last.size()), last);
    EXPECT_TRUE(m_device->StorageFiles().empty());
    EXPECT_EQ(m_device->Mode(), vsim::DeviceMode::Serial);
}

TEST_F(CliTest, LogFollowsTheConsoleUntilInterruptedAndHoldsThePortMeanwhile)
{
    m_options.timings.consoleIntervalMs = 50;
    StartDevice();
    Child log({VLK_CLI_SHORT_PATH, "log"});
    EXPECT_TRUE(log.ReadUntil(
        [](const std::string& out) { return out.find("pwr: battery") != std::string::npos; }, 10000));
    // It holds the port with the Utility's lock: a second program is turned away.
    const Outcome second = RunCli({"status"});
    EXPECT_EQ(second.code, 5) << second.err;
    log.Signal(SIGINT);
    const Outcome outcome = log.Wait(10000);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.err, "");
}

namespace {

/// A backup folder's manifest is there: the backup is complete.
bool Complete(const std::string& folder)
{
    return access((folder + "/manifest.vxbk").c_str(), F_OK) == 0;
}

} // namespace

TEST_F(CliTest, BackupListAndRestoreGiveOneJsonObjectEach)
{
    m_options.ownerDataMiB = 4;
    StartDevice();
    setenv("XDG_DATA_HOME", File("xdg").c_str(), 1);
    const Outcome backup = RunCli({"backup", "--json"});
    unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(backup.code, 0) << backup.err;
    EXPECT_EQ(LineCount(backup.out), 1u) << backup.out;
    const Json::Value made = ParseJson(backup.out);
    EXPECT_EQ(made["code"].asString(), "success");
    const std::string folder = made["backup"].asString();
    EXPECT_EQ(folder.rfind(File("xdg/vellamox/backups/VLX0001234/"), 0), 0u) << folder;
    EXPECT_TRUE(Complete(folder));
    EXPECT_GT(made["files"].asUInt64(), 50u);
    EXPECT_TRUE(vlktest::PumpUntil([&] { return m_device->Mode() == vsim::DeviceMode::Serial; }, 10000));

    const Outcome listed = RunCli({"backups", "--in", File("xdg/vellamox/backups"), "--json"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    const Json::Value list = ParseJson(listed.out);
    ASSERT_EQ(list["backups"].size(), 1u) << listed.out;
    EXPECT_EQ(list["backups"][0]["folder"].asString(), folder);
    EXPECT_TRUE(list["backups"][0]["complete"].asBool());
    EXPECT_EQ(list["backups"][0]["serialNumber"].asString(), "VLX0001234");
    EXPECT_EQ(list["backups"][0]["files"], made["files"]);

    ASSERT_TRUE(m_device->EditStorage([](const std::string& root) {
        std::ofstream(root + "/saves/slot 1.sav", std::ios::trunc) << "lost";
    }));
    const Outcome restore = RunCli({"restore", folder, "--json"});
    ASSERT_EQ(restore.code, 0) << restore.err;
    const Json::Value restored = ParseJson(restore.out);
    EXPECT_EQ(restored["code"].asString(), "success");
    EXPECT_EQ(restored["restored"].size(), made["files"].asUInt64());
    std::string save;
    ASSERT_TRUE(m_device->EditStorage([&](const std::string& root) {
        std::ifstream in(root + "/saves/slot 1.sav", std::ios::binary);
        save.assign(std::istreambuf_iterator<char>(in), {});
    }));
    std::ifstream in(folder + "/data/saves/slot 1.sav", std::ios::binary);
    EXPECT_EQ(save, std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST_F(CliTest, RestoreRefusesDamagedOrForeignBackupsWithTheirCodes)
{
    m_options.ownerDataMiB = 2;
    StartDevice();
    const Outcome backup = RunCli({"backup", "--to", File("store"), "--json"});
    ASSERT_EQ(backup.code, 0) << backup.err;
    const std::string folder = ParseJson(backup.out)["backup"].asString();
    ASSERT_TRUE(vlktest::PumpUntil([&] { return m_device->Mode() == vsim::DeviceMode::Serial; }, 10000));
    std::string manifest;
    {
        std::ifstream in(folder + "/manifest.vxbk", std::ios::binary);
        manifest.assign(std::istreambuf_iterator<char>(in), {});
    }
    const struct
    {
        const char* name;
        std::string manifest; ///< empty: none
        int code;
        const char* codeName;
    } cases[] = {
        {"damaged", manifest.substr(0, manifest.size() - 10) + "0000000000", 18, "damaged"},
        {"incomplete", "", 18, "incomplete"},
        {"later", "vellamox-backup 9\n", 18, "later-version"},
    };
    for (const auto& c : cases) {
        if (c.manifest.empty()) {
            unlink((folder + "/manifest.vxbk").c_str());
        } else {
            std::ofstream(folder + "/manifest.vxbk", std::ios::binary | std::ios::trunc) << c.manifest;
        }
        m_device->ClearCommands();
        const Outcome outcome = RunCli({"restore", folder, "--json"});
        EXPECT_EQ(outcome.code, c.code) << c.name << ": " << outcome.err;
        EXPECT_EQ(ParseJson(outcome.out)["code"].asString(), c.codeName) << c.name;
        EXPECT_EQ(Sent("datadisk").size(), 0u) << c.name;
    }
}

// Unlike an update, a backup stops at its next file when asked to end; it
// is left incomplete, and the device goes back to serial mode.
TEST_F(CliTest, ABackupStopsAtTheNextFileOnEachEndRequest)
{
    m_options.ownerDataMiB = 2;
    m_options.holdReadOf = "games/big game 1.vxg";
    for (int signal : kEndRequests) {
        const std::string what = strsignal(signal);
        m_device.reset();
        StartDevice();
        Child backup({VLK_CLI_SHORT_PATH, "backup", "--to", File("store"), "--full"});
        ASSERT_TRUE(vlktest::PumpUntil([&] { return m_device->ReadHeld(); }, 20000)) << what;
        backup.Signal(signal);
        m_device->ReleaseHeldRead();
        const Outcome outcome = backup.Wait(60000);
        EXPECT_EQ(outcome.code, 130) << what << ": " << outcome.err;
        EXPECT_NE(outcome.err.find("The backup was stopped: it is incomplete."), std::string::npos)
            << what << ": " << outcome.err;
        EXPECT_TRUE(vlktest::PumpUntil([&] { return m_device->Mode() == vsim::DeviceMode::Serial; }, 10000))
            << what;
    }
    const Outcome listed = RunCli({"backups", "--in", File("store"), "--json"});
    const Json::Value list = ParseJson(listed.out)["backups"];
    ASSERT_EQ(list.size(), kEndRequests.size()) << listed.out;
    for (const Json::Value& entry : list) {
        EXPECT_FALSE(entry["complete"].asBool());
        EXPECT_FALSE(Complete(entry["folder"].asString()));
    }
}
