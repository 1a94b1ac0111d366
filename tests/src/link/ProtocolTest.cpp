// The connection's line interpreter and commands, with the device played on a
// plain pseudo-terminal: the port is opened and the reader started directly,
// without USB discovery.
#include "LineQueue.h"
#include "LinkTestSupport.h"
#include "Serial.h"
#include "WxTestSupport.h"
#include "deviceconnection.h"
#include "readthread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Logs = std::vector<wxString>;

class ProtocolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        conn = std::make_unique<DeviceConnection>(&device);
        ASSERT_TRUE(VLK::VellamoxSerialOpen(pty.SlavePath()));
        conn->StartReaderThread();
        ASSERT_NE(conn->GetReaderThread(), nullptr);
        log.Clear();
    }

    void TearDown() override
    {
        conn.reset();
        VLK::VellamoxSerialClose();
    }

    void Send(const Lines& lines)
    {
        std::string wire;
        for (const auto& line : lines) {
            wire += line + "\n";
        }
        pty.Write(wire);
        m_sent += wire.size();
    }

    // Handles events until the reader has read everything sent and the
    // connection has taken it all out of the queue.
    bool PumpUntilAllTaken()
    {
        const SerialReadThread* reader = conn->GetReaderThread();
        return vlktest::PumpUntil([&] { return reader->BytesRead() == m_sent && reader->QueuedBytes() == 0; },
                                  5000);
    }

    // For a connection with a new reader.
    void ForgetSent() { m_sent = 0; }

    // Sends the lines and then a marker line, and waits until the marker has
    // been logged as console output; returns what was logged before it.
    Logs SendAndSettle(const Lines& lines)
    {
        const std::string marker = "marker " + std::to_string(++m_markers);
        Lines withMarker = lines;
        withMarker.push_back(marker);
        log.Clear();
        Send(withMarker);
        EXPECT_TRUE(vlktest::PumpUntil([&] { return log.Contains(marker); }, 5000)) << marker;
        Logs logs = log.Messages();
        logs.erase(std::find(logs.begin(), logs.end(), wxString(marker)), logs.end());
        return logs;
    }

    // For lines after which the interpreter leaves the Normal state: a marker
    // would be swallowed too, so this waits until every byte was taken.
    Logs SendAndWait(const Lines& lines)
    {
        log.Clear();
        Send(lines);
        EXPECT_TRUE(PumpUntilAllTaken());
        return log.Messages();
    }

    // Waits, without handling any event, until the reader has queued `lines`
    // complete lines.
    bool WaitForQueuedLines(size_t lines)
    {
        return linktest::WaitUntil([&] { return conn->GetReaderThread()->QueuedLines() == lines; });
    }

    linktest::Pty pty;
    linktest::RecordingDevice device;
    vlktest::LogCapture log;
    std::unique_ptr<DeviceConnection> conn;

private:
    int m_markers = 0;
    uint64_t m_sent = 0;
};

struct InterpreterCase
{
    const char* name;
    bool controller;
    Lines wire;
    Logs logs;
    std::vector<std::string> calls;
};

TEST_F(ProtocolTest, NormalStateLines)
{
    const std::vector<InterpreterCase> cases = {
        {"console line with percent signs", false, {"50% done, %s %d %%"}, {"50% done, %s %d %%"}, {}},
        {"empty lines are ignored", false, {"hello", "", "\r", "world"}, {"hello", "world"}, {}},
        {"stoptrace acknowledgement", false, {"~stoptrace: OK", "~stoptrace: OK more"}, {}, {}},
        {"control messages while not a controller",
         false,
         {"~ctl: crank 90", "~ctl: btn a 1", "~ctl: crankdock 1", "~ctl: nonsense"},
         {},
         {}},
        {"control messages as a controller",
         true,
         {"~ctl: crank 90", "~ctl: crank -12.5", "~ctl: crank", "~ctl: crank 7abc", "~ctl: crankdock 1",
          "~ctl: crankdock 0", "~ctl: crankdock x", "~ctl: btn a 1", "~ctl: btn\tB\t0", "~ctl: btn ab 1",
          "~ctl: btn", "~ctl: accel 1 2 3", "~ctl:  \t crank  3 ", "~ctl: wiggle 3", "~ctl: ", "~ctl:crank 1",
          "~ctl: btn \xC3\xA9 1"},
         {"CTL?: wiggle 3", "CTL?: ", "~ctl:crank 1"},
         {"crank(90)", "crank(-12.5)", "crank(0)", "crank(7)", "dock(1)", "dock(0)", "dock(0)", "btn(a,1)",
          "btn(B,0)", "crank(3)"}},
        {"trace lines",
         false,
         {"~lt:nolua", "~tr: 0x1234  ", "~tr: 0xdead", "~tr: junk %s", "~tr:0x1"},
         {"Trace no Lua", "Invalid trace: junk %s", "~tr:0x1"},
         {}},
        {"trace capture ends at an empty line",
         true,
         {"~lt:", "one", "~ctl: crank 1", "~version:", "~tr: junk", "", "after"},
         {"after"},
         {}},
        {"trace capture ends past 512 characters",
         false,
         {"~lt:", std::string(255, 'a'), std::string(255, 'b'), "hidden", "shown"},
         {"shown"},
         {}},
        {"tags that only look alike are console lines",
         false,
         {"~stats: ", "~memstats:x", "~version: 2", " ~screen", "~STATS:"},
         {"~stats: ", "~memstats:x", "~version: 2", " ~screen", "~STATS:"},
         {}},
        {"invalid UTF-8 is shown marked", false, {"\xFF\x41"}, {"<UTF8ERR>.A"}, {}},
        // A terminal showing the log must not act on the device's bytes, and a
        // NUL must not cut the record short.
        {"control characters are shown escaped",
         true,
         {"\x1b[2J\x1b]0;owned\x07red", "tab\tstays", std::string("nul\0after", 9), "del\x7f c1\xC2\x9B[1m",
          "~tr: \x1b[1m", "~ctl: \x1b[5m"},
         {"\\x1b[2J\\x1b]0;owned\\x07red", "tab\tstays", "nul\\x00after", "del\\x7f c1\\u009b[1m",
          "Invalid trace: \\x1b[1m", "CTL?: \\x1b[5m"},
         {}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.calls.clear();
        conn->SetUseDeviceAsController(c.controller, false);
        pty.DrainHostLines(20);
        EXPECT_EQ(SendAndSettle(c.wire), c.logs);
        EXPECT_EQ(device.calls, c.calls);
    }
}

TEST_F(ProtocolTest, ReplyStatesSwallowEverythingAfterwards)
{
    struct Case
    {
        const char* name;
        Lines wire;
        Logs logs;
    };
    const std::vector<Case> cases = {
        {"screen", {"~screen", "pixels", "more % pixels"}, {"Screenshot begin..."}},
        {"screen by prefix", {"~screenshot 12000", "pixels"}, {"Screenshot begin..."}},
        {"screen ends a trace capture's reach",
         {"~lt:", "captured", "~screen", "pixels"},
         {"Screenshot begin..."}},
        {"stats", {"~stats:", "cpu 12%", "", "after"}, {}},
        {"memstats", {"~memstats:", "block 1", "after"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each state is final, so each case gets a fresh connection.
        conn.reset();
        VLK::VellamoxSerialClose();
        conn = std::make_unique<DeviceConnection>(&device);
        ASSERT_TRUE(VLK::VellamoxSerialOpen(pty.SlavePath()));
        conn->StartReaderThread();
        ForgetSent();

        EXPECT_EQ(SendAndWait(c.wire), c.logs);
        EXPECT_EQ(conn->HandleSerialInput(), "") << "everything was taken";
        Send({"later"});
        EXPECT_TRUE(PumpUntilAllTaken());
        EXPECT_FALSE(log.Contains("later"));
    }
}

TEST_F(ProtocolTest, VersionBlockInAnyOrder)
{
    const Logs logs =
        SendAndSettle({"~version:", "serial#=PDU1-Y012345", "build=old", "SDK=2.6.1 (beta) 100%", "other=1",
                       "commit=abc123", "boot_commit=def456", "target=vellamox-b", "after %d"});
    EXPECT_EQ(logs, (Logs{"serial#=PDU1-Y012345", "build=old", "SDK=2.6.1 (beta) 100%", "other=1",
                          "commit=abc123", "boot_commit=def456", "target=vellamox-b", "after %d"}));
    EXPECT_EQ(conn->GetSerialNumber(), "PDU1-Y012345");
    EXPECT_EQ(conn->GetSDKVersion(), "2.6.1 (beta) 100%");
    EXPECT_EQ(conn->GetTarget(), "vellamox-b");
    wxString bootBuild, build, sdk;
    conn->GetDeviceInfo(&bootBuild, &build, &sdk);
    EXPECT_EQ(bootBuild, "def456");
    EXPECT_EQ(build, "abc123");
    EXPECT_EQ(sdk, "2.6.1 (beta) 100%");
    conn->GetDeviceInfo(nullptr, nullptr, nullptr);

    // With the port closed the values are not handed out.
    conn->PauseReaderThread();
    wxString untouched = "untouched";
    conn->GetDeviceInfo(&untouched, nullptr, nullptr);
    EXPECT_EQ(untouched, "untouched");
}

TEST_F(ProtocolTest, IncompleteVersionBlockKeepsParsing)
{
    // Until all five fields are known every line is a version line: tags are
    // not interpreted, console lines are logged as they are.
    EXPECT_EQ(SendAndSettle({"~version:", "SDK=1.0", "~stats:", "hello %d", "~screen"}),
              (Logs{"SDK=1.0", "~stats:", "hello %d", "~screen"}));
    EXPECT_EQ(SendAndWait({"target=t", "boot_build=b", "build=c", "serial#=s", "~stats:", "swallowed"}),
              (Logs{"target=t", "boot_build=b", "build=c", "serial#=s"}))
        << "back in the Normal state, \"~stats:\" is a tag again";
}

TEST_F(ProtocolTest, FloodIsHandledInSlicesOf101Lines)
{
    Lines lines;
    for (int i = 0; i < 250; ++i) {
        char text[16];
        std::snprintf(text, sizeof(text), "L%03d", i);
        lines.push_back(text);
    }
    Send(lines);
    ASSERT_TRUE(WaitForQueuedLines(lines.size()));
    // Nothing more arrives from the device: the rest still gets handled.
    ASSERT_TRUE(vlktest::PumpUntil([&] { return log.Contains("L249"); }, 5000));

    Logs expected;
    for (int i = 0; i < 250; ++i) {
        expected.push_back(wxString(lines[static_cast<size_t>(i)]));
        if (i == 100 || i == 201) {
            expected.push_back("Serial backlog, continuing...");
        }
    }
    EXPECT_EQ(log.Messages(), expected);
}

TEST_F(ProtocolTest, VersionBlockLinesCountTowardTheSlice)
{
    // A block that never completes keeps the interpreter in the Version
    // state; its lines must not be handled all in one go either.
    Lines lines = {"~version:", "SDK=1.0"};
    for (int i = 0; i < 200; ++i) {
        lines.push_back("junk " + std::to_string(i));
    }
    Send(lines);
    ASSERT_TRUE(WaitForQueuedLines(lines.size()));
    ASSERT_TRUE(vlktest::PumpUntil([&] { return log.Contains("junk 199"); }, 5000));
    const Logs logs = log.Messages();
    Logs expected;
    for (size_t i = 1; i < lines.size(); ++i) {
        expected.push_back(wxString(lines[i]));
        if (i == 100 || i == 201) {
            expected.push_back("Serial backlog, continuing...");
        }
    }
    EXPECT_EQ(logs, expected);
}

TEST_F(ProtocolTest, VersionLinesAreShownEscaped)
{
    EXPECT_EQ(SendAndSettle({"~version:", "target=t\x1b[0m", std::string("SDK=2.0\0", 8), "boot_build=b",
                             "build=c", "serial#=n"}),
              (Logs{"target=t\\x1b[0m", "SDK=2.0\\x00", "boot_build=b", "build=c", "serial#=n"}));
    EXPECT_EQ(conn->GetTarget(), "t\x1b[0m") << "the values stay as the device sent them";
}

// A serial number that is not UTF-8 still completes the block, byte for byte
// (two such numbers that differ in one byte stay different); the log shows the
// line marked, and its escaped form shows the bytes.
TEST_F(ProtocolTest, VersionBlockFieldsThatAreNotUtf8AreKeptByteForByte)
{
    EXPECT_EQ(SendAndSettle({"~version:", "target=t", "SDK=2.0", "boot_build=b", "build=c",
                             "serial#=VLX\xff\xfe"
                             "01"}),
              (Logs{"target=t", "SDK=2.0", "boot_build=b", "build=c", "<UTF8ERR>serial#=VLX..01"}));
    EXPECT_EQ(BytesFromText(conn->GetSerialNumber()), "VLX\xff\xfe"
                                                      "01");
    EXPECT_EQ(EscapeDeviceText(conn->GetSerialNumber()), "VLX\\xff\\xfe01");
}

TEST_F(ProtocolTest, ManualModeTakesOneNormalLinePerCall)
{
    conn->SetReadMode(DeviceReadModeManual);
    Send({"fwup: Copying", "~version:", "target=t", "boot_build=b", "build=c", "SDK=s", "serial#=n",
          "fwup: Update ready, restarting", "", "last"});
    ASSERT_TRUE(WaitForQueuedLines(10));
    vlktest::PumpEvents(50); // notifications in manual mode consume nothing
    EXPECT_TRUE(log.Messages().empty());

    EXPECT_EQ(conn->ReadSerialLine(), "fwup: Copying");
    EXPECT_EQ(log.Messages(), Logs{"fwup: Copying"});
    EXPECT_EQ(conn->ReadSerialLine(), "~version:");
    // The version block is taken as a whole, up to the next Normal-state line.
    EXPECT_EQ(conn->ReadSerialLine(), "fwup: Update ready, restarting");
    EXPECT_EQ(conn->GetSerialNumber(), "n");
    EXPECT_TRUE(log.Contains("fwup: Update ready, restarting"));
    EXPECT_EQ(conn->ReadSerialLine(), "") << "an empty line is a line too";
    EXPECT_EQ(conn->ReadSerialLine(), "last");
    EXPECT_EQ(conn->ReadSerialLine(), "") << "nothing waiting";

    Send({"later"});
    ASSERT_TRUE(vlktest::PumpUntil([&] { return conn->ReadSerialLine() == "later"; }, 3000));
}

TEST_F(ProtocolTest, FlashCompleteIsKeptForTheUpdateUntilTaken)
{
    // After the restart that follows an install the device may report the
    // flash with its version reply, while the connection consumes lines on
    // its own; the update's wait must still learn of it.
    conn->UpdateFirmware("os.vxos", "");
    EXPECT_FALSE(conn->TakeFlashComplete());
    SendAndSettle({"~version:", "target=t", "boot_build=b", "build=c", "SDK=2.0.0", "serial#=n",
                   "boot: flash complete, restarting"});
    EXPECT_TRUE(conn->TakeFlashComplete());
    EXPECT_FALSE(conn->TakeFlashComplete()) << "taken once";

    // Seen inside an unfinished version block too (its lines come in any order).
    SendAndSettle({"~version:", "SDK=2.0.0", "boot: flash complete", "target=t", "boot_build=b", "build=c",
                   "serial#=n"});
    EXPECT_TRUE(conn->TakeFlashComplete());

    // A report from before the install command does not count for it.
    SendAndSettle({"flash complete"});
    conn->UpdateFirmware("os.vxos", "");
    EXPECT_FALSE(conn->TakeFlashComplete());

    // In manual mode the line is handed out and remembered as well.
    conn->SetReadMode(DeviceReadModeManual);
    Send({"flash complete"});
    ASSERT_TRUE(vlktest::PumpUntil([&] { return conn->ReadSerialLine() == "flash complete"; }, 3000));
    EXPECT_TRUE(conn->TakeFlashComplete());
    conn->SetReadMode(DeviceReadModeAutomatic);
}

TEST_F(ProtocolTest, ReadSerialLineInAutomaticModeIsRefused)
{
    Send({"waiting"});
    ASSERT_TRUE(WaitForQueuedLines(1));
    EXPECT_EQ(conn->ReadSerialLine(), "");
    EXPECT_EQ(log.Messages(), Logs{"Attempted to manually read serial connection in automatic mode."});
    ASSERT_TRUE(vlktest::PumpUntil([&] { return log.Contains("waiting"); }, 3000));
}

TEST_F(ProtocolTest, BackToAutomaticHandlesQueuedLinesAtOnce)
{
    conn->SetReadMode(DeviceReadModeManual);
    Send({"a", "b %s"});
    ASSERT_TRUE(WaitForQueuedLines(2));
    vlktest::PumpEvents(50);
    EXPECT_TRUE(log.Messages().empty());

    conn->SetReadMode(DeviceReadModeAutomatic);
    EXPECT_EQ(log.Messages(), (Logs{"a", "b %s"})) << "handled inside SetReadMode, without pumping";
    // Re-armed: later lines are handled again.
    EXPECT_EQ(SendAndSettle({"c"}), Logs{"c"});
}

TEST_F(ProtocolTest, Commands)
{
    struct Case
    {
        const char* name;
        std::function<void()> send;
        std::string wire;
    };
    const std::vector<Case> cases = {
        {"data disk", [&] { conn->RebootToDataDisk(); }, "datadisk"},
        {"recovery disk", [&] { conn->RebootToRecoveryDisk(); }, "bootdisk"},
        {"screenshot", [&] { conn->RequestScreenshot(); }, "screen"},
        {"stats", [&] { conn->RequestStats(); }, "stats"},
        {"memory blocks", [&] { conn->RequestMemoryBlocks(); }, "memstats"},
        {"install without key", [&] { conn->UpdateFirmware("Vellamox-2.6.1.vxos", ""); },
         "fwup /Vellamox-2.6.1.vxos"},
        {"install with key", [&] { conn->UpdateFirmware("Vellamox-2.6.1.vxos", "dev.vxkey"); },
         "fwup /Vellamox-2.6.1.vxos /dev.vxkey"},
        {"install names in UTF-8",
         [&] {
             conn->UpdateFirmware(wxString::FromUTF8("\xC3\x9C"
                                                     "ber 100%.vxos"),
                                  wxString::FromUTF8("k\xC3\xAF.vxkey"));
         },
         "fwup /\xC3\x9C"
         "ber 100%.vxos /k\xC3\xAF.vxkey"},
    };
    pty.DrainHostLines(20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.send();
        EXPECT_EQ(pty.DrainHostLines(), Lines{c.wire});
    }

    // Sent whether or not the port is open; closed, the write only logs.
    conn->PauseReaderThread();
    log.Clear();
    conn->RebootToDataDisk();
    EXPECT_EQ(log.Messages(), Logs{"Serial write Failed: (0 != 9)"});
}

TEST_F(ProtocolTest, ClockCommandIsUtcWithMillisecondsAndWeekday)
{
    pty.DrainHostLines(20);
    const std::time_t before = std::time(nullptr);
    conn->SerialSetTime();
    const std::time_t after = std::time(nullptr);
    const Lines lines = pty.DrainHostLines();
    ASSERT_EQ(lines.size(), 1u);

    const std::regex form(R"(settime (\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.\d{3}Z ([0-6]))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, form)) << lines[0];
    std::tm when = {};
    when.tm_year = std::stoi(m[1]) - 1900;
    when.tm_mon = std::stoi(m[2]) - 1;
    when.tm_mday = std::stoi(m[3]);
    when.tm_hour = std::stoi(m[4]);
    when.tm_min = std::stoi(m[5]);
    when.tm_sec = std::stoi(m[6]);
    const std::time_t sent = timegm(&when);
    EXPECT_GE(sent, before) << "the time is UTC";
    EXPECT_LE(sent, after);
    EXPECT_EQ(std::stoi(m[7]), when.tm_wday) << "weekday of that UTC date, 0 for Sunday";
}

TEST_F(ProtocolTest, UseAsController)
{
    struct Step
    {
        bool open;
        bool use;
        bool force;
        Lines sent;
    };
    const std::vector<Step> steps = {
        {true, true, false, {"controller start"}},
        {true, true, false, {}},
        {true, true, true, {"controller start"}},
        {true, false, false, {"controller stop"}},
        {true, false, false, {}},
        {true, false, true, {"controller stop"}},
        // Closed: switching on is not remembered...
        {false, true, false, {}},
        {true, true, false, {"controller start"}},
        // ...but switching off is.
        {false, false, false, {}},
        {true, false, false, {}},
        {true, true, false, {"controller start"}},
        // Switching on again while closed changes nothing: still on afterwards.
        {false, true, false, {}},
        {true, true, false, {}},
    };
    pty.DrainHostLines(20);
    int index = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(index++);
        if (step.open != conn->ConnectionIsOpen()) {
            if (step.open) {
                ASSERT_TRUE(VLK::VellamoxSerialOpen(pty.SlavePath()));
                conn->StartReaderThread();
            } else {
                conn->PauseReaderThread();
            }
        }
        conn->SetUseDeviceAsController(step.use, step.force);
        EXPECT_EQ(pty.DrainHostLines(), step.sent);
    }
}

TEST_F(ProtocolTest, CloseConnection)
{
    const SerialReadThread* reader = conn->GetReaderThread();
    ASSERT_NE(reader, nullptr);
    conn->SetUseDeviceAsController(true, false);
    pty.DrainHostLines(20);

    conn->CloseConnection();
    EXPECT_EQ(pty.DrainHostLines(), Lines{"controller stop"});
    EXPECT_EQ(device.calls, std::vector<std::string>{"state(0)"});
    EXPECT_FALSE(conn->ConnectionIsOpen());
    EXPECT_EQ(conn->GetReaderThread(), nullptr);

    // Closed already: nothing happens.
    conn->CloseConnection();
    EXPECT_EQ(device.calls.size(), 1u);

    // Open again without the controller flag (it was cleared): no "controller stop".
    ASSERT_TRUE(VLK::VellamoxSerialOpen(pty.SlavePath()));
    conn->StartReaderThread();
    EXPECT_EQ(SendAndSettle({"fresh reader"}), Logs{"fresh reader"});
    conn->CloseConnection();
    EXPECT_TRUE(pty.DrainHostLines().empty());
    EXPECT_EQ(device.calls, (std::vector<std::string>{"state(0)", "state(0)"}));
}

TEST_F(ProtocolTest, PausedReaderOutlivesCloseAndIsDisposedWithTheConnection)
{
    conn->PauseReaderThread();
    EXPECT_FALSE(conn->ConnectionIsOpen());
    conn->CloseConnection();
    ASSERT_NE(conn->GetReaderThread(), nullptr);
    EXPECT_TRUE(conn->GetReaderThread()->IsPausedIdle());
    EXPECT_TRUE(device.calls.empty());
    conn.reset(); // deletes the paused reader (the sanitizer runs check for leaks)
    EXPECT_TRUE(device.calls.empty());
}

TEST_F(ProtocolTest, ReaderThatDoesNotPauseInTimeIsStoppedBeforeThePortCloses)
{
    // Given no time at all, the reader cannot have parked: it may still be
    // inside a read, so it must be gone before the port is closed under it.
    DeviceConnection::SetReaderPauseTimeoutForTesting(0);
    conn->PauseReaderThread();
    DeviceConnection::SetReaderPauseTimeoutForTesting(DeviceConnection::kReaderPauseTimeoutMs);
    EXPECT_TRUE(log.Contains("Reader thread did not pause in time"));
    EXPECT_EQ(conn->GetReaderThread(), nullptr);
    EXPECT_FALSE(conn->ConnectionIsOpen());

    // The next connection starts a reader of its own.
    ASSERT_TRUE(VLK::VellamoxSerialOpen(pty.SlavePath()));
    conn->StartReaderThread();
    ASSERT_NE(conn->GetReaderThread(), nullptr);
    EXPECT_EQ(SendAndSettle({"with a new reader"}), Logs{"with a new reader"});
}

TEST(ProtocolNoReaderTest, PauseClosesThePortEvenWithoutAReader)
{
    linktest::Pty pty;
    DeviceConnection conn(nullptr);
    ASSERT_TRUE(VLK::VellamoxSerialOpen(pty.SlavePath()));
    EXPECT_EQ(conn.HandleSerialInput(), "");
    conn.PauseReaderThread();
    EXPECT_FALSE(conn.ConnectionIsOpen());
}

TEST(ProtocolNoReaderTest, NullHandlerGetsNoCallbacks)
{
    linktest::Pty pty;
    {
        DeviceConnection conn(nullptr);
        ASSERT_TRUE(VLK::VellamoxSerialOpen(pty.SlavePath()));
        conn.StartReaderThread();
        conn.SetUseDeviceAsController(true, false);
        const std::string wire = "~ctl: crank 5\n~ctl: btn a 1\n~ctl: crankdock 1\n";
        pty.Write(wire);
        const SerialReadThread* reader = conn.GetReaderThread();
        EXPECT_TRUE(vlktest::PumpUntil(
            [&] { return reader->BytesRead() == wire.size() && reader->QueuedBytes() == 0; }, 5000));
    } // destroyed while open: closes without a handler to tell
    EXPECT_FALSE(VLK::IsVellamoxSerialOpen());
}

} // namespace
