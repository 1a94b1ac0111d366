// A serial node the user may not open: the failure is logged once (not once a
// second), the explanation names the group that owns the node, and the user is
// told once per plug-in.
//
// Root may open anything, so each case runs in a forked child that drops to
// the unprivileged user "nobody" (65534) first. The nodes are plain files in a
// temporary folder: permissions work on them as on a tty.
#include "SerialAccessNotice.h"
#include "Unprivileged.h"

#include "Serial.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using desktoptest::RunUnprivileged;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string Joined(const std::vector<wxString>& messages)
{
    std::string text;
    for (const wxString& message : messages) {
        wxString oneLine = message;
        oneLine.Replace("\n", " ");
        text += oneLine.ToStdString() + "\n";
    }
    return text;
}

class SerialPermissionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vlk-permission-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // The unprivileged child must be able to look into the folder.
        ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
    }

    void TearDown() override
    {
        for (const std::string& node : m_nodes) {
            unlink(node.c_str());
        }
        rmdir(m_dir.c_str());
    }

    /// A node owned by root (when the test runs as root) with `group` and `mode`.
    std::string MakeNode(const std::string& name, mode_t mode, gid_t group = 0)
    {
        const std::string path = m_dir + "/" + name;
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        EXPECT_NE(fd, -1) << path;
        close(fd);
        if (geteuid() == 0) {
            EXPECT_EQ(chown(path.c_str(), 0, group), 0);
        }
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        m_nodes.push_back(path);
        return path;
    }

    static bool IsRoot() { return geteuid() == 0; }

    std::string m_dir;
    std::vector<std::string> m_nodes;
};

TEST_F(SerialPermissionTest, RepeatedOpenFailureIsLoggedOnceUntilSomethingChanges)
{
    const std::string locked = MakeNode("ttyLOCKED", 0600);
    const std::string other = MakeNode("ttyOTHER", 0600);
    // Opens without a permission problem; a plain file makes tcgetattr fail,
    // which only adds its own log line.
    const std::string openable = MakeNode("ttyOPEN", 0666);

    const std::string log = RunUnprivileged([&] {
        vlktest::LogCapture capture;
        std::string results;
        auto attempt = [&](const std::string& path) {
            const bool opened = VLK::VellamoxSerialOpen(path);
            VLK::VellamoxSerialClose();
            results += opened ? "1" : "0";
        };
        for (int poll = 0; poll < 5; ++poll) {
            attempt(locked);
        }
        attempt(other);  // another path: logged
        attempt(locked); // back again: logged
        attempt(locked);
        attempt(openable); // a success forgets the last failure
        attempt(locked);   // logged again
        return results + "\n" + Joined(capture.Messages());
    });

    const std::vector<std::string> lines = Lines(log);
    ASSERT_FALSE(lines.empty()) << log;
    EXPECT_EQ(lines[0], "0000000010");
    std::vector<std::string> failures;
    for (const std::string& line : lines) {
        if (line.rfind("Couldn't open", 0) == 0) {
            failures.push_back(line);
        }
    }
    const std::string denied = " (" + std::to_string(EACCES) + ")";
    EXPECT_EQ(failures, (std::vector<std::string>{
                            "Couldn't open " + locked + denied, "Couldn't open " + other + denied,
                            "Couldn't open " + locked + denied, "Couldn't open " + locked + denied}))
        << log;
}

TEST_F(SerialPermissionTest, ExplanationNamesTheGroupThatCanHelp)
{
    if (!IsRoot()) {
        GTEST_SKIP() << "needs root to give the nodes another owner and group";
    }
    const struct group* dialout = getgrnam("dialout");
    if (!dialout) {
        GTEST_SKIP() << "no group \"dialout\" on this system";
    }
    const gid_t dialoutGid = dialout->gr_gid;

    const struct
    {
        const char* name;
        mode_t mode;
        gid_t group;
        bool problem;
        bool suggestsGroup;
    } cases[] = {
        {"ttyGROUP", 0660, dialoutGid, true, true},      // the usual Debian serial node
        {"ttyROOTGROUP", 0660, 0, true, false},          // never advise joining root
        {"ttyOWNERONLY", 0600, dialoutGid, true, false}, // the group may not use it either
        {"ttyOPEN", 0666, dialoutGid, false, false},
    };
    for (const auto& c : cases) {
        const std::string node = MakeNode(c.name, c.mode, c.group);
        const std::string text =
            RunUnprivileged([&] { return VLK::VellamoxSerialPermissionProblem(node).ToStdString(); });
        SCOPED_TRACE(c.name);
        if (!c.problem) {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_NE(text.find(node), std::string::npos) << text;
        EXPECT_NE(text.find("70-vellamox.rules"), std::string::npos) << text;
        EXPECT_EQ(text.find("usermod -aG dialout") != std::string::npos, c.suggestsGroup) << text;
        EXPECT_EQ(text.find("\"dialout\"") != std::string::npos, c.suggestsGroup) << text;
        EXPECT_EQ(text.find("root"), std::string::npos) << text;
    }

    EXPECT_EQ(RunUnprivileged(
                  [&] { return VLK::VellamoxSerialPermissionProblem(m_dir + "/ttyGONE").ToStdString(); }),
              "");
}

// The connection calls UpdateSerialAccessNotice after every poll; a device that
// stays plugged in but locked out is explained once, a replug explains again.
TEST_F(SerialPermissionTest, NoticeComesOncePerPlugIn)
{
    const std::string locked = MakeNode("ttyACMX", 0600);
    const std::string fine = MakeNode("ttyFINE", 0666);

    const std::string result = RunUnprivileged([&] {
        vlktest::LogCapture capture;
        std::vector<wxString> notices;
        auto onNotice = [&](wxThreadEvent& event) { notices.push_back(event.GetString()); };
        wxTheApp->Bind(EVT_SERIAL_ACCESS_PROBLEM, onNotice);
        std::string counts;
        auto polls = [&](const std::string& path, bool open, int count) {
            for (int i = 0; i < count; ++i) {
                UpdateSerialAccessNotice(path, open);
            }
            vlktest::PumpEvents(20);
            counts += std::to_string(notices.size());
        };
        polls(locked, false, 5); // plugged in, cannot open: one notice
        polls("", false, 2);     // unplugged
        polls(locked, false, 3); // plugged in again: a second notice
        polls(locked, true, 1);  // opened after all (e.g. the rule was installed)
        polls(locked, false, 2); // and lost again without a replug: explained again
        polls(fine, false, 3);   // failing for another reason: no notice
        wxTheApp->Unbind(EVT_SERIAL_ACCESS_PROBLEM, onNotice);

        size_t logged = 0;
        for (const wxString& message : capture.Messages()) {
            logged += message.Contains("may not use") ? 1 : 0;
        }
        const bool sameText = !notices.empty() && notices.front().Contains(wxString(locked));
        return counts + " " + std::to_string(logged) + (sameText ? " named" : " unnamed");
    });
    EXPECT_EQ(result, "112233 3 named");
}

} // namespace
