// The main window with a Vellamox on a fake USB bus (umockdev): the status
// light, the reset command, the update command's dialogs and checks, and a
// close request that arrives while an update is waiting.
#include "AppTestSupport.h"
#include "KXWxAdditions.h"
#include "OtherProgram.h"
#include "ScreenTestSupport.h"
#include "Testbed.h"
#include "VXBox.h"
#include "WxTestSupport.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Once the device was asked to become a disk, a failure also says whether its
// games and data were backed up (never, in these tests).
const char* const kDiskNotFound = "Update Error: Vellamox disk not found.\n\n"
                                  "There is no backup of this Vellamox's games and data.";

const char* const kVersionBlock = "~version:\n"
                                  "target=VX1\n"
                                  "boot_build=b100\n"
                                  "build=r200\n"
                                  "SDK=2.6.1\n"
                                  "serial#=VLX0001\n";

wxColour Pixel(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

bool Near(const wxColour& a, const wxColour& b)
{
    return std::abs(a.Red() - b.Red()) <= 2 && std::abs(a.Green() - b.Green()) <= 2 &&
           std::abs(a.Blue() - b.Blue()) <= 2;
}

void WriteOsFile(const wxString& path, const std::string& version)
{
    wxFFileOutputStream file(path);
    ASSERT_TRUE(file.IsOk());
    wxZipOutputStream zip(file);
    zip.PutNextEntry("version");
    zip.Write(version.data(), version.size());
    ASSERT_TRUE(zip.Close());
}

class DeviceFrameTest : public apptest::MainFrameTest
{
protected:
    void SetUp() override
    {
        if (!vlktestbed::Testbed::InMockEnvironment()) {
            GTEST_SKIP() << "needs umockdev-wrapper";
        }
        m_bed = std::make_unique<vlktestbed::Testbed>();
        m_device = m_bed->AddSerialVellamox();
        // The window finds the device while it is built.
        MainFrameTest::SetUp();
        ASSERT_TRUE(m_frame->GetConnection()->ConnectionIsOpen());
        ASSERT_TRUE(WaitForHost("version\n"));
        DeviceSays(kVersionBlock);
        ASSERT_TRUE(vlktest::PumpUntil([this] { return m_frame->GetConnection()->HasDevice(); }, 5000));
        m_fromHost.clear();

        char pattern[] = "/tmp/vlk-app-device-XXXXXX";
        m_dir = mkdtemp(pattern);
        m_frame->SetUpdateTimings(ShortTimings());
    }

    void TearDown() override
    {
        MainFrameTest::TearDown();
        m_bed.reset();
        if (!m_dir.empty()) {
            wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE);
        }
    }

    /// The message of the update's progress dialog, or empty without one.
    static wxString ProgressText()
    {
        for (wxWindow* window : wxTopLevelWindows) {
            if (auto* dialog = dynamic_cast<wxGenericProgressDialog*>(window)) {
                return dialog->GetMessage();
            }
        }
        return wxString();
    }
    wxString m_shownAfterClose;

    static MainFrame::UpdateTimings ShortTimings()
    {
        using std::chrono::milliseconds;
        MainFrame::UpdateTimings timings;
        timings.diskEject = timings.dataDisk = timings.device = timings.deviceRestart = milliseconds(500);
        timings.install = timings.flashComplete = milliseconds(500);
        timings.ejectRetryPause = timings.cleanupPause = milliseconds(50);
        return timings;
    }

    void DeviceSays(const std::string& lines)
    {
        ASSERT_EQ(write(m_device.masterFd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    }

    /// Everything the host wrote to the device so far (events keep running).
    const std::string& FromHost(int forMs = 0)
    {
        vlktest::PumpUntil(
            [this] {
                ReadHost();
                return false;
            },
            forMs);
        ReadHost();
        return m_fromHost;
    }

    bool WaitForHost(const std::string& text, int timeoutMs = 5000)
    {
        return vlktest::PumpUntil(
            [&] {
                ReadHost();
                return m_fromHost.find(text) != std::string::npos;
            },
            timeoutMs);
    }

    wxString OsFile(const std::string& version)
    {
        const wxString path = m_dir + "/os-" + version + ".vxos";
        WriteOsFile(path, version);
        return path;
    }

    wxButton* Button(size_t sizerIndex) const
    {
        return wxDynamicCast(m_frame->GetSizer()->GetItem(sizerIndex)->GetWindow(), wxButton);
    }

    void Click(wxButton* button)
    {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    }

    std::unique_ptr<vlktestbed::Testbed> m_bed;
    vlktestbed::Device m_device;
    std::string m_fromHost;
    wxString m_dir;

private:
    void ReadHost()
    {
        char buffer[512];
        for (;;) {
            const int flags = fcntl(m_device.masterFd, F_GETFL);
            fcntl(m_device.masterFd, F_SETFL, flags | O_NONBLOCK);
            const ssize_t got = read(m_device.masterFd, buffer, sizeof buffer);
            fcntl(m_device.masterFd, F_SETFL, flags);
            if (got <= 0) {
                return;
            }
            m_fromHost.append(buffer, static_cast<size_t>(got));
        }
    }
};

} // namespace

TEST_F(DeviceFrameTest, CopiedLogHoldsWhatWasLoggedWhileTheWindowWasBuilt)
{
    // The window found the device while it was built: that record comes first.
    EXPECT_TRUE(LogText().StartsWith("Device Connected: /dev/ttyACM0\n")) << LogText();
}

TEST_F(DeviceFrameTest, StatusLightFollowsTheDevice)
{
    VLK::VXBox* light = m_frame->GetStatusBox();
    const struct
    {
        wxColour colour;
        const char* tip;
    } states[] = {{wxColour(0, 255, 0), "Vellamox is connected"},
                  {wxColour(255, 0, 0), "Vellamox is disconnected"}};
    for (const auto& state : states) {
        if (state.colour.Red() == 255) {
            m_bed->RemoveDevice(m_device.sysPath); // unplugged: the next poll sees it
        }
        ASSERT_TRUE(vlktest::PumpUntil([&] { return light->GetToolTipText() == state.tip; }, 5000))
            << state.tip;
        const wxImage image = vlktest::GrabClientArea(light);
        EXPECT_EQ(Pixel(image, 8, 8), state.colour) << state.tip;
        const wxColour outline = VLK::KXColorWithEffect(state.colour, VLK::KXColorEffectContrast);
        EXPECT_TRUE(Near(Pixel(image, 1, 8), outline))
            << state.tip << ": " << Pixel(image, 1, 8).GetAsString(wxC2S_HTML_SYNTAX);
    }
}

/// Everything the host has written to the device end `masterFd` so far.
std::string Drain(int masterFd)
{
    std::string text;
    char buffer[512];
    const int flags = fcntl(masterFd, F_GETFL);
    fcntl(masterFd, F_SETFL, flags | O_NONBLOCK);
    for (ssize_t got = read(masterFd, buffer, sizeof buffer); got > 0;
         got = read(masterFd, buffer, sizeof buffer)) {
        text.append(buffer, static_cast<size_t>(got));
    }
    fcntl(masterFd, F_SETFL, flags);
    return text;
}

// A second Vellamox plugged in while the window runs: the window stays with the
// first, says so, and its light and commands concern that one; once the first
// is unplugged it takes the second.
TEST_F(DeviceFrameTest, SecondDeviceIsLeftAloneUntilTheFirstIsUnplugged)
{
    VLK::VXBox* light = m_frame->GetStatusBox();
    const vlktestbed::Device second = m_bed->AddSerialVellamox({}, "1-2");
    const std::string usingFirst =
        "Using the Vellamox on USB port 1-1 (serial VLX0001); another is connected on 1-2.\n";
    // The look that found the second device would have greeted it then.
    ASSERT_TRUE(vlktest::PumpUntil([&] { return LogText().Contains(usingFirst); }, 5000)) << LogText();
    EXPECT_EQ(Drain(second.masterFd), "") << "the second device was greeted";
    const wxString log = LogText();
    EXPECT_EQ(log.find(usingFirst), log.rfind(usingFirst)) << "said more than once:\n" << log;
    EXPECT_FALSE(log.Contains("Device Connected: " + second.ttyNode)) << log;
    EXPECT_EQ(light->GetToolTipText(), "Vellamox is connected");

    // The reset goes to the first device only.
    m_frame->answer = wxID_YES;
    Click(Button(3));
    EXPECT_TRUE(WaitForHost("factoryreset\n"));
    EXPECT_EQ(Drain(second.masterFd), "");

    // Unplugged: the window moves on to the second device, and says so once it is named.
    m_bed->RemoveDevice(m_device.sysPath);
    std::string greeting;
    ASSERT_TRUE(vlktest::PumpUntil(
        [&] {
            greeting += Drain(second.masterFd);
            return greeting.find("version\n") != std::string::npos;
        },
        5000));
    EXPECT_EQ(greeting.rfind("echo off\nversion\nsettime ", 0), 0u) << greeting;
    EXPECT_TRUE(LogText().Contains("Device Connected: " + second.ttyNode + "\n")) << LogText();
    const std::string block =
        "~version:\ntarget=VX1\nboot_build=b100\nbuild=r200\nSDK=2.6.1\nserial#=VLX0002\n";
    ASSERT_EQ(write(second.masterFd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    ASSERT_TRUE(vlktest::PumpUntil([&] { return m_frame->GetConnection()->HasDevice(); }, 5000));
    EXPECT_TRUE(vlktest::PumpUntil(
        [&] { return LogText().Contains("Using the Vellamox on USB port 1-2 (serial VLX0002).\n"); }, 5000))
        << LogText();
    EXPECT_EQ(light->GetToolTipText(), "Vellamox is connected");
    EXPECT_EQ(m_frame->GetConnection()->GetDevicePort(), "1-2");
}

// The device is fixed when a command starts: when it is unplugged while the
// question or a file dialog is open, the window moves on to the other device,
// and the command confirmed for the first never reaches the second.
TEST_F(DeviceFrameTest, ACommandConfirmedForOneDeviceNeverReachesAnother)
{
    const wxString osFile = OsFile("2.7.0");
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "upgrade");
        if (!reset) {
            // Back to one device on port 1-1, the other on 1-2.
            m_fromHost.clear();
            m_device = m_bed->AddSerialVellamox({}, "1-1");
            ASSERT_TRUE(WaitForHost("version\n"));
            DeviceSays(kVersionBlock);
            m_fromHost.clear();
        }
        const vlktestbed::Device second = m_bed->AddSerialVellamox({}, "1-2");
        ASSERT_TRUE(vlktest::PumpUntil(
            [&] {
                return m_frame->GetConnection()->HasDevice() &&
                       m_frame->GetConnection()->GetDevicePort() == "1-1" &&
                       m_frame->GetConnection()->OtherDevicesConnected();
            },
            5000));
        std::string secondHeard;
        m_frame->whileAsked = [&] {
            m_bed->RemoveDevice(m_device.sysPath);
            ASSERT_TRUE(vlktest::PumpUntil(
                [&] {
                    secondHeard += Drain(second.masterFd);
                    return secondHeard.find("version\n") != std::string::npos;
                },
                5000));
            const std::string block =
                "~version:\ntarget=VX1\nboot_build=b100\nbuild=r200\nSDK=2.6.1\nserial#=VLX0002\n";
            ASSERT_EQ(write(second.masterFd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
            ASSERT_TRUE(vlktest::PumpUntil(
                [&] {
                    return m_frame->GetConnection()->GetDevicePort() == "1-2" &&
                           m_frame->GetConnection()->HasDevice();
                },
                5000));
            secondHeard.clear();
        };
        m_frame->messages.clear();
        m_frame->answer = wxID_YES;
        m_frame->files = {osFile, ""};
        Click(Button(reset ? 3 : 1));
        ASSERT_FALSE(m_frame->messages.empty());
        if (reset) {
            // Several connected: the question says which one it is about.
            EXPECT_TRUE(m_frame->messages[0].message.EndsWith("\n\nVellamox: USB port 1-1, serial VLX0001"))
                << m_frame->messages[0].message;
            EXPECT_TRUE(LogText().Contains("The factory reset was not sent: the Vellamox chosen (USB port "
                                           "1-1, serial VLX0001) is no longer "
                                           "connected."))
                << LogText();
        } else {
            EXPECT_EQ(m_frame->messages.back().message,
                      "Update Error: A different Vellamox is connected now.");
            EXPECT_TRUE(
                LogText().Contains("The update was not started: the Vellamox chosen (USB port 1-1, serial "
                                   "VLX0001) is no longer connected."))
                << LogText();
        }
        // Both handlers have returned: whatever they sent is in the terminal.
        secondHeard += Drain(second.masterFd);
        EXPECT_EQ(secondHeard, "");
        m_bed->RemoveDevice(second.sysPath);
        ASSERT_TRUE(vlktest::PumpUntil([&] { return !m_frame->GetConnection()->ConnectionIsOpen(); }, 5000));
    }
}

struct TakenCase
{
    const char* name;
    bool updating; // another program updates the device, else it holds the port
    const char* message;
};

void PrintTo(const TakenCase& c, std::ostream* os)
{
    *os << c.name;
}

/// A Vellamox that another program already has when the window opens.
class TakenDeviceTest : public apptest::MainFrameTest, public ::testing::WithParamInterface<TakenCase>
{
protected:
    void SetUp() override
    {
        if (!vlktestbed::Testbed::InMockEnvironment()) {
            GTEST_SKIP() << "needs umockdev-wrapper";
        }
        m_bed = std::make_unique<vlktestbed::Testbed>();
        m_device = m_bed->AddSerialVellamox();
        m_other = std::make_unique<vlktest::OtherProcess>(
            GetParam().updating ? linktest::OtherProgram::HoldingDeviceLock(m_device.port)
                                : linktest::OtherProgram::HoldingSerialPort(m_device.ttyNode));
        ASSERT_TRUE(m_other->Holding());
        MainFrameTest::SetUp();
    }
    void TearDown() override
    {
        MainFrameTest::TearDown();
        m_other.reset();
        m_bed.reset();
    }

    std::unique_ptr<vlktestbed::Testbed> m_bed;
    vlktestbed::Device m_device;
    std::unique_ptr<vlktest::OtherProcess> m_other;
};

// Both commands say that another program has the device, not that it is to be
// plugged in, and nothing reaches the device.
TEST_P(TakenDeviceTest, CommandsSayThatAnotherProgramHasTheDevice)
{
    const TakenCase& c = GetParam();
    for (size_t button : {1u, 3u}) {
        m_frame->messages.clear();
        wxButton* command = wxDynamicCast(m_frame->GetSizer()->GetItem(button)->GetWindow(), wxButton);
        ASSERT_NE(command, nullptr);
        wxCommandEvent click(wxEVT_BUTTON, command->GetId());
        click.SetEventObject(command);
        command->ProcessWindowEvent(click);
        ASSERT_EQ(m_frame->messages.size(), 1u) << button;
        EXPECT_EQ(m_frame->messages[0].message, c.message) << button;
        EXPECT_EQ(m_frame->messages[0].caption, "Vellamox in Use") << button;
        EXPECT_TRUE(m_frame->fileRequests.empty()) << "the update went on to ask for a file";
    }
    EXPECT_EQ(m_frame->GetStatusBox()->GetToolTipText(), "Vellamox is disconnected");
    EXPECT_EQ(Drain(m_device.masterFd), "") << "the device was written to";

    // Once the other program has ended, the device is the window's.
    m_other->LetGo();
    ASSERT_TRUE(vlktest::PumpUntil([&] { return m_frame->GetConnection()->ConnectionIsOpen(); }, 5000));
    EXPECT_NE(Drain(m_device.masterFd).find("version\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    OtherProgram, TakenDeviceTest,
    ::testing::Values(TakenCase{"Updating", true,
                                "The Vellamox is being updated by another program. Wait until the update has "
                                "finished and try again."},
                      TakenCase{"HoldingThePort", false,
                                "Another program is using the Vellamox. Close that program and try again."}),
    [](const ::testing::TestParamInfo<TakenCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceFrameTest, ResetAsksFirstAndSendsFactoryResetOnlyOnYes)
{
    wxButton* reset = Button(3);
    m_frame->answer = wxID_CANCEL;
    Click(reset);
    ASSERT_EQ(m_frame->messages.size(), 1u);
    const auto& asked = m_frame->messages[0];
    EXPECT_EQ(
        asked.message,
        "This will permanently erase all games and data on the device, are you sure you want to continue?");
    EXPECT_EQ(asked.caption, "Reset Vellamox");
    EXPECT_EQ(asked.style & (wxOK | wxYES_NO | wxCANCEL | wxNO_DEFAULT | wxICON_MASK),
              wxYES_NO | wxCANCEL | wxICON_WARNING);
    EXPECT_EQ(asked.yesLabel, "Reset");
    EXPECT_EQ(asked.noLabel, "Back Up First");
    EXPECT_EQ(asked.cancelLabel, "Cancel");
    // The answer is acted on before the click returns: a command would be
    // waiting in the terminal by now.
    EXPECT_EQ(FromHost(), "");

    m_frame->answer = wxID_YES;
    Click(reset);
    EXPECT_EQ(m_frame->messages.size(), 2u);
    EXPECT_TRUE(WaitForHost("factoryreset\n"));
    EXPECT_EQ(m_fromHost, "factoryreset\n");
}

TEST_F(DeviceFrameTest, UpgradeCommandAsksForTheFilesAndShowsTheResult)
{
    const wxString osFile = OsFile("2.6.0");
    const wxString osWildcard = "Vellamox OS files (*.vxos)|*.vxos";
    const wxString keyWildcard = "Vellamox OS Key files (*.vxkey)|*.vxkey";
    const struct
    {
        const char* what;
        bool altDown;
        std::deque<wxString> files; // empty entry: Cancel
        size_t dialogs;
        wxString osFilter;
        wxString result; // empty: no result box
    } cases[] = {
        {"OS file dialog cancelled", false, {""}, 1, osWildcard, ""},
        {"key dialog cancelled, no Alt",
         false,
         {osFile, ""},
         2,
         osWildcard,
         "Update Error: Firmware file is too old."},
        {"Alt shows firmware files; held, it allows older versions",
         true,
         {osFile, ""},
         2,
         osWildcard + "|Vellamox vxfw files (*.vxfw)|*.vxfw",
         kDiskNotFound},
    };
    for (const auto& c : cases) {
        m_frame->messages.clear();
        m_frame->fileRequests.clear();
        m_frame->files = c.files;
        m_frame->altDown = c.altDown;
        Click(Button(1));

        ASSERT_EQ(m_frame->fileRequests.size(), c.dialogs) << c.what;
        EXPECT_EQ(m_frame->fileRequests[0].title, "Select a Vellamox OS file") << c.what;
        EXPECT_EQ(m_frame->fileRequests[0].wildcard, c.osFilter) << c.what;
        if (c.dialogs > 1) {
            EXPECT_EQ(m_frame->fileRequests[1].title, "Select a Vellamox OS key file") << c.what;
            EXPECT_EQ(m_frame->fileRequests[1].wildcard, keyWildcard) << c.what;
        }
        if (c.result.empty()) {
            EXPECT_TRUE(m_frame->messages.empty()) << c.what;
        } else {
            ASSERT_EQ(m_frame->messages.size(), 1u) << c.what;
            EXPECT_EQ(m_frame->messages[0].caption, "Firmware Update") << c.what;
            EXPECT_EQ(m_frame->messages[0].message, c.result) << c.what;
            EXPECT_EQ(m_frame->messages[0].style & (wxOK | wxYES_NO | wxCANCEL), wxOK) << c.what;
        }
    }
}

TEST_F(DeviceFrameTest, FileChecksComeBeforeTheDeviceIsAskedToRestart)
{
    const struct
    {
        std::string version; // of the OS file; empty: not an OS file at all
        bool allowOlder;
        const char* result;
        bool restartRequested;
    } cases[] = {
        {"2.6.0", false, "Update Error: Firmware file is too old.", false},
        {"2.6.0", true, kDiskNotFound, true},
        {"2.6.1", false, kDiskNotFound, true}, // the same version is installed again
        {"2.10", false, kDiskNotFound, true},
        {"", false, "Update Error: Invalid firmware file.", false},
    };
    for (const auto& c : cases) {
        wxString path;
        if (c.version.empty()) {
            path = m_dir + "/plain.vxos";
            wxFFile(path, "w").Write("2.7\n");
        } else {
            path = OsFile(c.version);
        }
        m_fromHost.clear();
        EXPECT_EQ(m_frame->UpdateDeviceFirmware(path, "", c.allowOlder), c.result) << c.version;
        EXPECT_EQ(FromHost(100), c.restartRequested ? "datadisk\n" : "") << c.version;
    }
}

TEST_F(DeviceFrameTest, CloseDuringAnUpdateWaitsUntilTheUpdateHasReturned)
{
    // Arrives while the update waits for the data disk and handles events.
    bool closeArrived = false;
    m_frame->CallAfter([this, &closeArrived] {
        closeArrived = true;
        m_frame->Close(true);
        // The polls after the close: the dialog tells why nothing closes yet.
        m_frame->CallAfter([this] { m_frame->CallAfter([this] { m_shownAfterClose = ProgressText(); }); });
    });
    EXPECT_EQ(m_frame->UpdateDeviceFirmware(OsFile("2.7"), "", false), kDiskNotFound);
    EXPECT_TRUE(closeArrived);
    EXPECT_TRUE(m_shownAfterClose.EndsWith("The Vellamox Utility will close when the update has finished."))
        << m_shownAfterClose;
    ASSERT_TRUE(m_frame);
    EXPECT_NE(m_frame->GetConnection(), nullptr) << "the connection went while the update used it";

    // Once the update has returned, the close goes through.
    for (int i = 0; m_frame && i < 100; ++i) {
        vlktest::PumpEvents(5);
        wxTheApp->ProcessIdle();
    }
    EXPECT_FALSE(m_frame);
}

// A request to end the program (kill, a logout, Ctrl-C in the terminal it was
// started from, the terminal closed) is held like the close box until the
// update has returned; the result is logged, as nobody may be there to read it.
class EndRequestTest : public DeviceFrameTest, public ::testing::WithParamInterface<int>
{
};

std::string SignalName(int sig)
{
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
}

TEST_P(EndRequestTest, DuringAnUpdateIsHeldUntilTheUpdateHasReturned)
{
    const int sig = GetParam();
    struct sigaction before = {};
    ASSERT_EQ(sigaction(sig, nullptr, &before), 0);
    // Arrives while the update waits for the data disk and handles events.
    m_frame->CallAfter([sig] { kill(getpid(), sig); });
    // What the progress dialog shows from then on.
    const wxString note = "The Vellamox Utility will close when the update has finished.";
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const wxString shown = ProgressText();
        if (shown.EndsWith(note)) {
            m_shownAfterClose = shown;
        }
    });
    look.Start(10);
    m_frame->files = {OsFile("2.7"), ""};
    Click(Button(1));
    look.Stop();

    EXPECT_TRUE(m_frame->messages.empty()) << "a message box waits for an answer nobody may give";
    EXPECT_FALSE(m_shownAfterClose.empty()) << "the progress dialog never said why the window stays";
    const wxString name = SignalName(sig);
    const wxString log = LogText();
    EXPECT_TRUE(
        log.Contains(name + " received: the Vellamox Utility will close when the update has finished.\n"))
        << log;
    EXPECT_TRUE(log.Contains("\nUpdate Error: Vellamox disk not found.\n")) << log;
    // Outside an update the signal ends the program at once again.
    struct sigaction after = {};
    ASSERT_EQ(sigaction(sig, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);

    for (int i = 0; m_frame && i < 100; ++i) {
        vlktest::PumpEvents(5);
        wxTheApp->ProcessIdle();
    }
    EXPECT_FALSE(m_frame) << "the window did not close after the update";
    EXPECT_NE(m_stdout.str().find("The update has finished; closing as " + SignalName(sig) + " asked."),
              std::string::npos)
        << m_stdout.str();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndRequestTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) { return SignalName(info.param); });

TEST_F(DeviceFrameTest, InstallWaitFollowsTheDevicesProgressLines)
{
    const struct
    {
        const char* what;
        wxString keyName;
        std::string deviceLines; // already waiting when the wait starts
        bool ready;
        const char* reason; // logged by the wait itself besides its closing record
    } cases[] = {
        {"progress, then ready", "", "fwup: Unpacking 10%\nfwup: Update ready, restarting\n", true, ""},
        {"ready without the space", "k.vxkey", "fwup:Update ready, restarting\n", true, ""},
        {"other lines are skipped", "", "boot: hello\n\nfwup: Update ready, restarting\n", true, ""},
        {"ready must be the whole text", "", "fwup: Update ready, restarting soon\n", false, ""},
        {"failed ends at once", "", "fwup: Update failed: bad signature\nfwup: Update ready, restarting\n",
         false, "\n Update failed: bad signature\n"},
        {"error line ends at once", "", "fwup_error: not enough space\nfwup: Update ready, restarting\n",
         false, "\nfwup_error: not enough space\nfwup_error: not enough space\n"},
        {"silence until the deadline", "", "", false, ""},
    };
    DeviceConnection* connection = m_frame->GetConnection();
    FirmwareUpdate update(*connection);
    update.SetTimings(m_frame->GetUpdateTimings());
    for (const auto& c : cases) {
        m_fromHost.clear();
        const size_t logBefore = LogText().length();
        if (!c.deviceLines.empty()) {
            DeviceSays(c.deviceLines);
        }
        EXPECT_EQ(update.WaitForFirmwareUpdate("os.vxos", c.keyName), c.ready) << c.what;
        EXPECT_EQ(connection->GetReadMode(), DeviceReadModeAutomatic) << c.what;
        EXPECT_EQ(FromHost(50), c.keyName.empty() ? "fwup /os.vxos\n" : "fwup /os.vxos /k.vxkey\n") << c.what;
        // A failure ends after the lines the wait left unread went back to the
        // connection (and so to the log).
        const wxString log = "\n" + LogText().Mid(logBefore);
        EXPECT_EQ(log.EndsWith("\nfwup: Update ready, restarting\nFirmware unpacking error.\n"),
                  !c.ready && *c.reason)
            << c.what << ":" << log;
        EXPECT_EQ(log.EndsWith("\nFirmware unpacking error.\n"), !c.ready) << c.what << ":" << log;
        EXPECT_TRUE(log.Contains(c.reason)) << c.what << ":" << log;
        vlktest::PumpEvents(100);
    }
}

TEST_F(DeviceFrameTest, FlashWaitLooksForFlashCompleteAnywhereInALine)
{
    FirmwareUpdate update(*m_frame->GetConnection());
    update.SetTimings(m_frame->GetUpdateTimings());
    DeviceSays("boot: checking\nboot: flash complete, restarting\n");
    EXPECT_TRUE(update.WaitForFirmwareUpdateSuccess());
    EXPECT_EQ(m_frame->GetConnection()->GetReadMode(), DeviceReadModeAutomatic);

    DeviceSays("boot: flash failed\n");
    EXPECT_FALSE(update.WaitForFirmwareUpdateSuccess());
    EXPECT_TRUE(LogText().EndsWith("Waiting for flash complete timeout.\n"));
    EXPECT_EQ(m_frame->GetConnection()->GetReadMode(), DeviceReadModeAutomatic);
}
