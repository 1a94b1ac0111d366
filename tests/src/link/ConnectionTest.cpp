// The connection on a fake USB bus (umockdev): plugging, unplugging and
// replugging the device, the greeting, presence and disk queries. Runs under
// umockdev-wrapper.
#include "LinkTestSupport.h"
#include "OtherProgram.h"
#include "Serial.h"
#include "Testbed.h"
#include "WxTestSupport.h"
#include "deviceconnection.h"
#include "linux/DiscoveryTestHooks.h"
#include "readthread.h"

#include <wx/evtloop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Calls = std::vector<std::string>;

const std::regex kClockCommand(R"(settime \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z [0-6])");

class ConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vlktestbed::Testbed::InMockEnvironment()) << "run under umockdev-wrapper";
        bed = std::make_unique<vlktestbed::Testbed>();
        conn = std::make_unique<DeviceConnection>(&device);
    }

    void TearDown() override
    {
        conn.reset();
        bed.reset();
    }

    // Checks the greeting: exactly these three lines first, in this order.
    static void ExpectGreeting(linktest::Pty& end, const Lines& extra = {})
    {
        const Lines lines = end.DrainHostLines(200);
        ASSERT_EQ(lines.size(), 3u + extra.size()) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], "echo off");
        EXPECT_EQ(lines[1], "version");
        EXPECT_TRUE(std::regex_match(lines[2], kClockCommand)) << lines[2];
        EXPECT_EQ(Lines(lines.begin() + 3, lines.end()), extra);
    }

    bool WaitForLog(const wxString& message, int timeoutMs = 3000)
    {
        return vlktest::PumpUntil([&] { return log.Contains(message); }, timeoutMs);
    }

    linktest::RecordingDevice device;
    vlktest::LogCapture log;
    std::unique_ptr<vlktestbed::Testbed> bed;
    std::unique_ptr<DeviceConnection> conn;
};

TEST_F(ConnectionTest, PlugUnplugReplug)
{
    conn->RefreshDeviceConnections();
    EXPECT_TRUE(device.calls.empty());
    EXPECT_FALSE(conn->ConnectionIsOpen());

    const vlktestbed::Device first = bed->AddSerialVellamox();
    ASSERT_EQ(first.ttyNode, "/dev/ttyACM0");
    linktest::Pty firstEnd(first.masterFd);
    conn->RefreshDeviceConnections();
    EXPECT_EQ(log.Count("Device Connected: /dev/ttyACM0"), 1u);
    EXPECT_EQ(device.calls, Calls{"state(1)"});
    EXPECT_TRUE(conn->ConnectionIsOpen());
    ExpectGreeting(firstEnd);
    const SerialReadThread* reader = conn->GetReaderThread();
    ASSERT_NE(reader, nullptr);

    firstEnd.Write("hello from the first port\n");
    EXPECT_TRUE(WaitForLog("hello from the first port"));

    // A device that stays is opened once.
    conn->RefreshDeviceConnections();
    EXPECT_EQ(device.calls, Calls{"state(1)"});
    EXPECT_TRUE(firstEnd.DrainHostLines(50).empty());

    // Unplugged in the middle of a line, with a complete line not yet handled.
    firstEnd.Write("complete line\nunfinished li");
    ASSERT_TRUE(linktest::WaitUntil([&] { return reader->QueuedBytes() == 27; }));
    bed->RemoveDevice(first.sysPath);
    conn->RefreshDeviceConnections();
    EXPECT_EQ(log.Count("Device Disconnected: /dev/ttyACM0"), 1u);
    EXPECT_EQ(device.calls, (Calls{"state(1)", "state(0)"}));
    EXPECT_FALSE(conn->ConnectionIsOpen());
    EXPECT_TRUE(reader->IsPausedIdle());
    conn->RefreshDeviceConnections();
    EXPECT_EQ(device.calls.size(), 2u) << "a device that went is reported once";

    // The old node was closed: the device comes back under the same name.
    const vlktestbed::Device second = bed->AddSerialVellamox();
    ASSERT_EQ(second.ttyNode, "/dev/ttyACM0");
    linktest::Pty secondEnd(second.masterFd);
    conn->RefreshDeviceConnections();
    EXPECT_EQ(log.Count("Device Connected: /dev/ttyACM0"), 2u);
    EXPECT_EQ(device.calls, (Calls{"state(1)", "state(0)", "state(1)"}));
    EXPECT_EQ(conn->GetReaderThread(), reader) << "the same reader thread is resumed";
    EXPECT_TRUE(reader->IsRunning());
    ExpectGreeting(secondEnd);

    secondEnd.Write("hello from the second port\n");
    EXPECT_TRUE(WaitForLog("hello from the second port")) << "the old unfinished line is not glued to it";
    EXPECT_TRUE(log.Contains("complete line")) << "lines read before the pause are still delivered";
}

TEST_F(ConnectionTest, PollTimerFindsTheDevice)
{
    const vlktestbed::Device dev = bed->AddSerialVellamox();
    linktest::Pty end(dev.masterFd);
    ASSERT_TRUE(vlktest::PumpUntil([&] { return device.Count("state(1)") == 1; }, 3000));
    ExpectGreeting(end);

    bed->RemoveDevice(dev.sysPath);
    ASSERT_TRUE(vlktest::PumpUntil([&] { return device.Count("state(0)") == 1; }, 3000));
    EXPECT_TRUE(log.Contains("Device Disconnected: /dev/ttyACM0"));
}

TEST_F(ConnectionTest, OtherProductsAreIgnored)
{
    vlktestbed::UsbDeviceInfo usb;
    usb.product = "Vellamox2";
    usb.serial = true;
    bed->AddUsbDevice(usb);
    conn->RefreshDeviceConnections();
    EXPECT_TRUE(device.calls.empty());
    EXPECT_FALSE(conn->ConnectionIsOpen());
}

TEST_F(ConnectionTest, HasDeviceOnceTheVersionBlockIsComplete)
{
    // The block's lines come in no fixed order; until the last of them the
    // version may still be unknown, so the device is not there yet.
    struct Case
    {
        const char* name;
        std::vector<std::string> fields;
    };
    const std::vector<Case> cases = {
        {"serial number first",
         {"serial#=PDU1-Y000042", "target=vellamox-b", "boot_build=b", "build=c", "SDK=2.6.1"}},
        {"serial number last",
         {"target=vellamox-b", "boot_build=b", "build=c", "SDK=2.6.1", "serial#=PDU1-Y000042"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vlktestbed::Device dev = bed->AddSerialVellamox();
        linktest::Pty end(dev.masterFd);
        EXPECT_FALSE(conn->HasDevice()) << "connected, but the version block has not come yet";
        EXPECT_TRUE(conn->ConnectionIsOpen());

        end.Write("~version:\n");
        for (size_t i = 0; i + 1 < c.fields.size(); ++i) {
            end.Write(c.fields[i] + "\n");
            ASSERT_TRUE(WaitForLog(c.fields[i]));
            EXPECT_FALSE(conn->HasDevice()) << "after " << c.fields[i];
        }
        end.Write(c.fields.back() + "\n");
        ASSERT_TRUE(vlktest::PumpUntil([&] { return conn->HasDevice(); }, 3000));
        wxString sdk;
        conn->GetDeviceInfo(nullptr, nullptr, &sdk);
        EXPECT_EQ(sdk, "2.6.1");

        // Unplugged: gone, and the values go with the port path, except the target.
        bed->RemoveDevice(dev.sysPath);
        EXPECT_FALSE(conn->HasDevice());
        EXPECT_EQ(conn->GetSDKVersion(), "");
        EXPECT_EQ(conn->GetSerialNumber(), "");
        log.Clear();
    }

    const vlktestbed::Device again = bed->AddSerialVellamox();
    linktest::Pty againEnd(again.masterFd);
    EXPECT_FALSE(conn->HasDevice());
    // The remembered target lets the new block end without its own target line.
    againEnd.Write("~version:\nboot_build=b2\nbuild=c2\nSDK=2.7.0\nserial#=PDU1-Y000042\nconsole again\n");
    ASSERT_TRUE(vlktest::PumpUntil([&] { return conn->HasDevice(); }, 3000));
    EXPECT_TRUE(WaitForLog("console again"));
    EXPECT_EQ(conn->GetTarget(), "vellamox-b");
    EXPECT_EQ(conn->GetSDKVersion(), "2.7.0");
}

TEST_F(ConnectionTest, ReplyStateEndsWithTheDevice)
{
    // A device unplugged in the middle of a reply (a screen, statistics): the
    // next one must be understood again. The read mode is the owner's and
    // stays as it was.
    struct Case
    {
        const char* name;
        std::string reply;
        DeviceReadMode mode;
        /// The reply is still queued, not yet handled, when the device goes.
        bool stillQueued;
    };
    const std::vector<Case> cases = {
        {"screen", "~screen\npixels\n", DeviceReadModeAutomatic, false},
        {"stats", "~stats:\ncpu 12%\n", DeviceReadModeAutomatic, false},
        {"memstats in manual mode", "~memstats:\nblock 1\n", DeviceReadModeManual, false},
        {"screen still queued", "~screen\npixels\n", DeviceReadModeAutomatic, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vlktestbed::Device first = bed->AddSerialVellamox();
        linktest::Pty firstEnd(first.masterFd);
        conn->RefreshDeviceConnections();
        const SerialReadThread* reader = conn->GetReaderThread();
        ASSERT_NE(reader, nullptr);
        firstEnd.Write(c.reply);
        ASSERT_TRUE(linktest::WaitUntil([&] { return reader->QueuedLines() == 2; }));
        if (!c.stillQueued) {
            ASSERT_TRUE(vlktest::PumpUntil([&] { return reader->QueuedBytes() == 0; }, 3000));
        }
        conn->SetReadMode(c.mode);
        bed->RemoveDevice(first.sysPath);
        conn->RefreshDeviceConnections();

        const vlktestbed::Device second = bed->AddSerialVellamox();
        linktest::Pty secondEnd(second.masterFd);
        conn->RefreshDeviceConnections();
        ExpectGreeting(secondEnd);
        EXPECT_EQ(conn->GetReadMode(), c.mode);
        conn->SetReadMode(DeviceReadModeAutomatic);
        secondEnd.Write("~version:\ntarget=t\nboot_build=b\nbuild=c\nSDK=2.6.1\nserial#=n\nhello again\n");
        EXPECT_TRUE(vlktest::PumpUntil([&] { return conn->HasDevice(); }, 3000))
            << ::testing::PrintToString(log.Messages());
        EXPECT_TRUE(WaitForLog("hello again"));
        bed->RemoveDevice(second.sysPath);
        conn->RefreshDeviceConnections();
    }
}

TEST_F(ConnectionTest, PortInUseIsLoggedOncePerPlugIn)
{
    // Another program holds the port (a second Utility): the connection tries
    // again at every poll, and the update's waits poll many times a second.
    for (int plugIn = 1; plugIn <= 2; ++plugIn) {
        SCOPED_TRACE(plugIn);
        const vlktestbed::Device dev = bed->AddSerialVellamox();
        vlktest::OtherProcess holder([&dev] { return VLK::VellamoxSerialOpen(dev.ttyNode); });
        ASSERT_TRUE(holder.Holding());
        for (int poll = 0; poll < 20; ++poll) {
            EXPECT_FALSE(conn->HasDevice());
        }
        EXPECT_FALSE(conn->ConnectionIsOpen());
        EXPECT_EQ(log.Count("Serial port is in use."), static_cast<size_t>(plugIn));
        bed->RemoveDevice(dev.sysPath);
        conn->RefreshDeviceConnections();
        holder.LetGo();
    }

    // Free again: the port opens.
    const vlktestbed::Device dev = bed->AddSerialVellamox();
    conn->RefreshDeviceConnections();
    EXPECT_TRUE(conn->ConnectionIsOpen());
    EXPECT_EQ(log.Count("Serial port is in use."), 2u);
}

// Another program updates the device (its lock is held: the device may be a
// disk, or between restarts) or talks to it (it holds the serial port): the
// connection neither opens nor looks at it, says why once, and takes it when
// the other program lets go.
TEST_F(ConnectionTest, ADeviceAnotherProgramUpdatesOrTalksToIsLeftAlone)
{
    struct stat root = {};
    ASSERT_EQ(stat("/", &root), 0);
    struct Case
    {
        const char* name;
        bool disk;
        bool updating; // holds the device lock, else the serial port
        const char* said;
    };
    const std::vector<Case> cases = {
        {"updated by another program", false, true,
         "The Vellamox on USB port 1-1 is being updated by another program."},
        {"a disk while another program updates it", true, true,
         "The Vellamox on USB port 1-1 is being updated by another program."},
        {"port held by another program", false, false, "Serial port is in use."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        device.calls.clear();
        const vlktestbed::Device dev =
            c.disk ? bed->AddDiskVellamox(root.st_dev, "VELLAMOX") : bed->AddSerialVellamox();
        ASSERT_EQ(dev.port, "1-1");
        vlktest::OtherProcess other = c.updating ? linktest::OtherProgram::HoldingDeviceLock("1-1")
                                                 : linktest::OtherProgram::HoldingSerialPort(dev.ttyNode);
        ASSERT_TRUE(other.Holding());
        for (int poll = 0; poll < 5; ++poll) {
            conn->RefreshDeviceConnections();
        }
        EXPECT_EQ(conn->GetDevicePort(), "1-1");
        EXPECT_FALSE(conn->ConnectionIsOpen());
        EXPECT_TRUE(device.calls.empty());
        EXPECT_EQ(log.Count(c.said), 1u) << ::testing::PrintToString(log.Messages());
        EXPECT_EQ(conn->DeviceUpdatedElsewhere(), c.updating);
        EXPECT_EQ(conn->PortInUseElsewhere(), !c.updating);
        EXPECT_EQ(conn->DeviceDisk(), "");
        EXPECT_FALSE(log.Contains("Found Device Disk [VELLAMOX]: /"));

        // Let go: the device is this connection's.
        other.LetGo();
        conn->RefreshDeviceConnections();
        EXPECT_FALSE(conn->DeviceUpdatedElsewhere());
        EXPECT_FALSE(conn->PortInUseElsewhere());
        if (c.disk) {
            EXPECT_EQ(conn->DeviceDisk(), "/");
        } else {
            linktest::Pty end(dev.masterFd);
            EXPECT_TRUE(conn->ConnectionIsOpen());
            ExpectGreeting(end);
        }
        bed->RemoveDevice(dev.sysPath);
        conn->RefreshDeviceConnections();
    }
}

TEST_F(ConnectionTest, ControllerModeSurvivesAReconnect)
{
    const vlktestbed::Device dev = bed->AddSerialVellamox();
    linktest::Pty end(dev.masterFd);
    conn->RefreshDeviceConnections();
    ExpectGreeting(end);
    conn->SetUseDeviceAsController(true, false);
    EXPECT_EQ(end.DrainHostLines(), Lines{"controller start"});

    bed->RemoveDevice(dev.sysPath);
    conn->RefreshDeviceConnections();
    const vlktestbed::Device again = bed->AddSerialVellamox();
    linktest::Pty againEnd(again.masterFd);
    conn->RefreshDeviceConnections();
    ExpectGreeting(againEnd, {"controller start"});

    againEnd.Write("~ctl: btn a 1\n");
    ASSERT_TRUE(vlktest::PumpUntil([&] { return device.Count("btn(a,1)") == 1; }, 3000));
}

TEST_F(ConnectionTest, ControllerRequestWithoutADeviceIsNotRemembered)
{
    conn->SetUseDeviceAsController(true, false);
    const vlktestbed::Device dev = bed->AddSerialVellamox();
    linktest::Pty end(dev.masterFd);
    conn->RefreshDeviceConnections();
    ExpectGreeting(end);
}

TEST_F(ConnectionTest, CloseConnectionWithTheDeviceAttached)
{
    const vlktestbed::Device dev = bed->AddSerialVellamox();
    linktest::Pty end(dev.masterFd);
    conn->RefreshDeviceConnections();
    ExpectGreeting(end);
    conn->SetUseDeviceAsController(true, false);
    end.DrainHostLines(50);

    conn->CloseConnection();
    EXPECT_EQ(end.DrainHostLines(), Lines{"controller stop"});
    EXPECT_EQ(device.calls, (Calls{"state(1)", "state(0)"}));
    EXPECT_FALSE(conn->ConnectionIsOpen());
    EXPECT_EQ(conn->GetReaderThread(), nullptr);

    // The next poll connects again, with a new reader and without controller mode.
    log.Clear();
    conn->RefreshDeviceConnections();
    EXPECT_EQ(log.Count("Device Connected: /dev/ttyACM0"), 1u);
    EXPECT_EQ(device.calls, (Calls{"state(1)", "state(0)", "state(1)"}));
    ExpectGreeting(end);
    ASSERT_NE(conn->GetReaderThread(), nullptr);
    end.Write("still talking\n");
    EXPECT_TRUE(WaitForLog("still talking"));
}

TEST_F(ConnectionTest, DestroyedWhileConnectedOrAfterTheDeviceWent)
{
    const vlktestbed::Device dev = bed->AddSerialVellamox();
    linktest::Pty end(dev.masterFd);
    conn->RefreshDeviceConnections();
    conn->SetUseDeviceAsController(true, false);
    end.DrainHostLines(50);
    conn.reset();
    EXPECT_EQ(end.DrainHostLines(), Lines{"controller stop"});
    EXPECT_EQ(device.calls, (Calls{"state(1)", "state(0)"}));
    EXPECT_FALSE(VLK::IsVellamoxSerialOpen());

    // Device gone first: the paused reader is disposed of with the connection.
    device.calls.clear();
    conn = std::make_unique<DeviceConnection>(&device);
    conn->RefreshDeviceConnections();
    bed->RemoveDevice(dev.sysPath);
    conn->RefreshDeviceConnections();
    ASSERT_NE(conn->GetReaderThread(), nullptr);
    EXPECT_TRUE(conn->GetReaderThread()->IsPausedIdle());
    conn.reset();
    EXPECT_EQ(device.calls, (Calls{"state(1)", "state(0)"}));
}

TEST_F(ConnectionTest, DiskQueriesByVolumeName)
{
    // A partition with the device number of a real mount (the root file
    // system) is "mounted" there as far as discovery can tell.
    struct stat root = {};
    ASSERT_EQ(stat("/", &root), 0);

    struct Case
    {
        const char* label;
        bool dataDisk;
        bool bootDisk;
    };
    const std::vector<Case> cases = {
        {"VELLAMOX", true, false},
        {"ZEPHRA", false, true},
        {"vellamox", false, false},
        {"OTHER", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        log.Clear();
        const vlktestbed::Device disk = bed->AddDiskVellamox(root.st_dev, c.label);
        EXPECT_EQ(conn->HasDataDisk(), c.dataDisk);
        EXPECT_EQ(conn->HasBootDisk(), c.bootDisk);
        EXPECT_EQ(conn->GetDeviceDiskLabel(), c.label);
        EXPECT_EQ(conn->DeviceDisk(), "/");
        EXPECT_EQ(log.Count(wxString::Format("Found Device Disk [%s]: /", c.label)), 1u);
        bed->RemoveDevice(disk.sysPath);
        EXPECT_EQ(conn->DeviceDisk(), "");
        EXPECT_FALSE(conn->HasDataDisk());
    }
    EXPECT_TRUE(device.calls.empty()) << "disk mode is no serial connection";
}

// Several Vellamox on the bus: the connection takes one by its rule, follows it
// by its port, and never greets, opens or looks at the disk of another one.
TEST_F(ConnectionTest, ChosenDeviceOnlyWhateverElseIsOnTheBus)
{
    struct stat root = {};
    ASSERT_EQ(stat("/", &root), 0);
    struct Case
    {
        const char* name;
        DeviceChoice choice;
        const char* fixedPort;   // for DeviceChoice::Fixed
        bool held;               // an update holds the device
        const char* first;       // the port it works on
        const char* afterUnplug; // once that one has left the bus
    };
    const std::vector<Case> cases = {
        {"window", DeviceChoice::FirstFoundMovingOn, "", false, "1-2", "1-3"},
        {"window during an update", DeviceChoice::FirstFoundMovingOn, "", true, "1-2", "1-2"},
        {"command line", DeviceChoice::FirstFoundStaying, "", false, "1-2", "1-2"},
        {"chosen port", DeviceChoice::Fixed, "1-3", false, "1-3", "1-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        device.calls.clear();
        vlktestbed::Testbed caseBed;
        conn = std::make_unique<DeviceConnection>(&device);
        // A disk (the owner's files on it), then two devices in serial mode.
        const vlktestbed::Device disk = caseBed.AddDiskVellamox(root.st_dev, "VELLAMOX", "1-1");
        const vlktestbed::Device second = caseBed.AddSerialVellamox({}, "1-2", "USB-2");
        const vlktestbed::Device third = caseBed.AddSerialVellamox({}, "1-3", "USB-3");
        linktest::Pty secondEnd(second.masterFd);
        linktest::Pty thirdEnd(third.masterFd);
        if (c.choice == DeviceChoice::Fixed) {
            conn->UseDeviceAt(c.fixedPort);
        } else {
            conn->SetDeviceChoice(c.choice);
        }
        std::unique_ptr<DeviceConnection::Hold> hold;
        if (c.held) {
            hold = std::make_unique<DeviceConnection::Hold>(*conn);
        }
        conn->RefreshDeviceConnections();
        EXPECT_EQ(conn->GetDevicePort(), c.first);
        EXPECT_EQ(conn->DeviceDisk(), "") << "another device's disk";
        EXPECT_FALSE(conn->HasDataDisk());
        linktest::Pty& firstEnd = std::string(c.first) == "1-2" ? secondEnd : thirdEnd;
        linktest::Pty& otherEnd = std::string(c.first) == "1-2" ? thirdEnd : secondEnd;
        ExpectGreeting(firstEnd);
        EXPECT_TRUE(otherEnd.DrainHostLines(50).empty());
        // Which device is used is said once its version block has named it.
        const wxString usingFirst =
            wxString::Format("Using the Vellamox on USB port %s (serial VLX-%c); another is connected on %s.",
                             c.first, c.first[2], std::string(c.first) == "1-2" ? "1-1, 1-3" : "1-1, 1-2");
        EXPECT_FALSE(log.Contains(usingFirst));
        firstEnd.Write(std::string("~version:\ntarget=t\nboot_build=b\nbuild=c\nSDK=2.6.1\nserial#=VLX-") +
                       c.first[2] + "\n");
        ASSERT_TRUE(vlktest::PumpUntil([&] { return conn->HasDevice(); }, 3000));
        EXPECT_EQ(log.Count(usingFirst), 1u) << ::testing::PrintToString(log.Messages());
        EXPECT_EQ(log.Count("Ignoring the Vellamox disk on USB port 1-1: it is not the device in use."), 1u);
        EXPECT_FALSE(log.Contains("Found Device Disk [VELLAMOX]: /"));
        // Polls with nothing new say nothing new.
        const size_t logged = log.Messages().size();
        conn->RefreshDeviceConnections();
        conn->RefreshDeviceConnections();
        EXPECT_EQ(log.Messages().size(), logged) << ::testing::PrintToString(log.Messages());

        caseBed.RemoveDevice(std::string(c.first) == "1-2" ? second.sysPath : third.sysPath);
        conn->RefreshDeviceConnections();
        conn->RefreshDeviceConnections();
        EXPECT_EQ(conn->GetDevicePort(), c.afterUnplug);
        if (std::string(c.afterUnplug) != c.first) {
            ExpectGreeting(otherEnd);
            EXPECT_EQ(device.calls, (Calls{"state(1)", "state(0)", "state(1)"}));
            otherEnd.Write("~version:\ntarget=t\nboot_build=b\nbuild=c\nSDK=2.6.1\nserial#=VLX-3\n");
            ASSERT_TRUE(vlktest::PumpUntil([&] { return conn->HasDevice(); }, 3000));
            EXPECT_EQ(
                log.Count("Using the Vellamox on USB port 1-3 (serial VLX-3); another is connected on 1-1."),
                1u)
                << ::testing::PrintToString(log.Messages());
        } else {
            EXPECT_TRUE(otherEnd.DrainHostLines(50).empty()) << "another device was greeted";
            EXPECT_EQ(device.calls, (Calls{"state(1)", "state(0)"}));
        }
        EXPECT_EQ(conn->DeviceDisk(), "");
        hold.reset();
        conn.reset();
    }
}

// The device restarts between two looks and comes back under the same tty
// path (the removal and the addition in one batch of device events, or both
// between two polls): the path alone does not tell, the device behind it does.
// The old port is closed and the new device greeted.
TEST(ConnectionRestartTest, SameNodeNameAfterARestartIsANewDevice)
{
    ASSERT_TRUE(vlktestbed::Testbed::InMockEnvironment()) << "run under umockdev-wrapper";
    for (const bool events : {true, false}) {
        SCOPED_TRACE(events ? "device events" : "no device events");
        VLK::TestHooks::SetDeviceEventsUnavailable(!events);
        vlktest::LogCapture log;
        vlktestbed::Testbed bed;
        linktest::RecordingDevice device;
        DeviceConnection conn(&device);
        const vlktestbed::Device before = bed.AddSerialVellamox("ttyACM0", "1-1");
        linktest::Pty beforeEnd(before.masterFd);
        conn.RefreshDeviceConnections();
        ASSERT_EQ(device.calls, Calls{"state(1)"});
        ASSERT_EQ(beforeEnd.DrainHostLines(200).size(), 3u);

        // Gone and back before anything looks, under the name it had.
        bed.RemoveDevice(before.sysPath);
        const vlktestbed::Device after = bed.AddSerialVellamox("ttyACM0", "1-1");
        ASSERT_EQ(after.ttyNode, before.ttyNode);
        linktest::Pty afterEnd(after.masterFd);
        if (events) {
            // One look for the whole batch, in the loop's next turns.
            ASSERT_TRUE(vlktest::PumpUntil([&] { return device.calls.size() == 3; }, 500));
        } else {
            conn.RefreshDeviceConnections();
        }
        EXPECT_EQ(device.calls, (Calls{"state(1)", "state(0)", "state(1)"}));
        EXPECT_EQ(log.Count("Device Disconnected: /dev/ttyACM0"), 1u);
        EXPECT_EQ(log.Count("Device Connected: /dev/ttyACM0"), 2u);
        const Lines greeting = afterEnd.DrainHostLines(200);
        ASSERT_EQ(greeting.size(), 3u) << "the new device was not greeted";
        EXPECT_EQ(greeting[1], "version");

        // The new device is the one talked to and listened to.
        afterEnd.Write("~version:\ntarget=t\nboot_build=b\nbuild=c\nSDK=2.7.0\nserial#=n\n");
        EXPECT_TRUE(vlktest::PumpUntil([&] { return conn.HasDevice(); }, 3000));
        EXPECT_EQ(conn.GetSDKVersion(), "2.7.0");
        EXPECT_TRUE(beforeEnd.DrainHostLines(50).empty()) << "the old device was written to";
    }
    VLK::TestHooks::SetDeviceEventsUnavailable(false);
}

// The platform layer's chosen port is one for the process: a second
// connection that goes takes only its own choice with it.
TEST(ConnectionChoiceTest, ASecondConnectionGoingLeavesTheFirstsChoice)
{
    ASSERT_TRUE(vlktestbed::Testbed::InMockEnvironment()) << "run under umockdev-wrapper";
    vlktestbed::Testbed bed;
    auto first = std::make_unique<DeviceConnection>(nullptr);
    first->UseDeviceAt("1-1");
    {
        DeviceConnection second(nullptr);
        second.UseDeviceAt("1-2");
        EXPECT_EQ(VLK::GetVellamoxPortPath(), "1-2");
    }
    EXPECT_EQ(VLK::GetVellamoxPortPath(), "1-1");
    {
        // Made and gone without choosing: the first's choice is not touched.
        DeviceConnection idle(nullptr);
    }
    EXPECT_EQ(VLK::GetVellamoxPortPath(), "1-1");
    first.reset();
    EXPECT_EQ(VLK::GetVellamoxPortPath(), "");
}

/// One pass of the event loop over what is ready now.
void RunOneLoopTurn()
{
    wxEventLoopGuarantor guarantor;
    wxEventLoopBase::GetActive()->DispatchTimeout(0);
}

// With device events the plug and the unplug are seen in the loop's next turn;
// without them (no udev, a sandbox) the poll timer finds both within a second.
// The connection is new, so its first poll is a second away when it looks.
TEST(ConnectionEventsTest, PlugSeenWithinOneLoopTurnAndThePollStaysWithoutEvents)
{
    ASSERT_TRUE(vlktestbed::Testbed::InMockEnvironment()) << "run under umockdev-wrapper";
    for (const bool events : {true, false}) {
        SCOPED_TRACE(events ? "device events" : "no device events");
        VLK::TestHooks::SetDeviceEventsUnavailable(!events);
        vlktestbed::Testbed bed;
        linktest::RecordingDevice device;
        DeviceConnection conn(&device);

        const vlktestbed::Device dev = bed.AddSerialVellamox();
        linktest::Pty end(dev.masterFd);
        RunOneLoopTurn();
        if (events) {
            EXPECT_EQ(device.calls, Calls{"state(1)"});
        } else {
            EXPECT_TRUE(device.calls.empty()) << "found before any poll";
            EXPECT_TRUE(vlktest::PumpUntil([&] { return device.Count("state(1)") == 1; }, 5000));
        }
        EXPECT_EQ(end.DrainHostLines(200).size(), 3u) << "the greeting";

        bed.RemoveDevice(dev.sysPath);
        RunOneLoopTurn();
        if (events) {
            EXPECT_EQ(device.calls, (Calls{"state(1)", "state(0)"}));
        } else {
            EXPECT_TRUE(vlktest::PumpUntil([&] { return device.Count("state(0)") == 1; }, 5000));
        }
    }
    VLK::TestHooks::SetDeviceEventsUnavailable(false);
}

} // namespace
