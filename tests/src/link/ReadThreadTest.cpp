// The serial reader on a real pseudo-terminal: the test writes the device's
// bytes to the master end, the reader reads the slave through the serial layer.
#include "readthread.h"
#include "LineQueue.h"
#include "LinkTestSupport.h"
#include "Serial.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kEventID = 7;

struct ThreadDeleter
{
    void operator()(SerialReadThread* thread) const
    {
        thread->Delete();
        delete thread;
    }
};

class ReadThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(VLK::VellamoxSerialOpen(pty.SlavePath()));
        reader.reset(new SerialReadThread(&events, kEventID));
        ASSERT_EQ(reader->Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(reader->Run(), wxTHREAD_NO_ERROR);
    }

    void TearDown() override
    {
        reader.reset();
        VLK::VellamoxSerialClose();
    }

    bool WaitForEvents(int count, int timeoutMs = 3000)
    {
        return vlktest::PumpUntil([&] { return events.count >= count; }, timeoutMs);
    }

    // Lets the reader finish what it was doing with the bytes it has (it is
    // parked at its stop check, so any notification it was going to post is
    // posted), then handles the events that are pending.
    void SettleReader()
    {
        ASSERT_TRUE(reader->PauseAndWaitIdle());
        vlktest::PumpEvents(0);
        reader->ResumeFromIdle();
    }

    // Waits, without handling any event, until the reader has read `bytes`
    // since it started.
    bool WaitForBytesRead(uint64_t bytes)
    {
        return linktest::WaitUntil([&] { return reader->BytesRead() == bytes; });
    }

    // Waits, without handling any event, until the reader has queued `bytes`.
    bool WaitForQueuedBytes(size_t bytes)
    {
        return linktest::WaitUntil([&] { return reader->QueuedBytes() == bytes; });
    }

    linktest::Pty pty;
    linktest::EventCounter events{kEventID};
    std::unique_ptr<SerialReadThread, ThreadDeleter> reader;
};

TEST_F(ReadThreadTest, CarriageReturnIsDroppedAndFlagClearedAfterLastLine)
{
    pty.Write("abc\r\n");
    ASSERT_TRUE(WaitForEvents(1));
    wxString line;
    ASSERT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "abc");
    EXPECT_FALSE(reader->ReadLine(line));
    EXPECT_EQ(line, "abc") << "a failed ReadLine leaves the string untouched";
}

TEST_F(ReadThreadTest, TwoLinesTogetherGiveOneNotification)
{
    pty.Write("a\nb\n");
    ASSERT_TRUE(WaitForEvents(1));
    ASSERT_TRUE(WaitForBytesRead(4));
    SettleReader();
    EXPECT_EQ(events.count, 1);
    wxString line;
    ASSERT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "a");
    ASSERT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "b");
    EXPECT_FALSE(reader->ReadLine(line));
}

TEST_F(ReadThreadTest, NotificationWaitsForRequestEvent)
{
    pty.Write("one\n");
    ASSERT_TRUE(WaitForEvents(1));
    pty.Write("two\n");
    pty.Write("three\n");
    ASSERT_TRUE(WaitForBytesRead(14));
    SettleReader();
    EXPECT_EQ(events.count, 1) << "no second notification before RequestEvent";

    // Re-armed with lines still waiting: announced again although the device
    // sends nothing more.
    reader->RequestEvent();
    ASSERT_TRUE(WaitForEvents(2));

    wxString line;
    std::vector<wxString> lines;
    while (reader->ReadLine(line)) {
        lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<wxString>{"one", "two", "three"}));

    // Re-armed with nothing waiting: no notification.
    reader->RequestEvent();
    SettleReader();
    EXPECT_EQ(events.count, 2);
    pty.Write("four\n");
    ASSERT_TRUE(WaitForEvents(3));
}

TEST_F(ReadThreadTest, BytesWithoutLineFeedWaitForIt)
{
    pty.Write("x");
    ASSERT_TRUE(WaitForBytesRead(1));
    SettleReader();
    EXPECT_EQ(events.count, 0);
    wxString line;
    EXPECT_FALSE(reader->ReadLine(line));

    pty.Write("y\r");
    ASSERT_TRUE(WaitForQueuedBytes(3));
    pty.Write("\nz\n");
    ASSERT_TRUE(WaitForEvents(1));
    ASSERT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "xy") << "a CR split from its LF across reads is still dropped";
    ASSERT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "z");
}

TEST_F(ReadThreadTest, LineDecoding)
{
    struct Case
    {
        std::string wire;
        wxString expected;
    };
    const std::vector<Case> cases = {
        {"\n", ""},
        {"\r\n", ""},
        {"a\rb\r\n", "ab"},
        {"\xFF\x41\n", "<UTF8ERR>.A"},
        {"\x01tab\there\n", "\x01tab\there"}, // valid UTF-8 keeps control characters
        {"caf\xC3\xA9\n", wxString::FromUTF8("caf\xC3\xA9")},
        {"caf\xC3\n", "<UTF8ERR>caf."}, // truncated sequence
        {"100% %s\n", "100% %s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const int before = events.count;
        pty.Write(c.wire);
        ASSERT_TRUE(WaitForEvents(before + 1));
        wxString line = "unchanged";
        wxString exact = "unchanged";
        ASSERT_TRUE(reader->ReadLine(line, &exact));
        EXPECT_EQ(line, c.expected);
        // A line that is not UTF-8 is also there byte for byte; one that is
        // needs no second form.
        std::string bytes = c.wire.substr(0, c.wire.size() - 1);
        bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
        EXPECT_EQ(exact.empty() ? std::string() : BytesFromText(exact),
                  c.expected.StartsWith("<UTF8ERR>") ? bytes : std::string());
        EXPECT_FALSE(reader->ReadLine(line));
        reader->RequestEvent();
    }
}

TEST_F(ReadThreadTest, ManyLinesArriveInOrder)
{
    std::string wire;
    std::vector<wxString> expected;
    for (int i = 0; i < 5000; ++i) {
        const std::string text = "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), '.');
        expected.push_back(text);
        wire += text + (i % 3 == 0 ? "\r\n" : "\n");
    }
    std::thread device([&] { pty.Write(wire); });

    std::vector<wxString> received;
    wxString line;
    vlktest::PumpUntil(
        [&] {
            while (reader->ReadLine(line)) {
                received.push_back(line);
            }
            reader->RequestEvent();
            return received.size() >= expected.size();
        },
        20000);
    device.join();
    EXPECT_EQ(received, expected);
}

TEST_F(ReadThreadTest, ReadBytesTakesRawBytesWithoutTouchingTheFlag)
{
    pty.Write("ab\r\ncd\nef");
    ASSERT_TRUE(WaitForEvents(1));
    ASSERT_TRUE(WaitForQueuedBytes(9));
    EXPECT_EQ(reader->QueuedLines(), 2u);
    std::vector<uint8_t> raw;
    EXPECT_EQ(reader->ReadBytes(raw, 3), 3);
    EXPECT_EQ(raw, (std::vector<uint8_t>{'a', 'b', '\r'}));
    EXPECT_EQ(reader->ReadBytes(raw, 5), 5);
    EXPECT_EQ(raw, (std::vector<uint8_t>{'a', 'b', '\r', '\n', 'c', 'd', '\n', 'e'}));
    // The line feeds went with the raw bytes: what is left is no line.
    EXPECT_EQ(reader->QueuedLines(), 0u);
    wxString line = "unchanged";
    EXPECT_FALSE(reader->ReadLine(line));
    EXPECT_EQ(line, "unchanged");
    EXPECT_EQ(reader->ReadBytes(raw, 100), 1);
}

TEST_F(ReadThreadTest, DiscardPartialLineKeepsCompleteLines)
{
    struct Case
    {
        std::string wire;
        size_t dropped;
        std::vector<wxString> lines;
    };
    const std::vector<Case> cases = {
        {"done\npart", 4, {"done"}},
        {"a\nb\n", 0, {"a", "b"}},
        {"no line feed at all", 19, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        pty.Write(c.wire);
        ASSERT_TRUE(WaitForQueuedBytes(c.wire.size()));
        EXPECT_EQ(reader->DiscardPartialLine(), c.dropped);
        std::vector<wxString> lines;
        wxString line;
        while (reader->ReadLine(line)) {
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines);
        std::vector<uint8_t> rest;
        EXPECT_EQ(reader->ReadBytes(rest, 100), 0);
    }
}

TEST_F(ReadThreadTest, OverflowEmptiesTheQueueAndDropsTheCutLine)
{
    vlktest::LogCapture log;
    // One byte past the bound; no line feed, so nobody takes anything out.
    // The rest of that line arrives later: it lost its beginning, so it is
    // no line of its own.
    std::thread device([&] { pty.Write(std::string(SerialReadThread::kMaxQueuedBytes + 1, 'x')); });
    const bool logged =
        vlktest::PumpUntil([&] { return log.Contains("Serial buffer full (1048576 bytes)"); }, 20000);
    device.join();
    ASSERT_TRUE(logged);
    EXPECT_EQ(log.Count("Serial buffer full (1048576 bytes)"), 1u);
    EXPECT_EQ(events.count, 0);
    EXPECT_EQ(reader->QueuedBytes(), 0u) << "the byte that found the queue full is dropped too";
    wxString line;
    EXPECT_FALSE(reader->ReadLine(line));

    pty.Write("tail of the cut line\nok\n");
    ASSERT_TRUE(WaitForEvents(1));
    ASSERT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "ok");
    EXPECT_FALSE(reader->ReadLine(line));
}

TEST_F(ReadThreadTest, OverflowLeavesNoLineBehind)
{
    // A complete line, then bytes up to the bound and one more: the overflow
    // takes the line with it. Nothing may be handed out as a line afterwards,
    // neither what is left nor an empty string.
    vlktest::LogCapture log;
    std::string wire = "a\n";
    wire += std::string(SerialReadThread::kMaxQueuedBytes - wire.size(), 'x');
    wire += "Z";
    std::thread device([&] { pty.Write(wire); });
    const bool logged =
        vlktest::PumpUntil([&] { return log.Contains("Serial buffer full (1048576 bytes)"); }, 20000);
    device.join();
    ASSERT_TRUE(logged);
    EXPECT_EQ(reader->QueuedLines(), 0u);
    wxString line = "unchanged";
    EXPECT_FALSE(reader->ReadLine(line));
    EXPECT_EQ(line, "unchanged");

    // "Z" began a line the overflow cut: its rest goes too.
    pty.Write("rest\nnext\n");
    ASSERT_TRUE(vlktest::PumpUntil([&] { return reader->QueuedLines() == 1; }, 3000));
    ASSERT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "next");
}

TEST_F(ReadThreadTest, PausedReaderLeavesThePortAloneAndKeepsItsQueue)
{
    pty.Write("before\n");
    ASSERT_TRUE(WaitForEvents(1));

    ASSERT_TRUE(reader->PauseAndWaitIdle());
    EXPECT_TRUE(reader->IsPausedIdle());
    pty.Write("while paused\n");
    vlktest::PumpEvents(300);
    wxString line;
    ASSERT_TRUE(reader->ReadLine(line)) << "bytes read before the pause are still there";
    EXPECT_EQ(line, "before");
    EXPECT_FALSE(reader->ReadLine(line)) << "nothing is read while paused";

    reader->RequestEvent();
    reader->ResumeFromIdle();
    ASSERT_TRUE(WaitForEvents(2));
    ASSERT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "while paused");
}

TEST_F(ReadThreadTest, PauseIsAcknowledgedWhateverTheThreadIsDoing)
{
    // Busy, idle and just started: every pause must end with the thread parked.
    std::atomic<bool> flooding{true};
    std::thread device([&] {
        while (flooding) {
            pty.Write("some line of text\n");
        }
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(reader->PauseAndWaitIdle()) << "busy, round " << i;
        reader->ResumeFromIdle();
        wxString line;
        while (reader->ReadLine(line)) {
        }
    }
    flooding = false;
    // Unblock the device thread: the reader keeps draining while it ends.
    device.join();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(reader->PauseAndWaitIdle()) << "idle, round " << i;
        reader->ResumeFromIdle();
    }
    for (int i = 0; i < 50; ++i) {
        std::unique_ptr<SerialReadThread, ThreadDeleter> fresh(new SerialReadThread(&events, kEventID));
        ASSERT_EQ(fresh->Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(fresh->Run(), wxTHREAD_NO_ERROR);
        ASSERT_TRUE(fresh->PauseAndWaitIdle()) << "just started, round " << i;
        if (i % 2 == 0) {
            fresh->ResumeFromIdle();
        }
    }
}

TEST_F(ReadThreadTest, SaysItReadsOnlyWhenItDoes)
{
    // The connection greets the device once the reader says that it reads.
    std::unique_ptr<SerialReadThread, ThreadDeleter> fresh(new SerialReadThread(&events, kEventID));
    ASSERT_EQ(fresh->Create(), wxTHREAD_NO_ERROR);
    EXPECT_FALSE(fresh->WaitUntilReading(50)) << "not started yet";
    ASSERT_EQ(fresh->Run(), wxTHREAD_NO_ERROR);
    EXPECT_TRUE(fresh->WaitUntilReading(5000));

    ASSERT_TRUE(fresh->PauseAndWaitIdle());
    EXPECT_FALSE(fresh->WaitUntilReading(50)) << "parked";
    fresh->ResumeFromIdle();
    EXPECT_TRUE(fresh->WaitUntilReading(5000));
}

TEST_F(ReadThreadTest, PortClosedAndReopenedWhilePaused)
{
    ASSERT_TRUE(reader->PauseAndWaitIdle());
    VLK::VellamoxSerialClose();
    // Resumed on a closed port: reads fail and the reader backs off.
    reader->ResumeFromIdle();
    vlktest::PumpEvents(300);
    ASSERT_TRUE(reader->PauseAndWaitIdle()) << "a reader backing off after errors still pauses";

    ASSERT_TRUE(VLK::VellamoxSerialOpen(pty.SlavePath()));
    reader->ResumeFromIdle();
    pty.Write("back\n");
    ASSERT_TRUE(WaitForEvents(1));
    wxString line;
    ASSERT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "back");
}

TEST_F(ReadThreadTest, DeleteEndsThePausedOrFailingReader)
{
    ASSERT_TRUE(reader->PauseAndWaitIdle());
    SerialReadThread* paused = reader.release();
    EXPECT_EQ(paused->Delete(), wxTHREAD_NO_ERROR);
    delete paused;
}

TEST_F(ReadThreadTest, DeleteAfterTheDeviceWentAway)
{
    pty.Write("last\n");
    ASSERT_TRUE(WaitForEvents(1));
    pty.CloseMaster(); // the slave now reads EIO: the reader sleeps between attempts
    vlktest::PumpEvents(300);
    wxString line;
    ASSERT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "last");
    // Deleted while it backs off; the custom deleter joins it.
    reader.reset();
}

} // namespace
