// The serial port against a fake Vellamox: its tty node is a pseudo-terminal
// inside a umockdev testbed, and the test plays the device on the master end.
#include "LinuxTestSupport.h"
#include "OtherProcess.h"
#include "Serial.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Everything the device end receives within `ms`.
std::string DrainMaster(int fd, int ms)
{
    std::string received;
    for (;;) {
        // The time-out starts anew for each chunk, so the drain ends after `ms` of silence. A
        // check that nothing was sent therefore costs the full `ms`.
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, ms) <= 0) {
            return received;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return received;
        }
        received.append(buffer, static_cast<size_t>(n));
    }
}

bool StartsWith(const wxString& text, const wxString& prefix)
{
    return text.StartsWith(prefix);
}

class SerialPortTest : public vlktest::TestbedFixture
{
protected:
    void SetUp() override
    {
        TestbedFixture::SetUp();
        device = bed.AddSerialVellamox();
        ASSERT_GE(device.masterFd, 0);
    }
    // The open port lives behind free functions, not in the fixture, so without this close it
    // would stay open into the next test. TearDown runs before the members are destroyed, so the
    // port is closed while the testbed still exists.
    void TearDown() override { VLK::VellamoxSerialClose(); }

    bool Open()
    {
        // The path comes from the discovery code and not from device.ttyNode, so a failed lookup
        // also makes Open() return false.
        const wxString path = VLK::FindVellamoxSerialPort();
        return !path.empty() && VLK::VellamoxSerialOpen(path);
    }

    vlktestbed::Device device;
};

TEST_F(SerialPortTest, OpensRaw8N1At115200)
{
    ASSERT_TRUE(Open());
    EXPECT_TRUE(VLK::IsVellamoxSerialOpen());

    // The pseudo-terminal's settings are shared by both ends.
    struct termios settings;
    ASSERT_EQ(tcgetattr(device.masterFd, &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&settings), static_cast<speed_t>(B115200));
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);

    // Raw both ways: no CR/LF translation, no echo, bytes as they are.
    const char fromDevice[] = "a\rb\n\x03z\n";
    // The seven bytes probe the line settings: with CR translation the \r would arrive as \n, and
    // with ISIG on, 0x03 would be taken as the interrupt character instead of being delivered. The
    // - 1 leaves out the terminating NUL.
    ASSERT_EQ(write(device.masterFd, fromDevice, sizeof fromDevice - 1),
              static_cast<ssize_t>(sizeof fromDevice - 1));
    ASSERT_TRUE(VLK::VellamoxSerialWaitReadable(2000));
    std::string received;
    // The bytes may come in several pieces. Each empty read waits up to 100 ms, so 50 rounds bound
    // the loop to about 5 s if some never arrive.
    for (int i = 0; i < 50 && received.size() < sizeof fromDevice - 1; ++i) {
        char buffer[64];
        const ssize_t n = VLK::VellamoxSerialReadNonblocking(buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, static_cast<size_t>(n));
        } else {
            VLK::VellamoxSerialWaitReadable(100);
        }
    }
    EXPECT_EQ(received, std::string(fromDevice));
    EXPECT_EQ(DrainMaster(device.masterFd, 100), "") << "the host echoed what the device sent";

    VLK::VellamoxSerialClose();
    EXPECT_FALSE(VLK::IsVellamoxSerialOpen());
}

TEST_F(SerialPortTest, WriteLinePutsExactlyTheLineOnTheWire)
{
    ASSERT_TRUE(Open());
    // The count includes the newline that is added: 7 characters and 1 make 8.
    EXPECT_EQ(VLK::VellamoxSerialWriteLine("version"), 8);
    EXPECT_EQ(DrainMaster(device.masterFd, 200), "version\n");

    VLK::VellamoxSerialWriteLine("datadisk");
    // An empty line still sends its newline, which is why two newlines follow "datadisk" below.
    VLK::VellamoxSerialWriteLine("");
    EXPECT_EQ(DrainMaster(device.masterFd, 200), "datadisk\n\n");
}

TEST_F(SerialPortTest, OverlongLineIsRefusedNotCut)
{
    ASSERT_TRUE(Open());
    vlktest::LogCapture log;
    // The limit counts the newline: 1022 characters make 1023 bytes and pass, while 1023 make 1024
    // and are refused. The 1024 in the log message is that second sum.
    const std::string longest(1022, 'a');
    const std::string tooLong(1023, 'b');
    EXPECT_EQ(VLK::VellamoxSerialWriteLine(tooLong.c_str()), 0);
    EXPECT_EQ(DrainMaster(device.masterFd, 100), "");
    EXPECT_TRUE(log.Contains("Serial write Failed: (0 != 1024)"));
    VLK::VellamoxSerialWriteLine(longest.c_str());
    EXPECT_EQ(DrainMaster(device.masterFd, 200), longest + "\n");
}

TEST_F(SerialPortTest, OpenWhileOpenKeepsThePort)
{
    ASSERT_TRUE(Open());
    vlktest::LogCapture log;
    // The path given here is not opened; the call reports success for the port already held and
    // logs one message.
    EXPECT_TRUE(VLK::VellamoxSerialOpen("/dev/does-not-matter"));
    const auto messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(StartsWith(messages[0], "Serial port was already open (")) << messages[0];
    // Still the same port.
    VLK::VellamoxSerialWriteLine("ping");
    EXPECT_EQ(DrainMaster(device.masterFd, 200), "ping\n");
}

TEST_F(SerialPortTest, MissingNodeIsLoggedOncePerPlugIn)
{
    vlktest::LogCapture log;
    // Retried at every poll, and many times a second during an update.
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(VLK::VellamoxSerialOpen("/dev/ttyACM9"));
    }
    EXPECT_EQ(log.Count("Device /dev/ttyACM9 does not exist"), 1u);
    EXPECT_FALSE(VLK::IsVellamoxSerialOpen());

    // Plugged in anew: worth one line again.
    VLK::VellamoxSerialForgetOpenFailures();
    EXPECT_FALSE(VLK::VellamoxSerialOpen("/dev/ttyACM9"));
    EXPECT_EQ(log.Count("Device /dev/ttyACM9 does not exist"), 2u);
    // The remembered failure outlives the port and this test, so it is cleared again for tests
    // that run later in the same process.
    VLK::VellamoxSerialForgetOpenFailures();
}

TEST_F(SerialPortTest, PortLockedByAnotherProcess)
{
    const wxString path = VLK::FindVellamoxSerialPort();
    ASSERT_FALSE(path.empty());
    // The other instance: opens (and locks) the port, then holds it until let go.
    vlktest::OtherProcess other([&path] { return VLK::VellamoxSerialOpen(path); });
    ASSERT_TRUE(other.Holding());

    {
        vlktest::LogCapture log;
        EXPECT_FALSE(VLK::VellamoxSerialOpen(path));
        EXPECT_TRUE(log.Contains("Serial port is in use."));
        // A refused open must not leave the port half open in this process.
        EXPECT_FALSE(VLK::IsVellamoxSerialOpen());
    }

    EXPECT_EQ(other.LetGo(), 0);

    // With the other instance gone the lock is free again.
    EXPECT_TRUE(VLK::VellamoxSerialOpen(path));
}

// Forks a program that runs `body` and ends with its result as exit code.
pid_t Spawn(const std::function<int()>& body)
{
    // The child leaves through _exit, so it runs neither the destructors and exit handlers it
    // inherited from the test program nor a second flush of copied output buffers. A failed fork
    // returns -1, which callers catch by checking for a pid above 0.
    const pid_t child = fork();
    if (child == 0) {
        _exit(body());
    }
    return child;
}

int ExitCodeOf(pid_t child)
{
    int status = 0;
    // A failed wait or a death by signal gives -1, which cannot be confused with a real exit code
    // (0 to 255).
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Pipes serve as barriers here: a read on a pipe nobody writes to returns 0 once its last write
// end is closed, in whichever process that end is open.
TEST_F(SerialPortTest, TwoProgramsStartingTogetherNeverBothOwnThePort)
{
    const wxString path = VLK::FindVellamoxSerialPort();
    ASSERT_FALSE(path.empty());
    constexpr int kRounds = 200;
    int bothOwned = 0;
    int noneOwned = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Both wait for the start pipe to close, open the port at once, tell
        // whether they got it and hold it until the hold pipe closes.
        int start[2];
        int results[2];
        int hold[2];
        ASSERT_EQ(pipe(start), 0);
        ASSERT_EQ(pipe(results), 0);
        ASSERT_EQ(pipe(hold), 0);
        auto contender = [&] {
            // The child has its own copies of the write ends. If it kept them, its reads on start
            // and hold would never see the end of the pipe.
            close(start[1]);
            close(results[0]);
            close(hold[1]);
            char byte;
            // The end of the pipe comes when the parent and both children have closed start[1], so
            // neither contender gets ahead while the other is still being set up.
            while (read(start[0], &byte, 1) > 0) {
            }
            const char owned = VLK::VellamoxSerialOpen(path) ? 'y' : 'n';
            if (write(results[1], &owned, 1) != 1) {
                return 2;
            }
            while (read(hold[0], &byte, 1) > 0) {
            }
            return 0;
        };
        // Both children are forked before the parent closes any end, since each needs the complete
        // set of pipes.
        const pid_t first = Spawn(contender);
        const pid_t second = Spawn(contender);
        ASSERT_GT(first, 0);
        ASSERT_GT(second, 0);
        close(start[0]);
        // With the parent's write end gone, the reads below return 0 if the children die without
        // answering, instead of blocking.
        close(results[1]);
        close(hold[0]);
        // This is the parent's part of the starting signal.
        close(start[1]);
        char answers[2] = {};
        ASSERT_EQ(read(results[0], &answers[0], 1), 1);
        ASSERT_EQ(read(results[0], &answers[1], 1), 1);
        // The hold pipe is closed after both answers are in. Released sooner, the first owner
        // could exit and free the lock before the second tried, and both would rightly answer 'y'.
        close(hold[1]);
        close(results[0]);
        EXPECT_EQ(ExitCodeOf(first), 0);
        EXPECT_EQ(ExitCodeOf(second), 0);
        // Answers 'y' and 'n' give 1, the wanted result; 2 and 0 are tallied over the rounds so
        // that the message shows how often the race went wrong.
        const int owners = (answers[0] == 'y') + (answers[1] == 'y');
        bothOwned += owners == 2;
        noneOwned += owners == 0;
    }
    EXPECT_EQ(bothOwned, 0) << "rounds in which both programs owned the port, of " << kRounds;
    EXPECT_EQ(noneOwned, 0) << "rounds in which neither did, of " << kRounds;
}

TEST_F(SerialPortTest, LookingAtTheLockNeitherDropsItNorMistakesItForAnothers)
{
    const wxString path = VLK::FindVellamoxSerialPort();
    ASSERT_FALSE(path.empty());
    int ready[2];
    int hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    // The program holding the port looks at its lock, as the command line
    // does, and opens and closes another descriptor of the node.
    const pid_t holder = Spawn([&] {
        close(ready[0]);
        close(hold[1]);
        // Each failing step has its own exit code, so the check of ExitCodeOf(holder) shows how
        // far the holder got.
        if (!VLK::VellamoxSerialOpen(path)) {
            return 1;
        }
        if (VLK::VellamoxSerialLockedElsewhere(path)) {
            return 2; // its own lock, taken for another's
        }
        const int other = open(device.ttyNode.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (other < 0) {
            return 3;
        }
        // POSIX record locks are dropped when a process closes any descriptor of the locked file,
        // even one that did not take the lock. This close would expose such a loss.
        close(other);
        const char done = 'y';
        // Reported after the look and the close, so the parent tests the lock as those two steps
        // left it.
        if (write(ready[1], &done, 1) != 1) {
            return 4;
        }
        char byte;
        while (read(hold[0], &byte, 1) > 0) {
        }
        return 0;
    });
    ASSERT_GT(holder, 0);
    // Without this close the read below would block forever if the holder ended early, as the
    // parent itself would keep the pipe open.
    close(ready[1]);
    close(hold[0]);
    char done = 0;
    const bool holding = read(ready[0], &done, 1) == 1;
    close(ready[0]);
    // A plain if instead of an assertion: returning here would skip the release and the wait for
    // the holder. The assertion on `holding` follows once the child has been collected.
    if (holding) {
        // Still taken for everyone else, and said so when asked.
        EXPECT_TRUE(VLK::VellamoxSerialLockedElsewhere(path));
        vlktest::LogCapture log;
        EXPECT_FALSE(VLK::VellamoxSerialOpen(path)) << "opened while another program held the port";
        EXPECT_TRUE(log.Contains("Serial port is in use."));
    }
    close(hold[1]);
    EXPECT_EQ(ExitCodeOf(holder), 0);
    ASSERT_TRUE(holding);

    // The holder has ended: the lock went with it.
    EXPECT_FALSE(VLK::VellamoxSerialLockedElsewhere(path));
    EXPECT_TRUE(VLK::VellamoxSerialOpen(path));
    VLK::VellamoxSerialForgetOpenFailures();
}

TEST_F(SerialPortTest, CloseReleasesTheLockForOthers)
{
    ASSERT_TRUE(Open());
    VLK::VellamoxSerialClose();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child starts with the port closed, as the parent closed it before the fork, so its
        // open succeeds only if the lock is free as well.
        _exit(VLK::VellamoxSerialOpen(wxString(device.ttyNode)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the port stayed locked after close";
}

TEST_F(SerialPortTest, WritesThatCannotHappen)
{
    vlktest::LogCapture log;
    // With no port open, the blocking write returns 0 and logs, while the nonblocking calls return
    // -1.
    EXPECT_EQ(VLK::VellamoxSerialWrite("abc", 3), 0);
    EXPECT_TRUE(log.Contains("Serial write Failed: (0 != 3)"));
    EXPECT_EQ(VLK::VellamoxSerialWriteNonblocking("abc", 3), -1);
    EXPECT_EQ(VLK::VellamoxSerialReadNonblocking(nullptr, 0), -1);
    EXPECT_FALSE(VLK::VellamoxSerialWaitReadable(10));

    ASSERT_TRUE(Open());
    // The messages from the part without a port are dropped, so the next check sees what the empty
    // write logs.
    log.Clear();
    EXPECT_EQ(VLK::VellamoxSerialWrite("abc", 0), 0);
    EXPECT_TRUE(log.Contains("Serial write invalid state."));
    EXPECT_EQ(VLK::VellamoxSerialWriteNonblocking("abc", 0), -1);
    EXPECT_EQ(DrainMaster(device.masterFd, 100), "");
}

TEST_F(SerialPortTest, ReadNonblocking)
{
    ASSERT_TRUE(Open());
    char buffer[32];
    // Reset so that the EAGAIN below cannot be left over from an earlier call.
    errno = 0;
    EXPECT_EQ(VLK::VellamoxSerialReadNonblocking(buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EAGAIN);
    // Running into the time-out gives false, the same result as an interrupted wait or a closed
    // port.
    EXPECT_FALSE(VLK::VellamoxSerialWaitReadable(50));

    ASSERT_EQ(write(device.masterFd, "hello\n", 6), 6);
    ASSERT_TRUE(VLK::VellamoxSerialWaitReadable(2000));
    EXPECT_EQ(VLK::VellamoxSerialReadNonblocking(buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "hello\n");
}

TEST_F(SerialPortTest, AWaitForInputEndsWhenInterrupted)
{
    // The reader's owner interrupts the wait to park it at once; the
    // interrupt may come just before the wait begins and must not be lost.
    ASSERT_TRUE(Open());
    std::atomic<bool> ended{false};
    // Starts as true, so the false expected below has to come from the wait itself.
    std::atomic<bool> readable{true};
    std::thread reader([&] {
        readable = VLK::VellamoxSerialWaitReadable(60000);
        ended = true;
    });
    // Nothing makes the reader reach its wait first, so this call may come before or during it;
    // both orders have to end the wait.
    VLK::VellamoxSerialInterruptWait();
    // The limit is well below the reader's 60000, so a lost interrupt shows up as a false result
    // here; the join then lasts until the wait times out.
    const bool endedEarly = vlktest::PumpUntil([&] { return ended.load(); }, 20000);
    reader.join();
    EXPECT_TRUE(endedEarly) << "the wait ran to its time-out";
    EXPECT_FALSE(readable);

    // Used up: the next wait is for input again.
    ASSERT_EQ(write(device.masterFd, "x", 1), 1);
    EXPECT_TRUE(VLK::VellamoxSerialWaitReadable(2000));
}

TEST_F(SerialPortTest, FlushDiscardsUnreadInput)
{
    ASSERT_TRUE(Open());
    ASSERT_EQ(write(device.masterFd, "stale", 5), 5);
    // Waits until the bytes have reached the host's side; a flush before that could find nothing
    // to discard.
    ASSERT_TRUE(VLK::VellamoxSerialWaitReadable(2000));
    EXPECT_EQ(VLK::VellamoxSerialFlush(), 0);
    char buffer[8];
    EXPECT_EQ(VLK::VellamoxSerialReadNonblocking(buffer, sizeof buffer), -1);
}

TEST_F(SerialPortTest, WriteWaitsForASlowDevice)
{
    ASSERT_TRUE(Open());
    // More than the pseudo-terminal holds; the device starts reading only after a second.
    const std::string block(256 * 1024, 'x');
    std::atomic<size_t> received{0};
    // The device end needs a thread of its own because the write below blocks until someone reads.
    // The 3 s poll limit ends the thread if data stops coming, so the join cannot hang.
    std::thread deviceEnd([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        while (received < block.size()) {
            struct pollfd pfd = {device.masterFd, POLLIN, 0};
            if (poll(&pfd, 1, 3000) <= 0) {
                return;
            }
            char buffer[8192];
            const ssize_t n = read(device.masterFd, buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            received += static_cast<size_t>(n);
        }
    });
    vlktest::LogCapture log;
    // The result is checked just for being positive; that the whole block went through is shown by
    // `received` after the join.
    EXPECT_GT(VLK::VellamoxSerialWrite(block.data(), block.size()), 0);
    deviceEnd.join();
    EXPECT_EQ(received, block.size());
    // The streamed text is evaluated only when the check fails, and then there is a first message
    // to show.
    EXPECT_TRUE(log.Messages().empty()) << log.Messages()[0];
}

TEST_F(SerialPortTest, WriteGivesUpWhenTheDeviceStopsReading)
{
    ASSERT_TRUE(Open());
    const std::string block(256 * 1024, 'y');
    vlktest::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    // Nobody reads the master end, so the terminal's buffer fills up and the write stalls with
    // part of the block sent.
    EXPECT_EQ(VLK::VellamoxSerialWrite(block.data(), block.size()), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    // It gave up because nothing moved for the 2 s, not sooner.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    const auto messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(StartsWith(messages[0], "Serial write Failed: (-1 != ")) << messages[0];
    // The second number would be the full 262144 if no byte had gone out, so a different one shows
    // partial progress.
    EXPECT_NE(messages[0], wxString::Format("Serial write Failed: (-1 != %zu)", block.size()))
        << "nothing was written at all";
    // What did go out arrives intact.
    const std::string arrived = DrainMaster(device.masterFd, 200);
    EXPECT_FALSE(arrived.empty());
    // The block consists of 'y' alone, so any other character would mean damaged data.
    EXPECT_EQ(arrived.find_first_not_of('y'), std::string::npos);
}

} // namespace
