// The firmware update as a sequence of steps, without a window: the real
// connection and platform layer against the simulated Vellamox on a umockdev
// testbed (root: its disk is a loop mount), with the deadlines shortened. The
// waits on their own, with nothing plugged in, need no root.
#include "DeviceLock.h"
#include "DeviceLog.h"
#include "FirmwareUpdate.h"
#include "OsFile.h"
#include "OtherProgram.h"
#include "Testbed.h"
#include "VirtualVellamox.h"
#include "WxTestSupport.h"
#include "deviceconnection.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Every step the update went through, in order, and what it reported.
class StepRecorder : public ProgressObserver
{
public:
    void OnProgress(const OperationProgress& progress) override
    {
        if (steps.empty() || steps.back() != progress.step) {
            steps.push_back(progress.step);
        }
        if (progress.fraction >= 0) {
            fractions.push_back(progress.fraction);
        }
        messages.push_back(progress.message);
    }
    std::vector<UpdateStep> steps;
    std::vector<double> fractions;
    std::vector<wxString> messages;
};

FirmwareUpdate::Timings ShortTimings()
{
    FirmwareUpdate::Timings timings;
    timings.diskEject = timings.dataDisk = timings.device = timings.deviceRestart = 400ms;
    timings.install = timings.flashComplete = 400ms;
    timings.ejectRetryPause = 50ms;
    timings.cleanupPause = 50ms;
    return timings;
}

std::vector<std::string> StepNames(const std::vector<UpdateStep>& steps)
{
    std::vector<std::string> names;
    for (UpdateStep step : steps) {
        names.push_back(UpdateStepName(step));
    }
    return names;
}

long ElapsedMs(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class NoDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vlktestbed::Testbed::InMockEnvironment()) << "run under umockdev-wrapper";
        m_previousLog = wxLog::SetActiveTarget(new wxLogStream(&m_log));
        m_bed = std::make_unique<vlktestbed::Testbed>();
        m_connection = std::make_unique<DeviceConnection>(nullptr);
    }
    void TearDown() override
    {
        m_connection.reset();
        m_bed.reset();
        delete wxLog::SetActiveTarget(m_previousLog);
    }
    std::ostringstream m_log;
    wxLog* m_previousLog = nullptr;
    std::unique_ptr<vlktestbed::Testbed> m_bed;
    std::unique_ptr<DeviceConnection> m_connection;
};

} // namespace

TEST(UpdateTimings, ProductKeepsTheDevicesRealDeadlines)
{
    // Tests shorten these; the product never does.
    const FirmwareUpdate::Timings timings;
    EXPECT_EQ(timings.diskEject, 30000ms);
    EXPECT_EQ(timings.dataDisk, 60000ms);
    EXPECT_EQ(timings.device, 60000ms);
    EXPECT_EQ(timings.deviceRestart, 30000ms);
    EXPECT_EQ(timings.install, 90000ms);
    EXPECT_EQ(timings.flashComplete, 120000ms);
    EXPECT_EQ(timings.cleanupPause, 2000ms);
    EXPECT_EQ(timings.ejectRetryPause, 500ms);
}

TEST_F(NoDeviceTest, WaitsEndAtTheirDeadlineOrAtOnceAndKeepHandlingEvents)
{
    FirmwareUpdate update(*m_connection);
    const FirmwareUpdate::Timings timings = ShortTimings();
    update.SetTimings(timings);
    const long deadline = static_cast<long>(timings.device.count());
    const struct
    {
        const char* wait;
        std::function<bool()> run;
        bool result;
        bool waitsForDeadline;
    } cases[] = {
        {"WaitForDiskEject", [&] { return update.WaitForDiskEject(); }, true, false},
        {"WaitForDeviceDisconnect", [&] { return update.WaitForDeviceDisconnect(timings.deviceRestart); },
         true, false},
        {"WaitForDataDisk", [&] { return update.WaitForDataDisk(); }, false, true},
        {"WaitForDevice", [&] { return update.WaitForDevice(); }, false, true},
    };
    for (const auto& c : cases) {
        bool handled = false;
        wxTheApp->CallAfter([&handled] { handled = true; });
        const auto start = Clock::now();
        EXPECT_EQ(c.run(), c.result) << c.wait;
        const long elapsed = ElapsedMs(start);
        if (c.waitsForDeadline) {
            EXPECT_GE(elapsed, deadline) << c.wait;
            EXPECT_LT(elapsed, deadline + 5000) << c.wait;
            EXPECT_TRUE(handled) << c.wait;
        } else {
            EXPECT_LT(elapsed, deadline) << c.wait;
        }
        vlktest::PumpEvents(1);
    }
    // WaitForDataDisk asked the (absent) device to restart as a disk.
    EXPECT_NE(m_log.str().find("Serial write Failed"), std::string::npos);
}

TEST_F(NoDeviceTest, InstallWaitsGiveUpAndRestoreAutomaticReading)
{
    FirmwareUpdate update(*m_connection);
    update.SetTimings(ShortTimings());
    EXPECT_FALSE(update.WaitForFirmwareUpdate("os.vxos", ""));
    EXPECT_EQ(m_connection->GetReadMode(), DeviceReadModeAutomatic);
    EXPECT_NE(m_log.str().find("Firmware unpacking error.\n"), std::string::npos);

    EXPECT_FALSE(update.WaitForFirmwareUpdateSuccess());
    EXPECT_EQ(m_connection->GetReadMode(), DeviceReadModeAutomatic);
    EXPECT_NE(m_log.str().find("Waiting for flash complete timeout.\n"), std::string::npos);
}

TEST_F(NoDeviceTest, UpdateWithoutADeviceStopsBeforeTouchingAnything)
{
    StepRecorder recorder;
    FirmwareUpdate update(*m_connection, &recorder);
    update.SetTimings(ShortTimings());
    const UpdateResult result = update.Run("/nonexistent/os.vxos", "", false);
    EXPECT_EQ(result.code, UpdateCode::DeviceVersionUnknown);
    EXPECT_EQ(result.message, "Update Error: Device version could not be determined.");
    EXPECT_EQ(result.step, UpdateStep::CompareVersions);
    EXPECT_EQ(recorder.steps, std::vector<UpdateStep>{UpdateStep::CompareVersions});
    EXPECT_EQ(m_log.str(), "");
}

// --- Against the simulator ---------------------------------------------------

namespace {

class SimulatedUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the simulated device loop-mounts its storage: needs root";
        }
        ASSERT_TRUE(vlktestbed::Testbed::InMockEnvironment()) << "run under umockdev-wrapper";
        // The fake partition is named like a real disk may be: keep the
        // system's disk service out of it.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vellamox-operations-tests", 1);
        char dir[] = "/tmp/vellamox-ops.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_files = dir;
        m_options.timings = vsim::DeviceTimings::Fast();
        m_options.storageMiB = 32;
        m_options.log = [log = m_deviceLog](const std::string& line) { log->Add(line); };
        m_previousLog = wxLog::SetActiveTarget(new wxLogStream(&m_log));
    }

    void TearDown() override
    {
        m_connection.reset();
        m_device.reset();
        if (m_previousLog) {
            delete wxLog::SetActiveTarget(m_previousLog);
        }
        if (HasFailure()) {
            std::fprintf(stderr, "--- device ---\n%s--- log ---\n%s\n", m_deviceLog->Text().c_str(),
                         m_log.str().c_str());
        }
        if (!m_files.empty()) {
            wxFileName::Rmdir(m_files, wxPATH_RMDIR_RECURSIVE);
        }
    }

    void StartDevice()
    {
        m_device = std::make_unique<vsim::VirtualVellamox>(m_bed, m_options);
        std::string error;
        ASSERT_TRUE(m_device->Start(&error)) << error;
        m_connection = std::make_unique<DeviceConnection>(nullptr);
        ASSERT_TRUE(vlktest::PumpUntil([&] { return m_connection->HasDevice(); }, 5000));
        m_device->ClearCommands();
    }

    /// Deadlines long enough for the simulator's quick device.
    static FirmwareUpdate::Timings QuickDeviceTimings()
    {
        FirmwareUpdate::Timings timings;
        timings.diskEject = 20s;
        timings.dataDisk = 4s;
        timings.device = 10s;
        timings.deviceRestart = 5s;
        timings.install = 10s;
        timings.flashComplete = 3s;
        timings.ejectRetryPause = 100ms;
        timings.cleanupPause = 200ms;
        return timings;
    }

    /// The update with deadlines long enough for the simulator's quick device.
    UpdateResult RunUpdate(const std::string& osName, const std::string& keyName)
    {
        FirmwareUpdate update(*m_connection, &m_recorder);
        update.SetTimings(QuickDeviceTimings());
        return update.Run(File(osName), keyName.empty() ? wxString() : wxString(File(keyName)), false);
    }

    std::string File(const std::string& name) const { return m_files + "/" + name; }

    std::vector<std::string> Installs() const
    {
        std::vector<std::string> installs;
        for (const std::string& line : m_device->Commands()) {
            if (line.rfind("fwup", 0) == 0) {
                installs.push_back(line);
            }
        }
        return installs;
    }

    std::shared_ptr<maintenancetest::DeviceLog> m_deviceLog = std::make_shared<maintenancetest::DeviceLog>();
    vlktestbed::Testbed m_bed;
    vsim::DeviceOptions m_options;
    std::unique_ptr<vsim::VirtualVellamox> m_device;
    std::unique_ptr<DeviceConnection> m_connection;
    StepRecorder m_recorder;
    std::ostringstream m_log;
    wxLog* m_previousLog = nullptr;
    std::string m_files;
};

const std::vector<std::pair<std::string, std::string>> kOs200 = {{"version", "2.0.0"},
                                                                 {"system.bin", std::string(100000, 'x')}};

} // namespace

TEST_F(SimulatedUpdateTest, AGoodUpdateGoesThroughEveryStepInOrder)
{
    StartDevice();
    std::string error;
    ASSERT_TRUE(vsim::WriteZip(File("new.vxos"), kOs200, &error)) << error;

    const UpdateResult result = RunUpdate("new.vxos", "");
    EXPECT_EQ(result.code, UpdateCode::Success);
    EXPECT_EQ(result.message, "Update Successful: Device firmware version is: 2.0.0.");
    EXPECT_EQ(result.deviceVersion, "2.0.0");
    EXPECT_FALSE(result.leftAsDisk);
    // The clean-up pause reports through the same wait as every other step.
    const std::vector<UpdateStep> expected = {
        UpdateStep::CompareVersions, UpdateStep::OpenDataDisk,       UpdateStep::CopyFiles,
        UpdateStep::EjectAfterCopy,  UpdateStep::DeviceAfterCopy,    UpdateStep::Install,
        UpdateStep::InstallRestart,  UpdateStep::DeviceAfterInstall, UpdateStep::FlashComplete,
        UpdateStep::FlashRestart,    UpdateStep::DeviceAfterFlash,   UpdateStep::CleanupPause,
        UpdateStep::CleanupDataDisk, UpdateStep::CleanupEject,       UpdateStep::CleanupDevice,
    };
    EXPECT_EQ(StepNames(m_recorder.steps), StepNames(expected));
    EXPECT_EQ(Installs(), std::vector<std::string>{"fwup /new.vxos"});
    EXPECT_TRUE(m_device->StorageFiles().empty());
    // The copy's bar fills to the end, never backwards.
    ASSERT_FALSE(m_recorder.fractions.empty());
    EXPECT_TRUE(std::is_sorted(m_recorder.fractions.begin(), m_recorder.fractions.end()));
    EXPECT_DOUBLE_EQ(m_recorder.fractions.back(), 1.0);
}

namespace {

struct FaultCase
{
    const char* name;
    std::function<void(vsim::DeviceOptions&)> fault;
    std::vector<std::pair<std::string, std::string>> osEntries;
    std::string osName;
    std::string keyName; ///< empty: no key file
    UpdateCode code;
    std::vector<std::string> installs;     ///< install commands the device received
    std::vector<std::string> storageAfter; ///< files on the device's storage at the end
    vsim::DeviceMode modeAfter;
    bool leftAsDisk;
    std::chrono::milliseconds diskEject = 20000ms;
    /// The whole message; null: not looked at.
    const char* message = nullptr;
    std::chrono::milliseconds device = 10000ms;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpdateFaultTest : public SimulatedUpdateTest, public ::testing::WithParamInterface<FaultCase>
{
};

} // namespace

// Whatever goes wrong once the device is a disk, the update takes its copies
// back and ejects the disk, so the device returns to normal; a copy that does
// not read back as written never reaches the install.
TEST_P(UpdateFaultTest, EndsWithItsCodeAndTheDeviceOutOfDiskMode)
{
    const FaultCase& c = GetParam();
    c.fault(m_options);
    StartDevice();
    std::string error;
    ASSERT_TRUE(vsim::WriteZip(File(c.osName), c.osEntries, &error)) << error;
    if (!c.keyName.empty()) {
        ASSERT_TRUE(vsim::WriteZip(File(c.keyName), {{"key", "key material"}}, &error)) << error;
    }

    FirmwareUpdate update(*m_connection, &m_recorder);
    FirmwareUpdate::Timings timings;
    timings.diskEject = c.diskEject;
    timings.dataDisk = 4s;
    timings.device = c.device;
    timings.deviceRestart = 5s;
    timings.install = 10s;
    timings.flashComplete = 3s;
    timings.ejectRetryPause = 100ms;
    timings.cleanupPause = 200ms;
    update.SetTimings(timings);
    const UpdateResult result =
        update.Run(File(c.osName), c.keyName.empty() ? wxString() : wxString(File(c.keyName)), false);

    EXPECT_EQ(static_cast<int>(result.code), static_cast<int>(c.code)) << result.message;
    if (c.message) {
        EXPECT_EQ(result.message, c.message);
    }
    EXPECT_EQ(Installs(), c.installs);
    EXPECT_EQ(result.leftAsDisk, c.leftAsDisk);
    EXPECT_EQ(result.message.Contains("still connected as a disk and must be ejected in the file manager"),
              c.leftAsDisk)
        << result.message;
    // The device left disk mode (or, when it refuses, is said to be still a disk).
    EXPECT_TRUE(vlktest::PumpUntil([&] { return m_device->Mode() == c.modeAfter; }, 5000))
        << static_cast<int>(m_device->Mode());
    EXPECT_EQ(m_device->StorageFiles(), c.storageAfter);
}

const std::vector<std::pair<std::string, std::string>> kOs200Spaced = {
    {"version", " 2.0.0\n"}, {"system.bin", std::string(100000, 'x')}};

INSTANTIATE_TEST_SUITE_P(
    Faults, UpdateFaultTest,
    ::testing::Values(
        FaultCase{"NamesWithSpacesReachTheDeviceAsOneWord",
                  [](vsim::DeviceOptions& o) { o.splitArgumentsAtSpaces = true; },
                  kOs200,
                  "Vellamox OS (1).vxos",
                  "my key.vxkey",
                  UpdateCode::Success,
                  {"fwup /Vellamox_OS_(1).vxos /my_key.vxkey"},
                  {},
                  vsim::DeviceMode::Serial,
                  false},
        // The white space is not part of the version: not refused as
        // older, and the device's report of the entry's text without its
        // line feed is the version installed.
        FaultCase{"VersionWithWhiteSpaceIsInstalled",
                  [](vsim::DeviceOptions&) {},
                  kOs200Spaced,
                  "new.vxos",
                  "",
                  UpdateCode::Success,
                  {"fwup /new.vxos"},
                  {},
                  vsim::DeviceMode::Serial,
                  false},
        // Its disk leaves on the eject alone, not on the unmount before it.
        FaultCase{"ADeviceThatWaitsForItsEject",
                  [](vsim::DeviceOptions& o) { o.leaveDiskOnEjectOnly = true; },
                  kOs200,
                  "new.vxos",
                  "",
                  UpdateCode::Success,
                  {"fwup /new.vxos"},
                  {},
                  vsim::DeviceMode::Serial,
                  false},
        FaultCase{"ReadOnlyDisk",
                  [](vsim::DeviceOptions& o) { o.readOnlyDisk = true; },
                  kOs200,
                  "new.vxos",
                  "",
                  UpdateCode::CopyFailed,
                  {},
                  {},
                  vsim::DeviceMode::Serial,
                  false},
        FaultCase{"FullDisk",
                  [](vsim::DeviceOptions& o) { o.fullDisk = true; },
                  kOs200,
                  "new.vxos",
                  "my.vxkey",
                  UpdateCode::CopyFailed,
                  {},
                  {"games.bin"},
                  vsim::DeviceMode::Serial,
                  false},
        FaultCase{"RecoveryDiskInsteadOfTheDataDisk",
                  [](vsim::DeviceOptions& o) { o.recoveryInsteadOfData = true; },
                  kOs200,
                  "new.vxos",
                  "",
                  UpdateCode::RecoveryDisk,
                  {},
                  {},
                  vsim::DeviceMode::Serial,
                  false},
        FaultCase{"CorruptedCopyIsNeverInstalled",
                  [](vsim::DeviceOptions& o) { o.corruptCopies = true; },
                  kOs200,
                  "new.vxos",
                  "my.vxkey",
                  UpdateCode::CopyMismatch,
                  {},
                  {},
                  vsim::DeviceMode::Serial,
                  false},
        FaultCase{"DeviceStopsReading",
                  [](vsim::DeviceOptions& o) { o.stopReading = true; },
                  kOs200,
                  "new.vxos",
                  "",
                  UpdateCode::DiskNotFound,
                  {},
                  {},
                  vsim::DeviceMode::Serial,
                  false},
        FaultCase{"InstallRefused",
                  [](vsim::DeviceOptions& o) { o.fwupFailedText = "Update failed: bad signature"; },
                  kOs200,
                  "new.vxos",
                  "",
                  UpdateCode::Failed,
                  {"fwup /new.vxos"},
                  {},
                  vsim::DeviceMode::Serial,
                  false},
        // The eject is refused: the copies are taken back all the same, and the
        // user is told to eject the disk.
        FaultCase{"EjectRefused",
                  [](vsim::DeviceOptions& o) { o.ignoreUnmount = true; },
                  kOs200,
                  "new.vxos",
                  "",
                  UpdateCode::UnmountFailed,
                  {},
                  {},
                  vsim::DeviceMode::DataDisk,
                  true,
                  3000ms},
        // The cable is pulled as the copy is read back, and put back: the
        // device is brought back to its data disk to take the copy away.
        FaultCase{"DiskPulledDuringTheCopy",
                  [](vsim::DeviceOptions& o) { o.pullDiskDuringCopy = vsim::DiskPull::PluggedBackIn; },
                  kOs200,
                  "new.vxos",
                  "my.vxkey",
                  UpdateCode::DiskLost,
                  {},
                  {},
                  vsim::DeviceMode::Serial,
                  false,
                  20000ms,
                  "Update Error: The Vellamox disk went away during the copy."},
        // Left out: the copy cannot be taken back, and the user is told.
        FaultCase{"DiskPulledAndLeftOut",
                  [](vsim::DeviceOptions& o) { o.pullDiskDuringCopy = vsim::DiskPull::LeftOut; },
                  kOs200,
                  "new.vxos",
                  "",
                  UpdateCode::DiskLost,
                  {},
                  {"new.vxos"},
                  vsim::DeviceMode::Gone,
                  false,
                  20000ms,
                  "Update Error: The Vellamox disk went away during the copy.\n"
                  "A partial copy of the OS file may remain on the Vellamox.",
                  1000ms}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Another program holds the device: it is updating it. This update ends at
// once, before it has sent the device anything.
TEST_F(SimulatedUpdateTest, ADeviceAnotherProgramIsUpdatingIsLeftToIt)
{
    StartDevice();
    std::string error;
    ASSERT_TRUE(vsim::WriteZip(File("new.vxos"), kOs200, &error)) << error;
    vlktest::OtherProcess other = linktest::OtherProgram::HoldingDeviceLock(m_connection->GetDevicePort());
    ASSERT_TRUE(other.Holding());

    const UpdateResult result = RunUpdate("new.vxos", "");
    EXPECT_EQ(result.code, UpdateCode::DeviceBusy);
    EXPECT_EQ(result.message, "Update Error: The Vellamox is being updated by another program.");
    EXPECT_EQ(result.step, UpdateStep::CheckNames);
    EXPECT_TRUE(m_device->Commands().empty()) << m_device->Commands().front();
    EXPECT_EQ(m_device->Mode(), vsim::DeviceMode::Serial);
    EXPECT_TRUE(m_device->StorageFiles().empty());
}

// Without a lock folder nobody else could tamper with, the device cannot be
// claimed: the update does not begin rather than run unclaimed.
TEST_F(SimulatedUpdateTest, WithoutItsClaimNothingIsSentToTheDevice)
{
    StartDevice();
    std::string error;
    ASSERT_TRUE(vsim::WriteZip(File("new.vxos"), kOs200, &error)) << error;
    const std::string unsafe = File("open-to-all");
    ASSERT_EQ(mkdir(unsafe.c_str(), 0777), 0);
    ASSERT_EQ(chmod(unsafe.c_str(), 0777), 0);
    const char* before = std::getenv(DeviceLock::kFolderVariable);
    const std::string restore = before ? before : "";
    setenv(DeviceLock::kFolderVariable, unsafe.c_str(), 1);
    const UpdateResult result = RunUpdate("new.vxos", "");
    setenv(DeviceLock::kFolderVariable, restore.c_str(), 1);

    EXPECT_EQ(result.code, UpdateCode::NoClaim);
    EXPECT_EQ(result.message, "Update Error: The Vellamox could not be reserved for this program.");
    EXPECT_NE(m_log.str().find("is not safe"), std::string::npos) << m_log.str();
    EXPECT_TRUE(m_device->Commands().empty()) << m_device->Commands().front();
    EXPECT_EQ(m_device->Mode(), vsim::DeviceMode::Serial);
}

TEST_F(SimulatedUpdateTest, AGreetingThatGoesUnheardIsRepeatedTwiceAtMost)
{
    // A device whose command line comes up some time after its serial port
    // loses what the host sends first. The repeats come a second apart, so
    // each case's deaf time ends well clear of them.
    struct Case
    {
        const char* name;
        int deafMs;
        bool greeted;
        int repeats;
    };
    const std::vector<Case> cases = {
        {"listening at once", 0, true, 0},
        {"the greeting is lost", 400, true, 1},
        {"the first repeat is lost too", 1800, true, 2},
        {"deaf for longer than both repeats", 10000, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_options.timings.deafAfterPlugMs = c.deafMs;
        m_device = std::make_unique<vsim::VirtualVellamox>(m_bed, m_options);
        std::string error;
        ASSERT_TRUE(m_device->Start(&error)) << error;
        m_connection = std::make_unique<DeviceConnection>(nullptr);
        const int patienceMs =
            (DeviceConnection::kGreetingRepeats + 1) * DeviceConnection::kGreetingRepeatMs + 1500;
        EXPECT_EQ(vlktest::PumpUntil([&] { return m_connection->HasDevice(); }, patienceMs), c.greeted);
        const std::string log = m_log.str();
        int repeats = 0;
        for (size_t at = log.find("asking again"); at != std::string::npos;
             at = log.find("asking again", at + 1)) {
            ++repeats;
        }
        EXPECT_EQ(repeats, c.repeats) << log;
        EXPECT_EQ(m_deviceLog->Text().find("bytes lost") != std::string::npos, c.deafMs > 0);
        if (c.greeted) {
            const std::vector<std::string> heard = m_device->Commands();
            EXPECT_EQ(std::count(heard.begin(), heard.end(), "version"), 1)
                << ::testing::PrintToString(heard);
        }
        m_connection.reset();
        m_device.reset();
        m_log.str("");
    }
}

TEST_F(SimulatedUpdateTest, TheDiskIsEjectedOnceItIsUnmounted)
{
    m_options.leaveDiskOnEjectOnly = true;
    StartDevice();
    m_connection->RebootToDataDisk();
    ASSERT_TRUE(vlktest::PumpUntil([&] { return m_connection->HasDataDisk(); }, 5000));

    m_connection->EjectDeviceDisk(5s);
    ASSERT_TRUE(vlktest::PumpUntil([&] { return m_device->Mode() == vsim::DeviceMode::Serial; }, 5000))
        << static_cast<int>(m_device->Mode());
    // Ejected only after the file system was unmounted: nothing written is lost.
    const std::string events = m_deviceLog->Text();
    const size_t unmounted = events.find("disk unmounted by the host");
    const size_t ejected = events.find("disk ejected by the host");
    ASSERT_NE(unmounted, std::string::npos) << events;
    ASSERT_NE(ejected, std::string::npos) << events;
    EXPECT_LT(unmounted, ejected) << events;
    EXPECT_EQ(m_log.str().find("Could not eject"), std::string::npos) << m_log.str();
}

TEST_F(SimulatedUpdateTest, CorruptedCopyIsLoggedWithBothDigests)
{
    m_options.corruptCopies = true;
    StartDevice();
    std::string error;
    ASSERT_TRUE(vsim::WriteZip(File("new.vxos"), kOs200, &error)) << error;
    const UpdateResult result = RunUpdate("new.vxos", "");
    EXPECT_EQ(result.message, "Update Error: The copy on the Vellamox disk does not match the OS file.");
    const std::string log = m_log.str();
    const size_t at = log.find("Copied new.vxos: SHA-256 ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    const std::string source = line.substr(std::string("Copied new.vxos: SHA-256 ").size(), 64);
    const std::string copy = line.substr(line.size() - 64);
    EXPECT_NE(source, copy) << line;
    EXPECT_EQ(line.find("read back from the disk"), 25u + 64 + 2) << line;
}

// --- Two devices on the bus --------------------------------------------------

namespace {

/// Writes one command line to a simulated device's tty, as another program would.
void SendToDevice(const std::string& ttyNode, const std::string& line)
{
    const int fd = open(ttyNode.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << ttyNode << ": " << std::strerror(errno);
    const std::string bytes = line + "\n";
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

/// Calls `action` once, when the update first reports `step`.
class StepHook : public StepRecorder
{
public:
    StepHook(UpdateStep step, std::function<void()> action) : m_step(step), m_action(std::move(action)) {}
    void OnProgress(const OperationProgress& progress) override
    {
        StepRecorder::OnProgress(progress);
        if (progress.step == m_step && m_action) {
            std::function<void()> action = std::move(m_action);
            m_action = nullptr;
            action();
        }
    }

private:
    UpdateStep m_step;
    std::function<void()> m_action;
};

struct OtherDeviceCase
{
    const char* name;
    /// Ports of the device updated and of the other one.
    const char* updatedPort;
    const char* otherPort;
    /// The other one is a data disk before the update starts.
    bool otherIsDiskBefore;
    /// The other one is asked to become a data disk while the update waits for
    /// its own device's disk, and its disk shows first.
    bool otherDiskShowsMeanwhile;
};

void PrintTo(const OtherDeviceCase& c, std::ostream* os)
{
    *os << c.name;
}

class OtherDeviceTest : public SimulatedUpdateTest, public ::testing::WithParamInterface<OtherDeviceCase>
{
};

} // namespace

// Another Vellamox on the bus, in serial mode or a disk with its owner's files:
// the update reaches its own device only, and the other one is never greeted,
// sent a command, written to, unmounted or ejected.
TEST_P(OtherDeviceTest, UpdatesItsOwnDeviceAndLeavesTheOtherAlone)
{
    const OtherDeviceCase& c = GetParam();
    vsim::DeviceOptions otherOptions = m_options;
    otherOptions.port = c.otherPort;
    otherOptions.serialNumber = "VLX0009999";
    otherOptions.sdkVersion = "1.8.0";
    otherOptions.log = [log = m_deviceLog](const std::string& line) { log->Add("other: " + line); };
    if (c.otherDiskShowsMeanwhile) {
        otherOptions.timings.modeSwitchMs = 50;
        m_options.timings.modeSwitchMs = 1000;
    }
    m_options.port = c.updatedPort;
    vsim::VirtualVellamox other(m_bed, otherOptions);
    std::string error;
    ASSERT_TRUE(other.Start(&error)) << error;
    ASSERT_TRUE(other.WriteStorageFile("save.dat", "the owner's progress"));
    std::vector<std::string> sentToOther;
    if (c.otherIsDiskBefore) {
        SendToDevice(other.TtyNode(), "datadisk");
        sentToOther.push_back("datadisk");
        ASSERT_TRUE(vlktest::PumpUntil([&] { return other.Mode() == vsim::DeviceMode::DataDisk; }, 5000));
    }
    const std::string otherMountBefore = other.MountPoint();
    StartDevice();
    ASSERT_EQ(m_connection->GetDevicePort(), c.updatedPort);
    ASSERT_TRUE(vsim::WriteZip(File("new.vxos"), kOs200, &error)) << error;

    StepHook hook(UpdateStep::OpenDataDisk, [&] {
        if (c.otherDiskShowsMeanwhile) {
            SendToDevice(other.TtyNode(), "datadisk");
            sentToOther.push_back("datadisk");
        }
    });
    FirmwareUpdate update(*m_connection, &hook);
    update.SetTimings(QuickDeviceTimings());
    const UpdateResult result = update.Run(File("new.vxos"), wxString(), false);

    EXPECT_EQ(result.code, UpdateCode::Success) << result.message;
    EXPECT_EQ(m_device->SdkVersion(), "2.0.0");
    EXPECT_EQ(Installs(), std::vector<std::string>{"fwup /new.vxos"});
    EXPECT_TRUE(m_device->StorageFiles().empty());
    EXPECT_EQ(m_connection->GetDevicePort(), c.updatedPort);

    // The other device heard only what the test told it, kept its files, and
    // a disk stayed mounted where it was.
    EXPECT_EQ(other.Commands(), sentToOther);
    EXPECT_EQ(other.SdkVersion(), "1.8.0");
    const bool otherIsDisk = c.otherIsDiskBefore || c.otherDiskShowsMeanwhile;
    EXPECT_EQ(other.Mode(), otherIsDisk ? vsim::DeviceMode::DataDisk : vsim::DeviceMode::Serial);
    if (c.otherIsDiskBefore) {
        EXPECT_EQ(other.MountPoint(), otherMountBefore);
    }
    EXPECT_EQ(other.StorageFiles(), std::vector<std::string>{"save.dat"});
    if (otherIsDisk) {
        EXPECT_NE(m_log.str().find(std::string("Ignoring the Vellamox disk on USB port ") + c.otherPort +
                                   ": it is not the device in use."),
                  std::string::npos)
            << m_log.str();
    }
}

INSTANTIATE_TEST_SUITE_P(TwoDevices, OtherDeviceTest,
                         ::testing::Values(
                             // Earlier in port order, so the first disk any discovery would find.
                             OtherDeviceCase{"OtherIsADataDiskWithFiles", "1-2", "1-1", true, false},
                             OtherDeviceCase{"OtherDiskShowsWhileTheOwnIsAwaited", "1-1", "1-2", false, true},
                             // The first device in serial mode while the updated one restarts.
                             OtherDeviceCase{"OtherStaysInSerialMode", "1-1", "1-2", false, false}),
                         [](const ::testing::TestParamInfo<OtherDeviceCase>& info) {
                             return std::string(info.param.name);
                         });

namespace {

struct SwapCase
{
    const char* name;
    /// USB serial numbers of the device updated and of the one plugged into its port.
    const char* usbSerial;
    const char* otherUsbSerial;
    /// What the other device hears: nothing, or only the greeting that reads
    /// its version block (when only that tells the two apart).
    bool otherIsGreeted;
};

void PrintTo(const SwapCase& c, std::ostream* os)
{
    *os << c.name;
}

class SwappedDeviceTest : public SimulatedUpdateTest, public ::testing::WithParamInterface<SwapCase>
{
};

} // namespace

// The owner pulls the device once its disk is ejected and plugs another one
// into the same port: the update ends there, and the other device is never
// sent the install, a restart or the clean-up that would delete its file.
TEST_P(SwappedDeviceTest, AnotherDeviceOnTheSamePortEndsTheUpdateUntouched)
{
    const SwapCase& c = GetParam();
    m_options.port = "1-1";
    m_options.usbSerial = c.usbSerial;
    m_options.vanishAt = vsim::VanishStep::Eject;
    vsim::DeviceOptions otherOptions = m_options;
    otherOptions.usbSerial = c.otherUsbSerial;
    otherOptions.vanishAt = vsim::VanishStep::Never;
    otherOptions.serialNumber = "VLX0009999";
    otherOptions.sdkVersion = "1.8.0";
    otherOptions.log = [log = m_deviceLog](const std::string& line) { log->Add("other: " + line); };
    StartDevice();
    std::string error;
    ASSERT_TRUE(vsim::WriteZip(File("new.vxos"), kOs200, &error)) << error;

    vsim::VirtualVellamox other(m_bed, otherOptions);
    StepHook hook(UpdateStep::DeviceAfterCopy, [&] {
        ASSERT_TRUE(other.Start(&error)) << error;
        // The other owner's own file, of the same name as the update's copy.
        ASSERT_TRUE(other.WriteStorageFile("new.vxos", "the other owner's file"));
    });
    FirmwareUpdate update(*m_connection, &hook);
    update.SetTimings(QuickDeviceTimings());
    const UpdateResult result = update.Run(File("new.vxos"), wxString(), false);

    EXPECT_EQ(result.code, UpdateCode::DifferentDevice) << result.message;
    EXPECT_EQ(result.message, "Update Error: A different Vellamox is connected now.");
    EXPECT_FALSE(result.leftAsDisk);
    EXPECT_NE(m_log.str().find("A different Vellamox is on USB port 1-1 now"), std::string::npos)
        << m_log.str();
    std::vector<std::string> heard = other.Commands();
    if (c.otherIsGreeted && heard.size() == 3) {
        EXPECT_EQ(heard[0], "echo off");
        EXPECT_EQ(heard[1], "version");
        EXPECT_EQ(heard[2].rfind("settime ", 0), 0u) << heard[2];
    } else {
        EXPECT_EQ(heard, std::vector<std::string>()) << ::testing::PrintToString(heard);
    }
    EXPECT_EQ(other.Mode(), vsim::DeviceMode::Serial);
    EXPECT_EQ(other.SdkVersion(), "1.8.0");
    EXPECT_EQ(other.StorageFiles(), std::vector<std::string>{"new.vxos"});
}

INSTANTIATE_TEST_SUITE_P(
    SamePort, SwappedDeviceTest,
    ::testing::Values(SwapCase{"AnotherUsbSerialNumber", "USB-A-0001", "USB-B-0002", false},
                      // Neither reports a USB serial number:
                      // the version block's tells them apart.
                      SwapCase{"OnlyTheVersionBlockTellsThemApart", "", "", true}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });
