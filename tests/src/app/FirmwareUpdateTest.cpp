// The firmware update's parts that need no device: reading the OS file, the
// durable copy, names that the install command cannot carry, and the waits'
// deadlines and event handling with nothing plugged in.
#include "AppTestSupport.h"
#include "WxTestSupport.h"

#include <wx/app.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/mstream.h>
#include <wx/timer.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <chrono>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using apptest::MainFrameTest;
using Clock = std::chrono::steady_clock;

namespace {

/// A directory of its own for each test, removed afterwards.
class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/vlk-app-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { wxFileName::Rmdir(m_path, wxPATH_RMDIR_RECURSIVE); }
    wxString File(const wxString& name) const { return m_path + "/" + name; }
    const wxString& Path() const { return m_path; }

private:
    wxString m_path;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

/// Writes a ZIP archive; an entry whose name ends in "/" is a directory.
void WriteZip(const wxString& path, const Entries& entries)
{
    wxFFileOutputStream file(path);
    ASSERT_TRUE(file.IsOk());
    wxZipOutputStream zip(file);
    for (const auto& [name, content] : entries) {
        if (!name.empty() && name.back() == '/') {
            zip.PutNextDirEntry(name);
        } else {
            zip.PutNextEntry(name);
            zip.Write(content.data(), content.size());
        }
    }
    ASSERT_TRUE(zip.Close());
}

std::string ReadAll(const wxString& path)
{
    wxFFile file(path, "rb");
    std::string bytes;
    char buffer[65536];
    size_t got;
    while (file.IsOpened() && (got = file.Read(buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

void WriteAll(const wxString& path, const std::string& bytes)
{
    wxFFile file(path, "wb");
    ASSERT_TRUE(file.IsOpened());
    ASSERT_EQ(file.Write(bytes.data(), bytes.size()), bytes.size());
}

MainFrame::UpdateTimings ShortTimings()
{
    using std::chrono::milliseconds;
    MainFrame::UpdateTimings timings;
    timings.diskEject = timings.dataDisk = timings.device = timings.deviceRestart = milliseconds(400);
    timings.install = timings.flashComplete = milliseconds(400);
    timings.ejectRetryPause = milliseconds(50);
    timings.cleanupPause = milliseconds(50);
    return timings;
}

long ElapsedMs(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

} // namespace

TEST(FirmwareFile, VersionEntryIsReadExactlyOrTheFileIsRefused)
{
    const std::string invalid = "Update Error: Invalid firmware file.";
    const struct
    {
        const char* what;
        Entries entries;
        std::string version; // empty: refused as invalid
    } cases[] = {
        {"version alone", {{"version", "2.6.1"}}, "2.6.1"},
        {"version after other entries",
         {{"os/kernel.bin", std::string(100000, 'k')}, {"version", "3.0b2"}},
         "3.0b2"},
        {"trailing line feed is kept", {{"version", "2.6.1\n"}}, "2.6.1\n"},
        {"first version entry wins", {{"version", "1.0"}, {"version", "2.0"}}, "1.0"},
        {"no version entry", {{"readme", "2.6.1"}}, ""},
        {"name compared case-sensitively", {{"Version", "2.6.1"}}, ""},
        {"only at the top level", {{"os/version", "2.6.1"}}, ""},
        {"a directory named version", {{"version/", ""}}, ""},
        {"empty version", {{"version", ""}}, ""},
        {"absurdly large version", {{"version", std::string(64 * 1024 + 1, '1')}}, ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const wxString path = dir.File("case.vxos");
        WriteZip(path, c.entries);
        wxString version = "untouched";
        const wxString error = MainFrame::ReadFirmwareFileVersion(path, version);
        if (c.version.empty()) {
            EXPECT_EQ(error, invalid) << c.what;
        } else {
            EXPECT_EQ(error, "") << c.what;
            EXPECT_EQ(version, wxString::FromUTF8(c.version)) << c.what;
        }
    }
}

TEST(FirmwareFile, DamagedOrMissingFilesAreRefused)
{
    wxLogNull quiet; // the ZIP reader complains about the damaged archives
    TempDir dir;
    const wxString invalid = "Update Error: Invalid firmware file.";
    wxString version;

    WriteAll(dir.File("text.vxos"), "2.6.1\n");
    EXPECT_EQ(MainFrame::ReadFirmwareFileVersion(dir.File("text.vxos"), version), invalid);

    WriteAll(dir.File("empty.vxos"), "");
    EXPECT_EQ(MainFrame::ReadFirmwareFileVersion(dir.File("empty.vxos"), version), invalid);

    // Cut inside the version entry's data (random bytes do not compress, so
    // the middle of the file is the middle of the data): the entry cannot be
    // read completely.
    std::string noise(5000, '\0');
    std::mt19937 random(7);
    for (char& byte : noise) {
        byte = static_cast<char>(random());
    }
    WriteZip(dir.File("whole.vxos"), {{"version", noise}});
    const std::string whole = ReadAll(dir.File("whole.vxos"));
    ASSERT_GT(whole.size(), noise.size());
    WriteAll(dir.File("cut.vxos"), whole.substr(0, whole.size() / 2));
    EXPECT_EQ(MainFrame::ReadFirmwareFileVersion(dir.File("cut.vxos"), version), invalid);

    const wxString missing = dir.File("missing.vxos");
    EXPECT_EQ(MainFrame::ReadFirmwareFileVersion(missing, version),
              "Update Error: Couldn't open the file '" + missing + "'.");
}

TEST(FirmwareFile, CopyIsExactAndReplacesAnOlderFile)
{
    TempDir dir;
    std::string payload(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(42);
    for (char& byte : payload) {
        byte = static_cast<char>(random());
    }
    WriteAll(dir.File("os.vxos"), payload);
    // A longer file of the same name is already on the disk.
    WriteAll(dir.File("disk.vxos"), std::string(payload.size() * 2, 'x'));

    ASSERT_TRUE(MainFrame::CopyFileDurably(dir.File("os.vxos"), dir.File("disk.vxos")));
    EXPECT_TRUE(ReadAll(dir.File("disk.vxos")) == payload);
    EXPECT_TRUE(ReadAll(dir.File("os.vxos")) == payload) << "the source must stay as it was";
}

TEST(FirmwareFile, FailedCopyReportsFailureAndLeavesNoPartialFile)
{
    wxLogNull quiet; // wxFile logs each system error
    TempDir dir;
    WriteAll(dir.File("os.vxos"), std::string(200000, 'o'));

    EXPECT_FALSE(MainFrame::CopyFileDurably(dir.File("missing.vxos"), dir.File("copy.vxos")));
    EXPECT_FALSE(wxFileExists(dir.File("copy.vxos")));
    EXPECT_FALSE(MainFrame::CopyFileDurably(dir.File("os.vxos"), dir.File("no/such/dir/copy.vxos")));
    // A full disk: every write to /dev/full fails with ENOSPC. Reached through a
    // link so that the device itself is never at risk; what is not a regular
    // file is not the copy's to remove.
    ASSERT_EQ(symlink("/dev/full", dir.File("full").fn_str()), 0);
    EXPECT_FALSE(MainFrame::CopyFileDurably(dir.File("os.vxos"), dir.File("full")));
    EXPECT_TRUE(wxFileName::Exists(dir.File("full")));
}

TEST_F(MainFrameTest, FileNamesWithControlCharactersNeverReachTheDevice)
{
    TempDir dir;
    const wxString good = dir.File("os.vxos");
    const struct
    {
        wxString osPath;
        wxString keyPath;
        wxString shown; // the name as the message shows it
    } cases[] = {
        {dir.File("os.vxos\nfactoryreset"), "", "os.vxos?factoryreset"},
        {dir.File("os\r.vxos"), "", "os?.vxos"},
        {dir.File("os\t.vxos"), "", "os?.vxos"},
        {dir.File("os\x1b.vxos"), "", "os?.vxos"},
        {dir.File("os\x7f.vxos"), "", "os?.vxos"},
        {good, dir.File("key\nfactoryreset.vxkey"), "key?factoryreset.vxkey"},
        {good, dir.File(wxString::FromUTF8("key\xc2\x85.vxkey")), "key?.vxkey"}, // U+0085, next line
    };
    m_frame->SetUpdateTimings(ShortTimings());
    for (const auto& c : cases) {
        const wxString result = m_frame->UpdateDeviceFirmware(c.osPath, c.keyPath, false);
        EXPECT_EQ(result, "Update Error: The file name '" + c.shown + "' cannot be sent to the device.");
    }
    // Nothing was written: a write to the closed port would have been logged.
    EXPECT_EQ(LogText(), "");
}

TEST_F(MainFrameTest, UpdateWithoutADeviceStopsBeforeTouchingAnything)
{
    TempDir dir;
    WriteZip(dir.File("os.vxos"), {{"version", "2.6.1"}});
    const wxString names[] = {"os.vxos", wxString::FromUTF8("ös with spaces.vxos")};
    for (const wxString& name : names) {
        EXPECT_EQ(m_frame->UpdateDeviceFirmware(dir.File(name), "", false),
                  "Update Error: Device version could not be determined.");
    }
    EXPECT_EQ(LogText(), "");
}

TEST_F(MainFrameTest, ProductKeepsTheDevicesRealDeadlines)
{
    // Tests shorten these; the product never does.
    const MainFrame::UpdateTimings& timings = m_frame->GetUpdateTimings();
    using std::chrono::milliseconds;
    EXPECT_EQ(timings.diskEject, milliseconds(30000));
    EXPECT_EQ(timings.dataDisk, milliseconds(60000));
    EXPECT_EQ(timings.device, milliseconds(60000));
    EXPECT_EQ(timings.deviceRestart, milliseconds(30000));
    EXPECT_EQ(timings.install, milliseconds(90000));
    EXPECT_EQ(timings.flashComplete, milliseconds(120000));
    EXPECT_EQ(timings.cleanupPause, milliseconds(2000));
    EXPECT_EQ(timings.ejectRetryPause, milliseconds(500));
}

TEST_F(MainFrameTest, WaitsWithoutADeviceEndAtTheirDeadlineOrAtOnce)
{
    const MainFrame::UpdateTimings timings = ShortTimings();
    m_frame->SetUpdateTimings(timings);
    const long deadline = static_cast<long>(timings.device.count());

    const struct
    {
        const char* wait;
        std::function<bool()> run;
        bool result;
        bool waitsForDeadline;
    } cases[] = {
        {"WaitForDiskEject", [&] { return m_frame->WaitForDiskEject(nullptr); }, true, false},
        {"WaitForDeviceDisconnect",
         [&] { return m_frame->WaitForDeviceDisconnect(nullptr, timings.deviceRestart); }, true, false},
        {"WaitForDataDisk", [&] { return m_frame->WaitForDataDisk(nullptr); }, false, true},
        {"WaitForDevice", [&] { return m_frame->WaitForDevice(nullptr); }, false, true},
    };
    for (const auto& c : cases) {
        // Events queued before the wait are handled during it: the window and
        // the connection's timer stay alive.
        bool handled = false;
        m_frame->CallAfter([&handled] { handled = true; });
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
    EXPECT_TRUE(LogText().Contains("Serial write Failed"));
}

TEST_F(MainFrameTest, InstallWaitsGiveUpAndRestoreAutomaticReading)
{
    m_frame->SetUpdateTimings(ShortTimings());
    DeviceConnection* connection = m_frame->GetConnection();

    EXPECT_FALSE(m_frame->WaitForFirmwareUpdate("os.vxos", "", nullptr));
    EXPECT_EQ(connection->GetReadMode(), DeviceReadModeAutomatic);
    EXPECT_TRUE(LogText().EndsWith("Firmware unpacking error.\n"));

    EXPECT_FALSE(m_frame->WaitForFirmwareUpdateSuccess(nullptr));
    EXPECT_EQ(connection->GetReadMode(), DeviceReadModeAutomatic);
    EXPECT_TRUE(LogText().EndsWith("Waiting for flash complete timeout.\n"));
}
