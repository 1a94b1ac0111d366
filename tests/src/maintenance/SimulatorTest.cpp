// The device simulator on its own: a small host in the test talks to it over
// the testbed's tty and looks at its disk the way the Utility's platform layer
// does (sysfs under umockdev, /proc/self/mountinfo for the mount).
#include "DeviceLog.h"
#include "OsFile.h"
#include "SimStorage.h"
#include "Testbed.h"
#include "VirtualVellamox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls about every 5 ms on the calling thread. The condition is tested before the clock, so it
// runs at least once even with a zero timeout, and something that came true during the last sleep
// still counts as success.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
// FindPartitionBelow relies on this, since it asks for "uevent" in folders that may have none.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only line feeds and spaces at the end go; leading ones stay. Sysfs attributes end in a line
// feed, so they pass through here before an exact comparison.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Matches a part of a line, not the whole of it: "flash complete" is found in "boot: flash
// complete".
bool Contains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// The host end of the device's tty, opened through umockdev's preload as the
// Utility opens it.
class HostTty
{
public:
    // O_NOCTTY keeps the device's line from becoming the test's controlling terminal, and
    // O_NONBLOCK leaves the waiting to poll() in ReadUntil. A failed open does not throw; it
    // leaves a negative descriptor for IsOpen to report.
    explicit HostTty(const std::string& node)
        : m_fd(open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~HostTty()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    bool IsOpen() const { return m_fd >= 0; }

    void Send(const std::string& line)
    {
        const std::string bytes = line + "\n";
        ASSERT_EQ(write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    /// Lines received until one satisfies `last` (included) or the time is up.
    std::vector<std::string> ReadUntil(const std::function<bool(const std::string&)>& last,
                                       std::chrono::milliseconds timeout)
    {
        // Bytes that do not yet form a whole line stay in m_pending between calls, so a line split
        // over two reads, or over two calls of this method, still comes out in one piece.
        std::vector<std::string> lines;
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Complete lines already held are handed out before the clock is looked at. The return
            // on a match keeps the rest for the next call: with "a\nb\nc" pending and `last`
            // matching "a", the result is {"a"} and "b\nc" stays, so the next call gets "b"
            // without reading.
            for (size_t nl = m_pending.find('\n'); nl != std::string::npos; nl = m_pending.find('\n')) {
                lines.push_back(m_pending.substr(0, nl));
                m_pending.erase(0, nl + 1);
                if (last(lines.back())) {
                    return lines;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than a millisecond counts as no time left.
            // Returning here also keeps a negative timeout away from poll(), which would take it
            // as "wait without limit".
            if (left.count() <= 0) {
                return lines;
            }
            pollfd in = {m_fd, POLLIN, 0};
            if (poll(&in, 1, static_cast<int>(left.count())) > 0 && (in.revents & POLLIN)) {
                char buffer[1024];
                const ssize_t n = read(m_fd, buffer, sizeof buffer);
                // An end of file or a read error adds nothing; the loop goes round and the
                // deadline decides.
                if (n > 0) {
                    m_pending.append(buffer, static_cast<size_t>(n));
                }
            }
        }
    }

    // The condition is never met, so this takes the whole time given. That makes an empty result a
    // proof of silence over that span, and also makes it a plain delay that collects whatever
    // arrives.
    std::vector<std::string> ReadFor(std::chrono::milliseconds time)
    {
        return ReadUntil([](const std::string&) { return false; }, time);
    }

    /// Sends "version" and returns the SDK value of the block.
    std::string AskVersion()
    {
        // The block is taken as complete at its fifth line with a '=', in whatever order the
        // fields come; the "~version:" header and blank lines do not count. Other lines that
        // arrive before the fifth field are dropped, while later ones stay in m_pending, where the
        // install test looks for the flash report. If no SDK line comes within 2 s, the result is
        // empty.
        Send("version");
        std::string sdk;
        int fields = 0;
        ReadUntil(
            [&](const std::string& line) {
                // Searching backwards from position 0 can match only at the start, so this is a
                // "starts with" test. It is used the same way throughout these tests.
                if (line.rfind("SDK=", 0) == 0) {
                    sdk = line.substr(4);
                }
                fields += line.find('=') != std::string::npos ? 1 : 0;
                return fields == 5;
            },
            2s);
        return sdk;
    }

private:
    int m_fd;
    std::string m_pending;
};

// What the Utility's platform layer looks at for a disk-mode Vellamox: the fake
// partition in sysfs (through the preload) and its device number.
struct FakePartition
{
    bool found = false;
    // Text of the form "major:minor", without its line feed, ready to compare with DevText.
    std::string dev;
    std::string uevent;
};

// Walks real directories only (links such as "subsystem" lead back up). Plain
// opendir, which the preload redirects; glob() would look at the real /sys.
void FindPartitionBelow(const std::string& dir, FakePartition& result)
{
    // A folder that cannot be opened is passed over and leaves the result as it was.
    DIR* d = opendir(dir.c_str());
    if (!d) {
        return;
    }
    std::vector<std::string> children;
    while (dirent* entry = readdir(d)) {
        // A link has the type DT_LNK and is left out, which keeps the recursion from going in
        // circles. The test for a leading dot drops "." and "..".
        if (entry->d_type == DT_DIR && entry->d_name[0] != '.') {
            children.push_back(dir + "/" + entry->d_name);
        }
    }
    // Closed before the descent, so that just one folder is open at a time however deep the tree
    // is.
    closedir(d);
    const std::string uevent = ReadText(dir + "/uevent");
    if (uevent.find("DEVTYPE=partition") != std::string::npos) {
        result.found = true;
        result.dev = Trimmed(ReadText(dir + "/dev"));
        result.uevent = uevent;
        // Nothing below a partition is searched, but its siblings still are: if several partitions
        // exist, the last one visited is the one reported.
        return;
    }
    for (const std::string& child : children) {
        FindPartitionBelow(child, result);
    }
}

FakePartition FindDiskModePartition()
{
    FakePartition result;
    DIR* d = opendir("/sys/bus/usb/devices");
    if (!d) {
        return result;
    }
    std::vector<std::string> devices;
    while (dirent* entry = readdir(d)) {
        // Unlike in FindPartitionBelow, the entry type is not checked: the entries of this sysfs
        // folder are links to the devices, and a DT_DIR test would drop them.
        if (entry->d_name[0] != '.') {
            devices.push_back(std::string("/sys/bus/usb/devices/") + entry->d_name);
        }
    }
    closedir(d);
    for (const std::string& device : devices) {
        // The device shows product "5741" while in disk mode and "5740" in serial mode, as the
        // two-device test checks, so a device in serial mode is not searched. Interfaces listed
        // beside the devices have no idProduct and read as empty.
        if (Trimmed(ReadText(device + "/idProduct")) == "5741") {
            FindPartitionBelow(device, result);
        }
    }
    return result;
}

// Gives the form sysfs uses in a "dev" file: major 7 and minor 3 become "7:3".
std::string DevText(dev_t devnum)
{
    return std::to_string(major(devnum)) + ":" + std::to_string(minor(devnum));
}

class SimulatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip leaves SetUp at once and the test body does not run, but TearDown still does,
        // with no device and an empty m_files.
        if (geteuid() != 0) {
            GTEST_SKIP() << "the simulated device loop-mounts its storage: needs root";
        }
        ASSERT_TRUE(vlktestbed::Testbed::InMockEnvironment()) << "run under umockdev-wrapper";
        // These are starting values. A test changes m_options as it needs before it calls
        // StartDevice.
        m_options.timings = vsim::DeviceTimings::Fast();
        m_options.storageMiB = 32;
        // The callback holds its own share of the log, so the log lives as long as any copy of
        // these options. A second device built from a copy writes to the same log.
        m_options.log = [log = m_log](const std::string& text) { log->Add(text); };
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal. m_files is set only once the folder exists, which is what TearDown goes
        // by.
        char dir[] = "/tmp/vellamox-simtest.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_files = dir;
    }

    void TearDown() override
    {
        // The device goes first: what it logs while ending is then in the text printed below, and
        // its record file, if it has one, is no longer in use when the folder is removed.
        m_device.reset();
        if (HasFailure()) {
            std::fprintf(stderr, "device log:\n%s", m_log->Text().c_str());
        }
        // Empty when SetUp was skipped or failed before the folder was made; there is nothing to
        // remove then.
        if (!m_files.empty()) {
            std::string command = "rm -rf '" + m_files + "'";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }

    void StartDevice()
    {
        // The new device is built before the assignment destroys the old one. Tests that start
        // several in a loop therefore reset m_device at the end of each round, or two devices
        // would be on the bus for a moment.
        m_device = std::make_unique<vsim::VirtualVellamox>(m_bed, m_options);
        std::string error;
        ASSERT_TRUE(m_device->Start(&error)) << error;
    }

    // This samples the mode, so one that lasts less than the polling step can be missed. Where a
    // short-lived state matters, the tests read the device's timeline instead.
    bool WaitForMode(vsim::DeviceMode mode, std::chrono::milliseconds timeout = 5s)
    {
        return WaitUntil([&] { return m_device->Mode() == mode; }, timeout);
    }

    /// Waits for the next serial-mode plug-in after `plugs` and opens its tty.
    std::unique_ptr<HostTty> Reconnect(int plugs)
    {
        // The count tells a new plug-in from the old one; the node's name cannot, because the same
        // name may be given again. The caller has to read the count before it sends the command
        // that restarts the device. A null result means that no plug-in came within 5 s.
        if (!WaitUntil([&] { return m_device->SerialPlugCount() > plugs && !m_device->TtyNode().empty(); },
                       5s)) {
            return nullptr;
        }
        return std::make_unique<HostTty>(m_device->TtyNode());
    }

    std::string FixturePath(const std::string& name) const { return m_files + "/" + name; }

    std::shared_ptr<maintenancetest::DeviceLog> m_log = std::make_shared<maintenancetest::DeviceLog>();
    // The bed is declared before the device that is built on it. Members are destroyed in reverse
    // order, so the bed outlives the device even if TearDown did not reset it.
    vlktestbed::Testbed m_bed;
    vsim::DeviceOptions m_options;
    std::unique_ptr<vsim::VirtualVellamox> m_device;
    std::string m_files;
};

TEST_F(SimulatorTest, AnswersVersionWithAllFiveFieldsAndRecordsCommands)
{
    m_options.recordFile = FixturePath("record.txt");
    // Has to stay above the 200 ms of silence checked below and well under the 2 s allowed for the
    // block.
    m_options.timings.answerDelayMs = 300;
    StartDevice();
    ASSERT_EQ(m_device->TtyNode(), "/dev/ttyACM0");
    HostTty host(m_device->TtyNode());
    ASSERT_TRUE(host.IsOpen());

    host.Send("echo off");
    host.Send("version");
    // A slow device: nothing within the delay, the block after it.
    EXPECT_TRUE(host.ReadFor(200ms).empty());
    // Reading stops at the "serial#=" line, so the checks on the other keys also require that it
    // comes last in the default order.
    const std::vector<std::string> block =
        host.ReadUntil([](const std::string& line) { return line.rfind("serial#=", 0) == 0; }, 2s);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block.front(), "~version:");
    for (const char* key : {"target=VX1", "boot_build=", "build=", "SDK=1.9.0", "serial#=VLX0001234"}) {
        EXPECT_TRUE(Contains(block, key)) << key;
    }
    EXPECT_EQ(m_device->Commands(), (std::vector<std::string>{"echo off", "version"}));
    EXPECT_EQ(ReadText(m_options.recordFile), "echo off\nversion\n");
}

TEST_F(SimulatorTest, VersionBlockInAChosenOrderAndPace)
{
    struct Case
    {
        const char* name;
        vsim::VersionOrder order;
        int gapMs;
        // The "~version:" header has index 0, so 1 is the first field and 5 the last.
        size_t serialAt; ///< index of the "serial#=" line in the block
    };
    const std::vector<Case> cases = {
        {"serial first, one burst", vsim::VersionOrder::SerialFirst, 0, 1},
        {"serial last, one burst", vsim::VersionOrder::SerialLast, 0, 5},
        {"serial first, line by line", vsim::VersionOrder::SerialFirst, 80, 1},
        {"serial last, line by line", vsim::VersionOrder::SerialLast, 80, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_options.versionOrder = c.order;
        m_options.timings.versionLineGapMs = c.gapMs;
        StartDevice();
        HostTty host(m_device->TtyNode());
        // Taken before the command is sent, so the time measured can be longer than the device's
        // own pauses but not shorter.
        const auto asked = std::chrono::steady_clock::now();
        host.Send("version");
        size_t fields = 0;
        const std::vector<std::string> block = host.ReadUntil(
            [&](const std::string& line) { return line.find('=') != std::string::npos && ++fields == 5; },
            3s);
        const auto took = std::chrono::steady_clock::now() - asked;
        ASSERT_EQ(block.size(), 6u) << ::testing::PrintToString(block);
        EXPECT_EQ(block[0], "~version:");
        EXPECT_EQ(block[c.serialAt], "serial#=VLX0001234");
        // A gap of 80 ms asks for at least 400 ms. With a gap of 0 the limit is 0 and the check
        // says nothing about pace.
        EXPECT_GE(took, std::chrono::milliseconds(5 * c.gapMs)) << "five pauses between the six lines";
        m_device.reset();
    }
}

TEST_F(SimulatorTest, FlashCompleteWithOrAfterTheVersionReply)
{
    // After the restart that follows an install, with the flash already done
    // when the host asks for the version.
    struct Case
    {
        const char* name;
        int settleMs;
    };
    for (const Case& c : {Case{"with the reply", 0}, Case{"after the reply", 250}}) {
        SCOPED_TRACE(c.name);
        // With no flashing time, the flash is over before the host asks, and settleMs alone
        // decides when the report follows the reply.
        m_options.timings.flashMs = 0;
        m_options.timings.settleMs = c.settleMs;
        StartDevice();
        std::string error;
        ASSERT_TRUE(vsim::WriteZip(FixturePath("os.vxos"), {{"version", "2.0.0"}}, &error)) << error;
        ASSERT_TRUE(m_device->WriteStorageFile("os.vxos", ReadText(FixturePath("os.vxos"))));
        // Read before "fwup" is sent, so that the restart it causes is sure to be counted as a new
        // plug-in.
        const int plugs = m_device->SerialPlugCount();
        {
            // The block closes the old line once the restart has been announced and before the new
            // one is opened.
            HostTty host(m_device->TtyNode());
            host.Send("fwup /os.vxos");
            host.ReadUntil([](const std::string& line) { return line == "fwup: Update ready, restarting"; },
                           3s);
        }
        std::unique_ptr<HostTty> host = Reconnect(plugs);
        ASSERT_TRUE(host);
        host->Send("version");
        const std::vector<std::string> lines = host->ReadUntil(
            [](const std::string& line) { return line.find("flash complete") != std::string::npos; }, 3s);
        ASSERT_TRUE(Contains(lines, "flash complete"));

        // On the device's own clock: the report left with the block's last
        // line (one write) or the chosen time after it.
        // line (one write) or the chosen time after it. The device notes a
        // write just after it, so the host can be quicker than the note.
        double serialAt = -1;
        double flashAt = -1;
        EXPECT_TRUE(WaitUntil(
            [&] {
                for (const vsim::TimelineEvent& event : m_device->Timeline()) {
                    if (event.what.rfind("device< serial#=", 0) == 0) {
                        serialAt = event.ms;
                    } else if (event.what.find("device< boot: flash complete") == 0) {
                        flashAt = event.ms;
                    }
                }
                // Waiting for the flash report is enough: it does not come before the serial
                // number's line, so that line's time has been noted by then.
                return flashAt >= 0;
            },
            2s));
        ASSERT_GE(serialAt, 0);
        ASSERT_GE(flashAt, serialAt);
        if (c.settleMs == 0) {
            // Less than a millisecond apart counts as the same write. In the other case the gap
            // has to reach the chosen 250 ms.
            EXPECT_LT(flashAt - serialAt, 1.0);
        } else {
            EXPECT_GE(flashAt - serialAt, c.settleMs);
        }
        m_device.reset();
    }
}

// The program runs a command beside its devices: the command gets standard
// input, output and error, and none of the simulator's own descriptors (a
// pseudo-terminal master held by the command keeps the device's line open).
TEST(SimulatorProgram, TheCommandItRunsHoldsOnlyTheStandardDescriptors)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the simulated device loop-mounts its storage: needs root";
    }
    char dir[] = "/tmp/vellamox-simfds.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string listing = std::string(dir) + "/fds";
    // The shell's own descriptors, as the command got them: those still open
    // after the glob (whose reading of the folder is one while it lasts),
    // written out once the listing is done.
    std::string output;
    // What follows the bare "--" is the command the simulator runs; the options before it are the
    // simulator's own.
    const int code = vsim::RunProgram(
        {VLK_UMOCKDEV_WRAPPER, VLK_SIM_PATH, "--fast", "--quiet", "--", "/bin/sh", "-c",
         "l=; for f in /proc/$$/fd/*; do [ -e \"$f\" ] && l=\"$l $f\"; done; echo $l > " + listing},
        &output);
    std::ifstream file(listing);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The listing has been read into `text` by now, so the folder can go before the checks, and no
    // failed check leaves it behind.
    vsim::RemoveTree(dir);
    EXPECT_EQ(code, 0) << output;
    std::istringstream paths(text);
    std::vector<std::string> fds;
    for (std::string path; paths >> path;) {
        // Keeps what follows the last slash: "/proc/123/fd/2" becomes "2". The shell sorts what a
        // glob finds, so the order is fixed, and an inherited descriptor such as 5 would show up
        // as a fourth entry.
        fds.push_back(path.substr(path.rfind('/') + 1));
    }
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << text;
}

TEST(ControlScript, ReadsDelaysAndTextsAndRejectsMalformedLines)
{
    std::vector<vsim::ControlStep> steps;
    std::string error;
    // One script holds the tolerated forms: a comment, an empty line, a carriage return before the
    // line feed, leading blanks, a tab after the delay and a last line without a line feed. Three
    // steps remain.
    ASSERT_TRUE(vsim::ParseControlScript("# turn it\n\n100 crank 90.5\r\n  0\tbtn a 1\n25 crankdock 0",
                                         &steps, &error))
        << error;
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].delayMs, 100);
    EXPECT_EQ(steps[0].text, "crank 90.5");
    EXPECT_EQ(steps[1].delayMs, 0);
    EXPECT_EQ(steps[1].text, "btn a 1");
    EXPECT_EQ(steps[2].text, "crankdock 0");

    struct Case
    {
        const char* script;
        const char* error;
    };
    for (const Case& c : {Case{"crank 90", "line 1: expected"},
                          Case{"10 crank\n-5 crank 1", "line 2: expected"}, Case{"10", "line 1: expected"},
                          Case{"10   ", "line 1: no control text"}, Case{"10x crank", "line 1: expected"}}) {
        SCOPED_TRACE(c.script);
        EXPECT_FALSE(vsim::ParseControlScript(c.script, &steps, &error));
        // Only the start of the message is fixed; the rest of the wording may change.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST_F(SimulatorTest, ControlScriptPlaysAfterControllerStartAndStopEndsIt)
{
    std::string error;
    // Each delay counts from the step before it, not from the start: 50, 50 and 2000 ms put the
    // steps at 50, 100 and 2100 ms.
    ASSERT_TRUE(
        vsim::ParseControlScript("50 crank 10\n50 btn a 1\n2000 crank 20", &m_options.controlScript, &error));
    StartDevice();
    auto host = std::make_unique<HostTty>(m_device->TtyNode());
    host->Send("controller start");
    const std::vector<std::string> first =
        host->ReadUntil([](const std::string& line) { return line == "~ctl: btn a 1"; }, 5s);
    ASSERT_EQ(first, (std::vector<std::string>{"~ctl: crank 10", "~ctl: btn a 1"}));

    // Stopped before its last step, then started again: the stopped run's
    // "crank 20" (due 2 s after the first start) never comes; the new run's
    // comes 2.1 s after the second start.
    host->Send("controller stop");
    host->Send("controller start");
    const auto restarted = std::chrono::steady_clock::now();
    const std::vector<std::string> second =
        host->ReadUntil([](const std::string& line) { return line == "~ctl: crank 20"; }, 10s);
    // The time is what tells the runs apart, as the list below would look the same with a leftover
    // step. A "crank 20" from the first run would be due 2000 ms after its "btn a 1", which was
    // read before `restarted` was taken, so it would arrive too early. The new run's step is due
    // after 2100 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - restarted, 2000ms);
    EXPECT_EQ(second, (std::vector<std::string>{"~ctl: crank 10", "~ctl: btn a 1", "~ctl: crank 20"}));
}

TEST_F(SimulatorTest, DataDiskIsARealMountBehindTheFakePartitionAndKeepsItsFiles)
{
    StartDevice();
    {
        HostTty host(m_device->TtyNode());
        host.Send("datadisk");
        ASSERT_TRUE(WaitForMode(vsim::DeviceMode::DataDisk));
    }
    const std::string mountPoint = m_device->MountPoint();
    ASSERT_FALSE(mountPoint.empty());
    struct stat st;
    ASSERT_EQ(stat(mountPoint.c_str(), &st), 0);
    const FakePartition partition = FindDiskModePartition();
    ASSERT_TRUE(partition.found);
    // st_dev of the mount point is the number of the device mounted there, so equality shows that
    // the fake partition announces the device that is really mounted.
    EXPECT_EQ(partition.dev, DevText(st.st_dev));
    EXPECT_NE(partition.uevent.find("ID_FS_LABEL=VELLAMOX"), std::string::npos) << partition.uevent;
    // In disk mode the device has no serial line, and the node's name is empty.
    EXPECT_EQ(m_device->TtyNode(), "");

    {
        // The unnamed stream is destroyed at the end of the statement, which writes out and closes
        // the file. A file still open would make the umount below fail with "busy".
        std::ofstream(mountPoint + "/game.pdx") << "level data";
    }
    // The host ejects: unmounting is what tells the device to leave disk mode.
    ASSERT_EQ(umount(mountPoint.c_str()), 0);
    ASSERT_TRUE(WaitForMode(vsim::DeviceMode::Serial));
    EXPECT_FALSE(FindDiskModePartition().found);
    // Nothing holds the old node open: the kernel gives the same name again.
    EXPECT_EQ(m_device->TtyNode(), "/dev/ttyACM0");
    EXPECT_EQ(m_device->StorageFiles(), std::vector<std::string>{"game.pdx"});

    // The recovery disk is a volume of its own.
    HostTty host(m_device->TtyNode());
    host.Send("bootdisk");
    ASSERT_TRUE(WaitForMode(vsim::DeviceMode::RecoveryDisk));
    EXPECT_NE(FindDiskModePartition().uevent.find("ID_FS_LABEL=ZEPHRA"), std::string::npos);
}

// Two devices on one bus, each on its own port with its own tty, storage,
// serial numbers and version; one changes mode while the other stays.
TEST_F(SimulatorTest, TwoDevicesShareTheBusEachOnItsOwnPort)
{
    m_options.port = "1-1";
    m_options.usbSerial = "USB-A";
    StartDevice();
    // A copy, so everything not changed below, such as the timings and the log callback, is the
    // same for both devices.
    vsim::DeviceOptions otherOptions = m_options;
    otherOptions.port = "1-2";
    otherOptions.usbSerial = "USB-B";
    otherOptions.serialNumber = "VLX0009999";
    otherOptions.sdkVersion = "2.1.0";
    // Being a local variable, this device is gone before TearDown ends the first one and before
    // the shared bed is destroyed.
    vsim::VirtualVellamox other(m_bed, otherOptions);
    std::string error;
    ASSERT_TRUE(other.Start(&error)) << error;
    EXPECT_EQ(m_device->Port(), "1-1");
    EXPECT_EQ(other.Port(), "1-2");
    ASSERT_NE(m_device->TtyNode(), other.TtyNode());
    EXPECT_EQ(Trimmed(ReadText("/sys/bus/usb/devices/1-1/serial")), "USB-A");
    EXPECT_EQ(Trimmed(ReadText("/sys/bus/usb/devices/1-2/serial")), "USB-B");

    HostTty otherHost(other.TtyNode());
    EXPECT_EQ(otherHost.AskVersion(), "2.1.0");
    const std::string otherTty = other.TtyNode();
    {
        HostTty host(m_device->TtyNode());
        EXPECT_EQ(host.AskVersion(), "1.9.0");
        ASSERT_TRUE(m_device->WriteStorageFile("a.txt", "a"));
        host.Send("datadisk");
        ASSERT_TRUE(WaitForMode(vsim::DeviceMode::DataDisk));
    }
    // The disk is on the first device's port, with its storage.
    EXPECT_EQ(Trimmed(ReadText("/sys/bus/usb/devices/1-1/idProduct")), "5741");
    EXPECT_EQ(Trimmed(ReadText("/sys/bus/usb/devices/1-1/serial")), "USB-A");
    EXPECT_EQ(Trimmed(ReadText("/sys/bus/usb/devices/1-2/idProduct")), "5740");
    EXPECT_EQ(ReadText(m_device->MountPoint() + "/a.txt"), "a");
    EXPECT_EQ(other.Mode(), vsim::DeviceMode::Serial);
    EXPECT_EQ(other.TtyNode(), otherTty);
    EXPECT_TRUE(other.StorageFiles().empty());

    ASSERT_EQ(umount(m_device->MountPoint().c_str()), 0);
    ASSERT_TRUE(WaitForMode(vsim::DeviceMode::Serial));
    EXPECT_EQ(m_device->Port(), "1-1");
    EXPECT_EQ(Trimmed(ReadText("/sys/bus/usb/devices/1-1/idProduct")), "5740");
    // The first plug-in counts as 1, so 1 means no restart since Start.
    EXPECT_EQ(other.SerialPlugCount(), 1) << "the other device restarted too";
    // This has to come before the second AskVersion below, which would add another "version" to
    // the list.
    EXPECT_EQ(other.Commands(), std::vector<std::string>{"version"});
    EXPECT_EQ(otherHost.AskVersion(), "2.1.0");
}

TEST_F(SimulatorTest, FactoryResetErasesTheStorageAndRestarts)
{
    StartDevice();
    ASSERT_TRUE(m_device->WriteStorageFile("save.dat", "progress"));
    ASSERT_EQ(m_device->StorageFiles(), std::vector<std::string>{"save.dat"});
    // Taken ahead of the reset: the tty may come back under the same name, so only a higher count
    // shows that the device restarted.
    const int plugs = m_device->SerialPlugCount();
    {
        HostTty host(m_device->TtyNode());
        host.Send("factoryreset");
    }
    std::unique_ptr<HostTty> host = Reconnect(plugs);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->AskVersion(), "1.9.0");
    EXPECT_TRUE(m_device->StorageFiles().empty());
}

struct InstallCase
{
    // Also becomes part of the test's name, so it has to stay unique after everything but letters
    // and digits has turned into '_'.
    const char* name;
    std::vector<std::pair<std::string, std::string>> osEntries; // empty: not a ZIP at all
    // Whether the command names a key, kept apart from whether that file is in the storage. "key
    // missing" sets the first without the second.
    bool withKey;
    bool keyOnDevice;
    // Changes the options before the device starts; null means no fault.
    std::function<void(vsim::DeviceOptions&)> fault;
    const char* expectedLine; // a line (part) the install must print
    bool restarts;            // reaches "Update ready, restarting"
    bool flashReported;       // prints "flash complete" after the restart
    const char* versionAfter; // SDK version at the end
};

// GoogleTest finds this through the parameter's namespace and uses it to print the case by its
// name in place of its raw bytes.
void PrintTo(const InstallCase& c, std::ostream* os)
{
    *os << c.name;
}

class SimulatorInstallTest : public SimulatorTest, public ::testing::WithParamInterface<InstallCase>
{
};

TEST_P(SimulatorInstallTest, FollowsTheInstallToItsEnd)
{
    const InstallCase& c = GetParam();
    // Applied before StartDevice, so that the device is built with the fault in its options.
    if (c.fault) {
        c.fault(m_options);
    }
    StartDevice();

    std::string osBytes = "this is not an archive";
    if (!c.osEntries.empty()) {
        std::string error;
        ASSERT_TRUE(vsim::WriteZip(FixturePath("os.vxos"), c.osEntries, &error)) << error;
        osBytes = ReadText(FixturePath("os.vxos"));
    }
    // The name holds a space on purpose of the command line below: the paths there are not quoted,
    // so the device has to find where the first one ends and the key's path begins.
    ASSERT_TRUE(m_device->WriteStorageFile("new os.vxos", osBytes));
    if (c.keyOnDevice) {
        ASSERT_TRUE(m_device->WriteStorageFile("my.vxkey", "key"));
    }

    int plugs = m_device->SerialPlugCount();
    auto host = std::make_unique<HostTty>(m_device->TtyNode());
    host->Send(c.withKey ? "fwup /new os.vxos /my.vxkey" : "fwup /new os.vxos");
    // Stops at whichever end comes first: a refusal, an "fwup_error:" line or the announced
    // restart. An install that prints none of them costs the full 3 s.
    const std::vector<std::string> progress = host->ReadUntil(
        [](const std::string& line) {
            return line.find("failed") != std::string::npos || line.rfind("fwup_error:", 0) == 0 ||
                   line == "fwup: Update ready, restarting";
        },
        3s);
    EXPECT_TRUE(Contains(progress, c.expectedLine)) << c.name;
    EXPECT_EQ(Contains(progress, "fwup: Update ready, restarting"), c.restarts);
    if (c.restarts) {
        EXPECT_TRUE(Contains(progress, "fwup: Unpacking 50%"));
        host = Reconnect(plugs);
        ASSERT_TRUE(host);
        // Counted anew, because a reported flash is followed by one more restart, and that one has
        // to be told from the restart just seen.
        plugs = m_device->SerialPlugCount();
        // The answer is not used. Asking is what brings the flash report, which comes with the
        // reply or after it and is read next.
        host->AskVersion();
        const std::vector<std::string> boot = host->ReadUntil(
            [](const std::string& line) { return line.find("flash complete") != std::string::npos; }, 2s);
        EXPECT_EQ(Contains(boot, "flash complete"), c.flashReported);
        // Without the report there is no second restart to wait for, and the version is asked on
        // the line already open.
        if (c.flashReported) {
            host = Reconnect(plugs);
            ASSERT_TRUE(host);
        }
    } else {
        // A refused install does not restart the device.
        host->ReadFor(300ms);
        EXPECT_EQ(m_device->SerialPlugCount(), plugs);
    }
    // The host sees the version cut at its line feed, so the expected value is trimmed here. The
    // device's own value below is compared with the line feed in place.
    EXPECT_EQ(host->AskVersion(), Trimmed(c.versionAfter));
    EXPECT_EQ(m_device->SdkVersion(), c.versionAfter);
}

const std::vector<std::pair<std::string, std::string>> kGoodOs = {{"version", "2.0.0"}, {"system.bin", "x"}};

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SimulatorInstallTest,
    ::testing::Values(
        InstallCase{"installs", kGoodOs, false, false, nullptr, "fwup: Unpacking 10%", true, true, "2.0.0"},
        InstallCase{"installs with key", kGoodOs, true, true, nullptr, "fwup: Unpacking", true, true,
                    "2.0.0"},
        // The version entry's bytes are reported as they are; the line feed then
        // ends the SDK line early.
        InstallCase{"trailing line feed",
                    {{"version", "2.0.0\n"}},
                    false,
                    false,
                    nullptr,
                    "fwup: Unpacking",
                    true,
                    true,
                    "2.0.0\n"},
        InstallCase{"key missing", kGoodOs, true, false, nullptr,
                    "fwup: Update failed: file /my.vxkey not found", false, false, "1.9.0"},
        InstallCase{"not a zip", {}, false, false, nullptr, "fwup: Update failed", false, false, "1.9.0"},
        InstallCase{"no version entry",
                    {{"system.bin", "x"}},
                    false,
                    false,
                    nullptr,
                    "fwup: Update failed",
                    false,
                    false,
                    "1.9.0"},
        InstallCase{"version only in a folder",
                    {{"os/version", "2.0.0"}},
                    false,
                    false,
                    nullptr,
                    "fwup: Update failed",
                    false,
                    false,
                    "1.9.0"},
        InstallCase{"version in capitals",
                    {{"VERSION", "2.0.0"}},
                    false,
                    false,
                    nullptr,
                    "fwup: Update failed",
                    false,
                    false,
                    "1.9.0"},
        InstallCase{"empty version",
                    {{"version", ""}},
                    false,
                    false,
                    nullptr,
                    "fwup: Update failed",
                    false,
                    false,
                    "1.9.0"},
        InstallCase{"fault: fwup failed", kGoodOs, false, false,
                    [](vsim::DeviceOptions& o) { o.fwupFailedText = "Update failed: bad signature"; },
                    "fwup: Update failed: bad signature", false, false, "1.9.0"},
        InstallCase{"fault: fwup_error", kGoodOs, false, false,
                    [](vsim::DeviceOptions& o) { o.fwupErrorText = "out of space"; },
                    "fwup_error: out of space", false, false, "1.9.0"},
        InstallCase{"fault: no flash complete", kGoodOs, false, false,
                    [](vsim::DeviceOptions& o) { o.noFlashComplete = true; }, "fwup: Unpacking", true, false,
                    "1.9.0"}),
    [](const ::testing::TestParamInfo<InstallCase>& info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores here: "fault: fwup_error"
        // becomes "fault__fwup_error". The cast is needed because isalnum is undefined for
        // negative char values.
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

struct DiskFaultCase
{
    const char* name;
    std::function<void(vsim::DeviceOptions&)> fault;
    // Whether disk mode is reached at all after "datadisk", whatever happens later.
    bool diskShown;
    // Set only where the disk is shown, since without a mount the umount would fail the test.
    bool unmountByHost;
    vsim::DeviceMode finalMode;
};

void PrintTo(const DiskFaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class SimulatorDiskFaultTest : public SimulatorTest, public ::testing::WithParamInterface<DiskFaultCase>
{
};

TEST_P(SimulatorDiskFaultTest, EndsInTheChosenMode)
{
    const DiskFaultCase& c = GetParam();
    // Called without a check for null, unlike in the install test, so every case here needs a
    // fault.
    c.fault(m_options);
    StartDevice();
    {
        HostTty host(m_device->TtyNode());
        host.Send("datadisk");
    }
    // Where no disk is expected, this waits the full 1.5 s before it can say so.
    EXPECT_EQ(WaitForMode(vsim::DeviceMode::DataDisk, 1500ms), c.diskShown);
    if (c.unmountByHost) {
        const std::string mountPoint = m_device->MountPoint();
        ASSERT_EQ(umount(mountPoint.c_str()), 0);
        // The device's answer to the unmount, as it recorded it: mounted again
        // (it ignores unmounts) or gone from the bus.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::vector<vsim::TimelineEvent> events = m_device->Timeline();
                return std::any_of(events.begin(), events.end(), [](const vsim::TimelineEvent& event) {
                    return event.what == "disk mounted again" || event.what == "disk gone";
                });
            },
            2s));
    }
    EXPECT_TRUE(WaitForMode(c.finalMode, 2s));
    if (c.finalMode == vsim::DeviceMode::DataDisk) {
        struct stat st;
        ASSERT_EQ(stat(m_device->MountPoint().c_str(), &st), 0);
        // After the second mount, the fake partition still has to carry the number of the device
        // that is mounted.
        EXPECT_EQ(FindDiskModePartition().dev, DevText(st.st_dev)) << "mounted again from the same device";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimulatorDiskFaultTest,
    ::testing::Values(DiskFaultCase{"NeverShowsDisk", [](vsim::DeviceOptions& o) { o.neverShowDisk = true; },
                                    false, false, vsim::DeviceMode::Serial},
                      DiskFaultCase{"IgnoresUnmount", [](vsim::DeviceOptions& o) { o.ignoreUnmount = true; },
                                    true, true, vsim::DeviceMode::DataDisk},
                      DiskFaultCase{"VanishesOnDatadisk",
                                    [](vsim::DeviceOptions& o) { o.vanishAt = vsim::VanishStep::Datadisk; },
                                    false, false, vsim::DeviceMode::Gone},
                      DiskFaultCase{"VanishesOnEject",
                                    [](vsim::DeviceOptions& o) { o.vanishAt = vsim::VanishStep::Eject; },
                                    true, true, vsim::DeviceMode::Gone}),
    [](const ::testing::TestParamInfo<DiskFaultCase>& info) { return std::string(info.param.name); });

} // namespace
