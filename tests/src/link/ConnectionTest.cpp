// The connection on a fake USB bus (umockdev): plugging, unplugging and
// replugging the device, the greeting, presence and disk queries. Runs under
// umockdev-wrapper.
#include "LinkTestSupport.h"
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
#include <thread>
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
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bed->RemoveDevice(first.sysPath);
    conn->RefreshDeviceConnections();
    EXPECT_EQ(log.Count("Device Disconnected: /dev/ttyACM0"), 1u);
    EXPECT_EQ(device.calls, (Calls{"state(1)", "state(0)"}));
    EXPECT_FALSE(conn->ConnectionIsOpen());
    EXPECT_TRUE(reader->IsPausedIdle());
    conn->RefreshDeviceConnections();
    EXPECT_EQ(device.calls.size(), 2u) << "a device that went is reported once";

    const vlktestbed::Device second = bed->AddSerialVellamox();
    ASSERT_EQ(second.ttyNode, "/dev/ttyACM1");
    linktest::Pty secondEnd(second.masterFd);
    conn->RefreshDeviceConnections();
    EXPECT_EQ(log.Count("Device Connected: /dev/ttyACM1"), 1u);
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

TEST_F(ConnectionTest, HasDeviceOnceTheSerialNumberIsKnown)
{
    const vlktestbed::Device dev = bed->AddSerialVellamox();
    linktest::Pty end(dev.masterFd);
    EXPECT_FALSE(conn->HasDevice()) << "connected, but the version block has not come yet";
    EXPECT_TRUE(conn->ConnectionIsOpen());

    end.Write("~version:\ntarget=vellamox-b\nboot_build=b\nbuild=c\nSDK=2.6.1\n");
    ASSERT_TRUE(WaitForLog("SDK=2.6.1"));
    EXPECT_FALSE(conn->HasDevice());
    end.Write("serial#=PDU1-Y000042\n");
    ASSERT_TRUE(vlktest::PumpUntil([&] { return conn->HasDevice(); }, 3000));
    EXPECT_EQ(conn->GetSDKVersion(), "2.6.1");

    // Unplugged: gone, and the values go with the port path, except the target.
    bed->RemoveDevice(dev.sysPath);
    EXPECT_FALSE(conn->HasDevice());
    EXPECT_EQ(conn->GetSDKVersion(), "");
    EXPECT_EQ(conn->GetSerialNumber(), "");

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
