// The window's firmware update without a device: names that the install
// command cannot carry, and an update with nothing plugged in. (The OS file
// helpers and the waits are tested without a window, tests/src/operations.)
#include "AppTestSupport.h"
#include "WxTestSupport.h"

#include <wx/app.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/mstream.h>
#include <wx/progdlg.h>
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

} // namespace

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

TEST_F(MainFrameTest, ProgressDialogShowsTheCopyAsAFillingBar)
{
    wxProgressDialog dialog("Updating Vellamox", "Updating firmware...", 100, m_frame,
                            wxPD_AUTO_HIDE | wxPD_SMOOTH);
    WindowProgress observer(*m_frame, dialog);
    const wxString copying = "Copying files to Vellamox...";
    const struct
    {
        double fraction;
        int value;
    } steps[] = {{0, 0}, {0.25, 25}, {0.5, 50}, {0.999, 99}, {1.0, 99}};
    for (const auto& step : steps) {
        observer.OnProgress({UpdateStep::CopyFiles, copying, step.fraction});
        EXPECT_EQ(dialog.GetValue(), step.value) << step.fraction;
        EXPECT_EQ(dialog.GetMessage(), copying);
    }
    // A full bar must not hide the dialog (auto-hide at the maximum) while
    // the update goes on.
    EXPECT_TRUE(dialog.IsShown());
    observer.OnProgress({UpdateStep::EjectAfterCopy, "Ejecting Vellamox...", -1});
    EXPECT_EQ(dialog.GetMessage(), "Ejecting Vellamox...");
    EXPECT_TRUE(dialog.IsShown());
}
