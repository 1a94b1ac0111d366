// The two maintenance commands end to end: the real main window in a wx GUI
// application (Xvfb) with the real connection and platform layer, against the
// simulated Vellamox on a umockdev testbed whose disk is a real loop mount.
// Only the dialogs are answered by the test (TestFrame) and the update's long
// deadlines are shortened; the eject's one-second steps stay real.
#include "AppTestSupport.h"
#include "BackupStore.h"
#include "DeviceLog.h"
#include "OsFile.h"
#include "ScreenTestSupport.h"
#include "Testbed.h"
#include "VXBox.h"
#include "VirtualVellamox.h"
#include "WxTestSupport.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/timer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The button order in the window's sizer (title text, update, text, reset, light).
constexpr size_t kUpgradeButtonItem = 1;
constexpr size_t kResetButtonItem = 3;

class MaintenanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the simulated device loop-mounts its storage: needs root";
        }
        ASSERT_TRUE(vlktestbed::Testbed::InMockEnvironment()) << "run under umockdev-wrapper";
        // The fake disk's partition is called sda1, a name a real disk of this
        // computer may have: the system's disk service must never be asked
        // about it. Without a system bus the platform layer unmounts by itself.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vellamox-maintenance-tests", 1);
        char dir[] = "/tmp/vellamox-e2e.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_files = dir;
        // Backups of one test are never those another test finds.
        setenv("XDG_DATA_HOME", (m_files + "/data").c_str(), 1);
        m_options.timings = vsim::DeviceTimings::Fast();
        m_options.storageMiB = 32;
        m_options.log = [log = m_deviceLog](const std::string& line) { log->Add(line); };
        m_previousLog = wxLog::SetActiveTarget(new wxLogStream(&m_stdout));
    }

    void TearDown() override
    {
        if (m_frame) {
            m_frame->Close(true);
            for (int i = 0; m_frame && i < 100; ++i) {
                wxTheApp->ProcessIdle();
                vlktest::PumpEvents(5);
            }
        }
        m_device.reset();
        if (m_previousLog) {
            delete wxLog::SetActiveTarget(m_previousLog);
        }
        if (HasFailure()) {
            std::fprintf(stderr, "--- device ---\n%s--- Utility log ---\n%s\n", m_deviceLog->Text().c_str(),
                         m_stdout.str().c_str());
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
    }

    /// The main window, with the update's long deadlines cut short.
    void OpenWindow()
    {
        m_frame = new apptest::TestFrame("Vellamox Utility");
        MainFrame::UpdateTimings timings;
        timings.diskEject = 20s;
        timings.dataDisk = 4s;
        timings.device = 10s;
        timings.deviceRestart = 5s;
        timings.install = 10s;
        timings.flashComplete = 3s;
        timings.ejectRetryPause = 100ms;
        timings.cleanupPause = 200ms;
        m_frame->SetUpdateTimings(timings);
        m_frame->Show();
        vlktest::PumpEvents(50);
    }

    bool WaitForKnownDevice()
    {
        // The version too: a device whose block comes in pieces is otherwise
        // refused before the update has begun, for want of a version.
        return vlktest::PumpUntil(
            [&] {
                return m_frame->GetConnection()->HasDevice() &&
                       !m_frame->GetConnection()->GetSDKVersion().empty();
            },
            5000);
    }

    void Click(size_t item)
    {
        auto* button = wxDynamicCast(m_frame->GetSizer()->GetItem(item)->GetWindow(), wxButton);
        ASSERT_NE(button, nullptr);
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    }

    std::string File(const std::string& name) const { return m_files + "/" + name; }

    void SendMenuCommand(int id)
    {
        wxCommandEvent command(wxEVT_MENU, id);
        command.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(command);
    }

    /// The complete backups of this test's devices, newest first.
    static std::vector<backupstore::Listed> CompleteBackups()
    {
        std::vector<backupstore::Listed> complete;
        for (backupstore::Listed& backup : backupstore::List(backupstore::DefaultRoot())) {
            if (backup.complete) {
                complete.push_back(std::move(backup));
            }
        }
        return complete;
    }

    /// A file of the device's storage, read where it lies.
    std::string StorageFile(const std::string& name)
    {
        std::string bytes;
        EXPECT_TRUE(m_device->EditStorage([&](const std::string& root) {
            std::ifstream file(root + "/" + name, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }));
        return bytes;
    }

    /// Commands other than the greeting every connection sends.
    std::vector<std::string> MaintenanceCommands() const
    {
        std::vector<std::string> commands;
        for (const std::string& line : m_device->Commands()) {
            if (line != "echo off" && line != "version" && line.rfind("settime ", 0) != 0) {
                commands.push_back(line);
            }
        }
        return commands;
    }

    std::shared_ptr<maintenancetest::DeviceLog> m_deviceLog = std::make_shared<maintenancetest::DeviceLog>();
    vlktestbed::Testbed m_bed;
    vsim::DeviceOptions m_options;
    std::unique_ptr<vsim::VirtualVellamox> m_device;
    wxWeakRef<apptest::TestFrame> m_frame;
    std::ostringstream m_stdout;
    wxLog* m_previousLog = nullptr;
    std::string m_files;
};

// --- Firmware update ---------------------------------------------------------

struct UpdateCase
{
    const char* name;
    const char* deviceVersion;
    Entries osEntries; ///< empty: the OS file is not a ZIP archive at all
    bool withKey;
    bool altDown;
    std::function<void(vsim::DeviceOptions&)> fault;
    const char* message;        ///< the final message box
    const char* installCommand; ///< "" when the device must never be asked to install
    bool deviceTouched;         ///< "datadisk" was sent
    /// Log records that tell why it ended so (the message alone can hide the cause).
    std::vector<std::string> logged = {};
    std::vector<std::string> notLogged = {};
};

void PrintTo(const UpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

class FirmwareUpdateTest : public MaintenanceTest, public ::testing::WithParamInterface<UpdateCase>
{
};

TEST_P(FirmwareUpdateTest, EndsWithTheRightMessageAndACleanDisk)
{
    const UpdateCase& c = GetParam();
    m_options.sdkVersion = c.deviceVersion;
    if (c.fault) {
        c.fault(m_options);
    }
    StartDevice();
    std::string error;
    if (c.osEntries.empty()) {
        wxFFile notZip(File("new.vxos"), "wb");
        notZip.Write(wxString("VXOS firmware image, not an archive"));
    } else {
        ASSERT_TRUE(vsim::WriteZip(File("new.vxos"), c.osEntries, &error)) << error;
    }
    wxFFile(File("my.vxkey"), "wb").Write(wxString("key material"));

    OpenWindow();
    ASSERT_TRUE(WaitForKnownDevice());
    m_device->ClearCommands();
    m_frame->files = {File("new.vxos"), c.withKey ? wxString(File("my.vxkey")) : wxString()};
    m_frame->altDown = c.altDown;
    Click(kUpgradeButtonItem);

    ASSERT_FALSE(m_frame->messages.empty());
    const wxString shown = m_frame->messages.back().message;
    EXPECT_EQ(shown.BeforeFirst('\n'), c.message);
    // Once the device has been touched, a failure says whether its games and
    // data can be brought back; none were backed up here.
    const bool failed = std::string(c.message).rfind("Update Successful", 0) != 0;
    EXPECT_EQ(shown.AfterFirst('\n'),
              failed && c.deviceTouched ? "\nThere is no backup of this Vellamox's games and data." : "");
    EXPECT_EQ(m_frame->messages.back().caption, "Firmware Update");
    EXPECT_EQ(m_frame->messages.size(), 1u);

    const std::vector<std::string> commands = MaintenanceCommands();
    const bool datadisk = std::find(commands.begin(), commands.end(), "datadisk") != commands.end();
    EXPECT_EQ(datadisk, c.deviceTouched);
    std::vector<std::string> installs;
    std::copy_if(commands.begin(), commands.end(), std::back_inserter(installs),
                 [](const std::string& line) { return line.rfind("fwup", 0) == 0; });
    if (*c.installCommand) {
        EXPECT_EQ(installs, std::vector<std::string>{c.installCommand});
    } else {
        EXPECT_TRUE(installs.empty()) << installs.front();
    }
    const std::string log = m_stdout.str();
    for (const std::string& record : c.logged) {
        EXPECT_NE(log.find(record), std::string::npos) << "not logged: " << record;
    }
    for (const std::string& record : c.notLogged) {
        EXPECT_EQ(log.find(record), std::string::npos) << "logged: " << record;
    }
    // Whatever happened, nothing the update copied is left on the device.
    const std::vector<std::string> left = m_device->StorageFiles();
    for (const char* copied : {"new.vxos", "my.vxkey"}) {
        EXPECT_EQ(std::count(left.begin(), left.end(), copied), 0) << copied;
    }
    // Nor is the device left as a disk.
    EXPECT_TRUE(vlktest::PumpUntil([&] { return m_device->Mode() == vsim::DeviceMode::Serial; }, 5000));
    if (std::string(c.message).rfind("Update Successful", 0) == 0) {
        wxString installed = wxString::FromUTF8(m_device->SdkVersion());
        EXPECT_EQ(installed.Trim(false).Trim(true), "2.0.0");
    }
}

const Entries kOs200 = {{"version", "2.0.0"}, {"system.bin", std::string(100000, 'x')}};
const std::vector<std::string> kInstalled = {"fwup: Update ready, restarting", "boot: flash complete"};
const std::vector<std::string> kNoInstallFailure = {"Firmware unpacking error.",
                                                    "Waiting for flash complete timeout."};

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FirmwareUpdateTest,
    ::testing::Values(
        UpdateCase{"Installs", "1.9.0", kOs200, false, false, nullptr,
                   "Update Successful: Device firmware version is: 2.0.0.", "fwup /new.vxos", true,
                   kInstalled, kNoInstallFailure},
        UpdateCase{"InstallsWithKey", "1.9.0", kOs200, true, false, nullptr,
                   "Update Successful: Device firmware version is: 2.0.0.", "fwup /new.vxos /my.vxkey", true},
        UpdateCase{"InstallsTheSameVersionAgain", "2.0.0", kOs200, false, false, nullptr,
                   "Update Successful: Device firmware version is: 2.0.0.", "fwup /new.vxos", true},
        UpdateCase{"RefusesAnOlderVersion", "2.1.0", kOs200, false, false, nullptr,
                   "Update Error: Firmware file is too old.", "", false},
        UpdateCase{"InstallsAnOlderVersionWithAlt", "2.1.0", kOs200, false, true, nullptr,
                   "Update Successful: Device firmware version is: 2.0.0.", "fwup /new.vxos", true},
        UpdateCase{"RefusesANonZipFile",
                   "1.9.0",
                   {},
                   false,
                   false,
                   nullptr,
                   "Update Error: Invalid firmware file.",
                   "",
                   false},
        UpdateCase{"RefusesAZipWithoutVersion",
                   "1.9.0",
                   {{"system.bin", "x"}},
                   false,
                   false,
                   nullptr,
                   "Update Error: Invalid firmware file.",
                   "",
                   false},
        UpdateCase{"RefusesAnEmptyVersion",
                   "1.9.0",
                   {{"version", ""}},
                   false,
                   false,
                   nullptr,
                   "Update Error: Invalid firmware file.",
                   "",
                   false},
        UpdateCase{"DiskNeverShows", "1.9.0", kOs200, false, false,
                   [](vsim::DeviceOptions& o) { o.neverShowDisk = true; },
                   "Update Error: Vellamox disk not found.", "", true},
        UpdateCase{"InstallFailsAndIsCleanedUp",
                   "1.9.0",
                   kOs200,
                   true,
                   false,
                   [](vsim::DeviceOptions& o) { o.fwupFailedText = "Update failed: bad signature"; },
                   "Update Failed: Device firmware version is: 1.9.0.",
                   "fwup /new.vxos /my.vxkey",
                   true,
                   {"Update failed: bad signature", "Firmware unpacking error."}},
        UpdateCase{"InstallErrorIsCleanedUp",
                   "1.9.0",
                   kOs200,
                   false,
                   false,
                   [](vsim::DeviceOptions& o) { o.fwupErrorText = "not enough space"; },
                   "Update Failed: Device firmware version is: 1.9.0.",
                   "fwup /new.vxos",
                   true,
                   {"fwup_error: not enough space", "Firmware unpacking error."}},
        UpdateCase{"NoFlashComplete",
                   "1.9.0",
                   kOs200,
                   false,
                   false,
                   [](vsim::DeviceOptions& o) { o.noFlashComplete = true; },
                   "Update Failed: Device firmware version is: 1.9.0.",
                   "fwup /new.vxos",
                   true,
                   {"Waiting for flash complete timeout."},
                   {"Firmware unpacking error."}},
        // After the first restart of an install the device may report the
        // flash with its version reply or just after it, while the Utility
        // still waits for the device to come back.
        UpdateCase{"FlashCompleteWithTheVersionReply", "1.9.0", kOs200, false, false,
                   [](vsim::DeviceOptions& o) {
                       o.timings.flashMs = 0;
                       o.timings.settleMs = 0;
                   },
                   "Update Successful: Device firmware version is: 2.0.0.", "fwup /new.vxos", true,
                   kInstalled, kNoInstallFailure},
        UpdateCase{"FlashCompleteJustAfterTheVersionReply", "1.9.0", kOs200, false, false,
                   [](vsim::DeviceOptions& o) {
                       o.timings.flashMs = 0;
                       o.timings.settleMs = 15;
                   },
                   "Update Successful: Device firmware version is: 2.0.0.", "fwup /new.vxos", true,
                   kInstalled, kNoInstallFailure},
        // The version block arrives in pieces: the serial number first or last.
        UpdateCase{"SerialNumberFirstInASlowVersionBlock", "1.9.0", kOs200, false, false,
                   [](vsim::DeviceOptions& o) {
                       o.versionOrder = vsim::VersionOrder::SerialFirst;
                       o.timings.versionLineGapMs = 100;
                   },
                   "Update Successful: Device firmware version is: 2.0.0.", "fwup /new.vxos", true,
                   kInstalled, kNoInstallFailure},
        UpdateCase{"SerialNumberLastInASlowVersionBlock", "1.9.0", kOs200, false, false,
                   [](vsim::DeviceOptions& o) {
                       o.versionOrder = vsim::VersionOrder::SerialLast;
                       o.timings.versionLineGapMs = 100;
                   },
                   "Update Successful: Device firmware version is: 2.0.0.", "fwup /new.vxos", true,
                   kInstalled, kNoInstallFailure},
        // The device reports the entry's bytes; its SDK line ends at the line
        // feed. White space around the version is not part of it, so the
        // version read back is the file's.
        UpdateCase{"VersionWithTrailingLineFeedInstalls",
                   "1.9.0",
                   {{"version", "2.0.0\n"}},
                   false,
                   false,
                   nullptr,
                   "Update Successful: Device firmware version is: 2.0.0.",
                   "fwup /new.vxos",
                   true,
                   kInstalled,
                   kNoInstallFailure},
        UpdateCase{"VersionWithLeadingSpacesInstalls",
                   "1.9.0",
                   {{"version", "  2.0.0"}},
                   false,
                   false,
                   nullptr,
                   "Update Successful: Device firmware version is:   2.0.0.",
                   "fwup /new.vxos",
                   true,
                   kInstalled,
                   kNoInstallFailure},
        // A byte spoiled on the device's storage is found by the read-back:
        // the copies go, the disk is ejected, the install is never asked for.
        UpdateCase{"CorruptedCopyIsNeverInstalled",
                   "1.9.0",
                   kOs200,
                   true,
                   false,
                   [](vsim::DeviceOptions& o) { o.corruptCopies = true; },
                   "Update Error: The copy on the Vellamox disk does not match the OS file.",
                   "",
                   true,
                   {"Copied new.vxos: SHA-256 "}},
        // The disk is full: the partial copy goes and the device is ejected
        // back to serial mode.
        UpdateCase{"FullDiskEndsWithTheDeviceEjected", "1.9.0", kOs200, false, false,
                   [](vsim::DeviceOptions& o) { o.fullDisk = true; }, "Update Error: Copy file failed.", "",
                   true}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

TEST_F(MaintenanceTest, WindowKeepsHandlingEventsAndTheLightFollowsTheRestartsDuringAnUpdate)
{
    // Off the bus for longer than the connection's one-second poll, so that
    // each absence is seen (a quicker replug can fall between two polls).
    m_options.timings.modeSwitchMs = 1500;
    m_options.timings.diskExitMs = 1500;
    m_options.timings.restartGapMs = 1500;
    StartDevice();
    std::string error;
    ASSERT_TRUE(vsim::WriteZip(File("new.vxos"), kOs200, &error)) << error;
    OpenWindow();
    ASSERT_TRUE(WaitForKnownDevice());

    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> ticks;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ticks.push_back(Clock::now()); });
    timer.Start(100);
    bool calledAfter = false;
    m_frame->CallAfter([&] { calledAfter = true; });

    // Every paint of the light, with the state it showed.
    VLK::VXBox* light = m_frame->GetStatusBox();
    std::vector<wxString> shown;
    auto paint = light->paintCallback;
    light->paintCallback = [&](VLK::VXBox* box, const wxRect& rect) {
        paint(box, rect);
        if (shown.empty() || shown.back() != box->GetToolTipText()) {
            shown.push_back(box->GetToolTipText());
        }
    };

    m_frame->files = {File("new.vxos"), wxString()};
    const Clock::time_point start = Clock::now();
    Click(kUpgradeButtonItem);
    const Clock::time_point end = Clock::now();
    timer.Stop();
    light->paintCallback = paint;

    ASSERT_FALSE(m_frame->messages.empty());
    EXPECT_EQ(m_frame->messages.back().message, "Update Successful: Device firmware version is: 2.0.0.");
    EXPECT_TRUE(calledAfter);
    const auto during =
        std::count_if(ticks.begin(), ticks.end(), [&](Clock::time_point t) { return t > start && t < end; });
    const auto seconds = std::chrono::duration<double>(end - start).count();
    // The eject steps block for a second at a time; everything else lets the
    // timer through at its rate.
    EXPECT_GT(during, static_cast<long>(seconds * 10 / 3)) << during << " ticks in " << seconds << " s";
    // Disk mode, the two restarts and disk mode again: the light went dark and
    // came back each time.
    const auto offs = std::count(shown.begin(), shown.end(), wxString("Vellamox is disconnected"));
    EXPECT_GE(offs, 4) << "light states seen: " << shown.size();
    EXPECT_EQ(shown.back(), "Vellamox is connected");
}

TEST_F(MaintenanceTest, TerminationDuringAnUpdateLetsItFinishAndThenClosesTheWindow)
{
    StartDevice();
    std::string error;
    ASSERT_TRUE(vsim::WriteZip(File("new.vxos"), kOs200, &error)) << error;
    OpenWindow();
    ASSERT_TRUE(WaitForKnownDevice());

    // As at a logout or a kill: once the device has become a disk for the copy.
    bool sent = false;
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!sent && m_device->Mode() == vsim::DeviceMode::DataDisk) {
            sent = true;
            kill(getpid(), SIGTERM);
        }
    });
    watch.Start(10);
    m_frame->files = {File("new.vxos"), wxString()};
    Click(kUpgradeButtonItem);
    watch.Stop();

    ASSERT_TRUE(sent);
    EXPECT_TRUE(m_frame->messages.empty());
    const std::string log = m_stdout.str();
    EXPECT_NE(log.find("SIGTERM received: the Vellamox Utility will close when the update has finished."),
              std::string::npos);
    EXPECT_NE(log.find("Update Successful: Device firmware version is: 2.0.0."), std::string::npos);
    EXPECT_EQ(m_device->SdkVersion(), "2.0.0");
    EXPECT_TRUE(m_device->StorageFiles().empty());
    EXPECT_TRUE(vlktest::PumpUntil([&] { return m_device->Mode() == vsim::DeviceMode::Serial; }, 5000));
    // Then the window closes by itself.
    for (int i = 0; m_frame && i < 100; ++i) {
        wxTheApp->ProcessIdle();
        vlktest::PumpEvents(5);
    }
    EXPECT_FALSE(m_frame);
    EXPECT_NE(m_stdout.str().find("The update has finished; closing as SIGTERM asked."), std::string::npos);
}

// --- Factory reset -----------------------------------------------------------

TEST_F(MaintenanceTest, ResetWithoutADeviceOnlyAsksToConnectOne)
{
    OpenWindow();
    Click(kResetButtonItem);
    ASSERT_EQ(m_frame->messages.size(), 1u);
    EXPECT_EQ(m_frame->messages[0].message, "Please plug-in and unlock your Vellamox and try again.");
    EXPECT_EQ(m_frame->messages[0].caption, "Connect a Vellamox");
    EXPECT_EQ(m_stdout.str().find("Serial write"), std::string::npos) << "something was written";
}

struct ResetCase
{
    const char* name;
    /// Answers in order; with "Back Up First" the backup's message comes
    /// between the two questions.
    std::deque<int> answers;
    std::vector<std::string> sent;
    bool erased;
    /// "Back Up First" was chosen: a backup made, the question asked again.
    bool backedUp;
};

void PrintTo(const ResetCase& c, std::ostream* os)
{
    *os << c.name;
}

class FactoryResetTest : public MaintenanceTest, public ::testing::WithParamInterface<ResetCase>
{
};

TEST_P(FactoryResetTest, SendsExactlyWhatTheAnswerAsksFor)
{
    const ResetCase& c = GetParam();
    StartDevice();
    ASSERT_TRUE(m_device->WriteStorageFile("save.dat", "progress"));
    OpenWindow();
    ASSERT_TRUE(WaitForKnownDevice());
    m_device->ClearCommands();
    const int plugs = m_device->SerialPlugCount();
    m_frame->answers = c.answers;

    Click(kResetButtonItem);
    const size_t questions = c.backedUp ? 2 : 1;
    ASSERT_EQ(m_frame->messages.size(), 2 * questions - 1);
    for (size_t i = 0; i < m_frame->messages.size(); i += 2) {
        const apptest::TestFrame::Message& question = m_frame->messages[i];
        EXPECT_EQ(question.caption, "Reset Vellamox");
        EXPECT_EQ(question.message, m_frame->messages[0].message);
        EXPECT_NE(question.message.find("erase all games and data"), wxString::npos) << question.message;
        EXPECT_EQ(question.yesLabel, "Reset");
        EXPECT_EQ(question.noLabel, "Back Up First");
        EXPECT_EQ(question.cancelLabel, "Cancel");
    }
    const std::vector<backupstore::Listed> backups = CompleteBackups();
    ASSERT_EQ(backups.size(), c.backedUp ? 1u : 0u);
    if (c.backedUp) {
        EXPECT_EQ(m_frame->messages[1].caption, "Back Up Games and Data");
        EXPECT_TRUE(m_frame->messages[1].message.StartsWith("Backup complete:"))
            << m_frame->messages[1].message;
        wxFFile saved(backups[0].folder + "/data/save.dat", "rb");
        wxString bytes;
        ASSERT_TRUE(saved.IsOpened() && saved.ReadAll(&bytes));
        EXPECT_EQ(bytes, "progress");
    }

    // The backup brings the device back to serial mode once.
    const int backUpPlugs = plugs + (c.backedUp ? 1 : 0);
    if (c.erased) {
        // The device erases itself and restarts; the window finds it again.
        ASSERT_TRUE(vlktest::PumpUntil([&] { return m_device->SerialPlugCount() > backUpPlugs; }, 5000));
        EXPECT_TRUE(WaitForKnownDevice());
    } else {
        vlktest::PumpEvents(700);
        EXPECT_EQ(m_device->SerialPlugCount(), backUpPlugs);
    }
    EXPECT_EQ(MaintenanceCommands(), c.sent);
    EXPECT_EQ(m_device->StorageFiles().empty(), c.erased);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FactoryResetTest,
    ::testing::Values(
        ResetCase{"Cancel", {wxID_CANCEL}, {}, false, false},
        ResetCase{"Reset", {wxID_YES}, {"factoryreset"}, true, false},
        ResetCase{"BackUpFirstThenCancel", {wxID_NO, wxID_OK, wxID_CANCEL}, {"datadisk"}, false, true},
        ResetCase{
            "BackUpFirstThenReset", {wxID_NO, wxID_OK, wxID_YES}, {"datadisk", "factoryreset"}, true, true}),
    [](const ::testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.name); });

// --- Backup and restore ------------------------------------------------------

TEST_F(MaintenanceTest, BackUpAndRestoreThroughTheMenu)
{
    StartDevice();
    ASSERT_TRUE(m_device->WriteStorageFile("save.dat", "progress"));
    OpenWindow();
    ASSERT_TRUE(WaitForKnownDevice());
    wxMenuBar* bar = m_frame->GetMenuBar();
    EXPECT_TRUE(vlktest::PumpUntil([&] { return bar->IsEnabled(MainFrame::ID_BackUp); }, 3000));
    EXPECT_TRUE(bar->IsEnabled(MainFrame::ID_Restore));

    // While the device is a disk for the copy, neither command can be started again.
    std::vector<std::pair<bool, bool>> enabledAsDisk;
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (m_device->Mode() == vsim::DeviceMode::DataDisk) {
            enabledAsDisk.emplace_back(bar->IsEnabled(MainFrame::ID_BackUp),
                                       bar->IsEnabled(MainFrame::ID_Restore));
        }
    });
    watch.Start(10);
    SendMenuCommand(MainFrame::ID_BackUp);
    ASSERT_EQ(m_frame->messages.size(), 1u);
    EXPECT_EQ(m_frame->messages[0].caption, "Back Up Games and Data");
    EXPECT_TRUE(m_frame->messages[0].message.StartsWith("Backup complete:")) << m_frame->messages[0].message;
    std::vector<backupstore::Listed> backups = CompleteBackups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].manifest.serialNumber, m_options.serialNumber);
    EXPECT_NE(m_frame->messages[0].message.find(backups[0].folder), wxString::npos);
    ASSERT_TRUE(vlktest::PumpUntil([&] { return m_device->Mode() == vsim::DeviceMode::Serial; }, 5000));
    ASSERT_TRUE(WaitForKnownDevice());
    EXPECT_TRUE(vlktest::PumpUntil([&] { return bar->IsEnabled(MainFrame::ID_Restore); }, 3000));

    // The owner's save changes; the restore brings the backed-up one back.
    ASSERT_TRUE(m_device->WriteStorageFile("save.dat", "lost everything"));
    m_frame->messages.clear();
    m_frame->backupChoice = 0;
    SendMenuCommand(MainFrame::ID_Restore);
    watch.Stop();
    ASSERT_EQ(m_frame->backupChoices.size(), 1u);
    EXPECT_EQ(m_frame->backupChoices[0].size(), 1u);
    ASSERT_EQ(m_frame->messages.size(), 1u);
    EXPECT_EQ(m_frame->messages[0].caption, "Restore Games and Data");
    EXPECT_EQ(StorageFile("save.dat"), "progress") << m_frame->messages[0].message;
    EXPECT_TRUE(vlktest::PumpUntil([&] { return m_device->Mode() == vsim::DeviceMode::Serial; }, 5000));

    ASSERT_FALSE(enabledAsDisk.empty());
    for (const auto& [backUp, restore] : enabledAsDisk) {
        EXPECT_FALSE(backUp);
        EXPECT_FALSE(restore);
    }
}

TEST_F(MaintenanceTest, RestoreOffersOnlyCompleteBackupsOfThisDeviceNewestFirst)
{
    StartDevice();
    ASSERT_TRUE(m_device->WriteStorageFile("save.dat", "progress"));
    OpenWindow();
    ASSERT_TRUE(WaitForKnownDevice());
    SendMenuCommand(MainFrame::ID_BackUp);
    ASSERT_EQ(CompleteBackups().size(), 1u);
    // An incomplete one beside it (no manifest), newer than the complete one.
    const wxString deviceFolder = wxFileName(CompleteBackups()[0].folder).GetPath();
    ASSERT_TRUE(
        wxFileName::Mkdir(deviceFolder + "/2999-01-01T00-00-00Z/data", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(WaitForKnownDevice());

    m_frame->messages.clear();
    m_frame->backupChoice = -1;
    SendMenuCommand(MainFrame::ID_Restore);
    ASSERT_EQ(m_frame->backupChoices.size(), 1u);
    EXPECT_EQ(m_frame->backupChoices[0].size(), 1u);
    // Cancelled: nothing more asked, the device never touched.
    EXPECT_TRUE(m_frame->messages.empty());
}

TEST_F(MaintenanceTest, FailedUpdateNamesTheNewestBackupOfTheDevice)
{
    m_options.sdkVersion = "1.9.0";
    m_options.fwupFailedText = "Update failed: bad signature";
    StartDevice();
    std::string error;
    ASSERT_TRUE(vsim::WriteZip(File("new.vxos"), kOs200, &error)) << error;
    OpenWindow();
    ASSERT_TRUE(WaitForKnownDevice());
    SendMenuCommand(MainFrame::ID_BackUp);
    const std::vector<backupstore::Listed> backups = CompleteBackups();
    ASSERT_EQ(backups.size(), 1u);
    ASSERT_TRUE(WaitForKnownDevice());

    m_frame->messages.clear();
    m_frame->files = {File("new.vxos"), wxString()};
    Click(kUpgradeButtonItem);
    ASSERT_EQ(m_frame->messages.size(), 1u);
    EXPECT_EQ(m_frame->messages[0].message, "Update Failed: Device firmware version is: 1.9.0.\n\n"
                                            "The newest backup of this Vellamox's games and data is in " +
                                                backups[0].folder + ".");
}

// --- Status light ------------------------------------------------------------

TEST_F(MaintenanceTest, StatusLightFollowsPlugAndUnplug)
{
    StartDevice();
    OpenWindow();
    VLK::VXBox* light = m_frame->GetStatusBox();
    const wxColour green(0, 255, 0);
    const wxColour red(255, 0, 0);
    auto centre = [&] {
        const wxImage image = vlktest::GrabClientArea(light);
        return vlktest::PixelAt(image, image.GetWidth() / 2, image.GetHeight() / 2);
    };
    auto showing = [&](const char* tip) {
        return vlktest::PumpUntil([&] { return light->GetToolTipText() == tip; }, 3000);
    };

    ASSERT_TRUE(showing("Vellamox is connected"));
    EXPECT_EQ(centre(), green);
    m_device->Unplug();
    ASSERT_TRUE(showing("Vellamox is disconnected"));
    EXPECT_EQ(centre(), red);
    m_device->Plug();
    ASSERT_TRUE(showing("Vellamox is connected"));
    EXPECT_EQ(centre(), green);
}

// The connection hears of the plug from udev's event in the window's loop: the
// next turn of the loop has it connected, long before the one-second poll.
TEST_F(MaintenanceTest, StatusLightFollowsAPlugInTheLoopsNextTurn)
{
    StartDevice();
    OpenWindow();
    VLK::VXBox* light = m_frame->GetStatusBox();
    DeviceConnection* connection = m_frame->GetConnection();
    auto showing = [&](const char* tip) {
        return vlktest::PumpUntil([&] { return light->GetToolTipText() == tip; }, 3000);
    };
    auto oneTurn = [] {
        wxEventLoopGuarantor guarantor;
        wxEventLoopBase::GetActive()->DispatchTimeout(0);
    };
    ASSERT_TRUE(showing("Vellamox is connected"));

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        m_device->Unplug();
        oneTurn();
        EXPECT_FALSE(connection->ConnectionIsOpen());
        ASSERT_TRUE(showing("Vellamox is disconnected"));
        m_device->Plug();
        oneTurn();
        EXPECT_TRUE(connection->ConnectionIsOpen());
        ASSERT_TRUE(showing("Vellamox is connected"));
    }
}

} // namespace
