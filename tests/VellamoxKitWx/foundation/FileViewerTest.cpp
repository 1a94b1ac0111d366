// Revealing a file: through org.freedesktop.FileManager1 on a private session
// bus, and, with no file manager on the bus, by opening the folder with the
// default folder application (a recording script registered in a private XDG
// directory).
#include "OSXAdditions.h"

#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using VLK::OSXActivateFileViewer;

namespace {

// Set once for the suite and shared by its tests, so files left by one test are visible to the
// next.
wxString g_dir;
pid_t g_busPid = 0;

bool WriteFile(const wxString& path, const wxString& text)
{
    wxFFile file(path, "w");
    return file.IsOpened() && file.Write(text);
}

// A missing file reads as no lines, which lets a test poll before the first line is written. The
// tokenizer drops empty tokens, so "a\nb\n" gives two entries and not three.
wxArrayString ReadLines(const wxString& path)
{
    wxString text;
    if (!wxFileExists(path)) {
        return wxArrayString();
    }
    wxFFile file(path, "r");
    if (file.IsOpened()) {
        file.ReadAll(&text);
    }
    return wxStringTokenize(text, "\n", wxTOKEN_STRTOK);
}

// Nothing is escaped here: a caller that expects a space in the URI must pass it as %20.
wxString FileUri(const wxString& path)
{
    return "file://" + path;
}

class FileViewer : public ::testing::Test
{
public:
    // The bus address and the XDG directories are put in the environment here, before any test
    // reveals a file, because GLib remembers the user directories after first looking them up.
    // Processes started by the tests inherit the same values.
    static void SetUpTestSuite()
    {
        // Errors go to stderr: a message box would wait for a click that never comes.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        // A writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/vlk-fileviewer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        g_dir = pattern;

        // A bus of our own, with no services to activate.
        const wxString config = g_dir + "/bus.conf";
        ASSERT_TRUE(WriteFile(
            config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                    "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><auth>EXTERNAL</auth><listen>unix:tmpdir=/tmp</listen>"
                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n"));
        // With --fork the started process exits once the daemon runs in the background, so pclose
        // returns while the bus lives on. Both values go to standard output, the address on the
        // first line and the pid on the second.
        const wxString command = "dbus-daemon --fork --print-address=1 --print-pid=1 --config-file=" + config;
        FILE* out = popen(command.mb_str(), "r");
        ASSERT_NE(out, nullptr);
        char address[512] = {};
        char pid[32] = {};
        const bool read = std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
        pclose(out);
        ASSERT_TRUE(read) << "dbus-daemon did not start";
        // fgets keeps the line break, which would otherwise become part of the address.
        address[strcspn(address, "\n")] = 0;
        g_busPid = static_cast<pid_t>(std::atol(pid));
        setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);

        // The default application for folders: a script that records what it opens.
        const wxString script = g_dir + "/record-open.sh";
        // The script appends its first argument and a line break, so each launch adds one line to
        // opened.txt.
        ASSERT_TRUE(WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + g_dir + "/opened.txt\n"));
        chmod(script.mb_str(), 0755);
        wxFileName::Mkdir(g_dir + "/data/applications", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        wxFileName::Mkdir(g_dir + "/config", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        // %u hands the script a single location per launch. The mimeapps.list below then makes
        // this entry the default for folders.
        ASSERT_TRUE(WriteFile(g_dir + "/data/applications/vlk-record-open.desktop",
                              "[Desktop Entry]\nType=Application\nName=Record\nExec=" + script +
                                  " %u\nMimeType=inode/directory;\nNoDisplay=true\n"));
        ASSERT_TRUE(WriteFile(g_dir + "/config/mimeapps.list",
                              "[Default Applications]\ninode/directory=vlk-record-open.desktop\n"));
        setenv("XDG_DATA_HOME", (g_dir + "/data").mb_str(), 1);
        setenv("XDG_CONFIG_HOME", (g_dir + "/config").mb_str(), 1);
    }

    static void TearDownTestSuite()
    {
        // A pid of 0 would make kill signal the test's own process group. The daemon is not a
        // child of this process, so there is nothing to wait for.
        if (g_busPid > 0) {
            kill(g_busPid, SIGTERM);
        }
        wxFileName::Rmdir(g_dir, wxPATH_RMDIR_RECURSIVE);
    }

protected:
    // Runs after a failed assertion too, so a file manager can't outlive its test and own the name
    // during the next one.
    void TearDown() override { StopFileManager(); }

    // Starts the file manager and returns once it owns the name. A ready file from an earlier run
    // is removed first, or the wait would end before the new process is on the bus.
    void StartFileManager()
    {
        if (wxFileExists(g_dir + "/ready")) {
            wxRemoveFile(g_dir + "/ready");
        }
        const wxString shown = g_dir + "/shown.txt";
        m_manager = fork();
        ASSERT_GE(m_manager, 0);
        if (m_manager == 0) {
            execl(KIT_FAKE_FILEMANAGER, KIT_FAKE_FILEMANAGER, static_cast<const char*>(shown.mb_str()),
                  static_cast<const char*>((g_dir + "/ready").mb_str()), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit keeps the child from running on into the tests or
            // the parent's exit handlers.
            _exit(127);
        }
        int status = 0;
        pid_t exited = 0;
        // An early exit of the child also ends the wait, so a failed start is reported at once
        // rather than after 10 seconds. The status printed below is the raw wait status: exit code
        // 127 shows as 127 x 256 = 32512.
        const bool ready = vlktest::PumpUntil(
            [&] {
                exited = waitpid(m_manager, &status, WNOHANG);
                return exited == m_manager || wxFileExists(g_dir + "/ready");
            },
            10000);
        ASSERT_NE(exited, m_manager) << "the file manager stand-in exited with status " << status;
        ASSERT_TRUE(ready) << "the file manager stand-in never owned its name";
    }

    // Does nothing when no file manager runs. Waiting for the exit means its connection is closed,
    // and the name given up, before the next test begins.
    void StopFileManager()
    {
        if (m_manager > 0) {
            kill(m_manager, SIGTERM);
            waitpid(m_manager, nullptr, 0);
            m_manager = 0;
        }
    }

    pid_t m_manager = 0;
};

TEST_F(FileViewer, RevealsThroughTheFileManager)
{
    StartFileManager();
    const wxString file = g_dir + "/My Firmware.vxos";
    ASSERT_TRUE(WriteFile(file, "zip"));
    const wxString shown = g_dir + "/shown.txt";

    OSXActivateFileViewer(file, false);
    ASSERT_TRUE(vlktest::PumpUntil([&] { return ReadLines(shown).size() == 1; }, 5000));
    // The space in the file name must arrive escaped, so the expected path is written with %20
    // already in it.
    EXPECT_EQ(ReadLines(shown)[0], "ShowItems " + FileUri(g_dir + "/My%20Firmware.vxos"));

    // A relative path is taken from the working directory; a folder is shown like a file.
    const wxString previous = wxGetCwd();
    ASSERT_TRUE(wxSetWorkingDirectory(g_dir));
    OSXActivateFileViewer("data", true);
    // The directory is restored before the wait, so a relative path resolved after the call
    // returned would no longer lead to g_dir.
    wxSetWorkingDirectory(previous);
    ASSERT_TRUE(vlktest::PumpUntil([&] { return ReadLines(shown).size() == 2; }, 5000));
    EXPECT_EQ(ReadLines(shown)[1], "ShowItems " + FileUri(g_dir + "/data"));
    // The default folder application must not have been launched as well.
    EXPECT_FALSE(wxFileExists(g_dir + "/opened.txt"));
}

// No file manager is started here, so the name has no owner and the call has to fall back to the
// recording script.
TEST_F(FileViewer, WithoutAFileManagerOpensTheFolder)
{
    if (wxFileExists(g_dir + "/opened.txt")) {
        wxRemoveFile(g_dir + "/opened.txt");
    }
    const wxString file = g_dir + "/key.vxkey";
    ASSERT_TRUE(WriteFile(file, "key"));

    // Nothing to show for an empty path.
    OSXActivateFileViewer("", false);
    OSXActivateFileViewer(file, false);
    const wxString opened = g_dir + "/opened.txt";
    ASSERT_TRUE(vlktest::PumpUntil([&] { return ReadLines(opened).size() >= 1; }, 10000))
        << "the folder was not opened";
    // Leaves time for an unwanted second launch, such as one caused by the empty path, to add its
    // line before the count is checked.
    vlktest::PumpEvents(300);
    const wxArrayString lines = ReadLines(opened);
    ASSERT_EQ(lines.size(), 1u);
    // The folder arrives as a path or as a URI, as the application's entry asks.
    EXPECT_TRUE(lines[0] == g_dir || lines[0] == FileUri(g_dir)) << lines[0];
}

} // namespace
