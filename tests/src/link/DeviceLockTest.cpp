// The claim a program holds on a device while it works on it: its file name for
// any port path, the folder every program shares, who sees it held (other
// processes, not the one that holds it) until the holder lets go or ends, and
// what another user can and cannot do with it. Runs under umockdev-wrapper: a
// claim of another user counts or not by the device's node.
#include "DeviceLock.h"
#include "OtherProgram.h"
#include "Testbed.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A user and group that own nothing here (Debian's "nobody" and "nogroup").
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

/// A lock folder of the test's own, given to DeviceLock through its override
/// for the test's length.
class LockFolder
{
public:
    explicit LockFolder(mode_t mode = 0700)
    {
        char pattern[] = "/tmp/vlk-lock-test.XXXXXX";
        m_path = mkdtemp(pattern);
        chmod(m_path.c_str(), mode);
        const char* old = std::getenv(DeviceLock::kFolderVariable);
        m_hadOld = old != nullptr;
        m_old = old ? old : "";
        setenv(DeviceLock::kFolderVariable, m_path.c_str(), 1);
    }
    ~LockFolder()
    {
        if (m_hadOld) {
            setenv(DeviceLock::kFolderVariable, m_old.c_str(), 1);
        } else {
            unsetenv(DeviceLock::kFolderVariable);
        }
        const std::string command = "rm -rf '" + m_path + "'";
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "cannot remove " << m_path;
        }
    }
    const std::string& Path() const { return m_path; }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(m_path.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            closedir(dir);
        }
        return names;
    }

private:
    std::string m_path;
    std::string m_old;
    bool m_hadOld = false;
};

TEST(DeviceLockTest, FileNameIsOneSafeNameForAnyPortPath)
{
    const struct
    {
        const char* port;
        const char* name;
    } cases[] = {
        {"1-2.3", "vellamox-port-1-2.3"},
        {"3-11", "vellamox-port-3-11"},
        {"..", "vellamox-port-.."},
        {"a/b", "vellamox-port-a%2Fb"},
        {"../../etc/passwd", "vellamox-port-..%2F..%2Fetc%2Fpasswd"},
        {"x y%z", "vellamox-port-x%20y%25z"},
        {"\n\t", "vellamox-port-%0A%09"},
        {"\xc3\xa9", "vellamox-port-%C3%A9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceLock::FileName(wxString::FromUTF8(c.port)), c.name) << c.port;
    }
    // Long ones are cut and told apart by a hash; no name is too long for a folder.
    const wxString longA(std::string(300, '/') + "a");
    const wxString longB(std::string(300, '/') + "b");
    EXPECT_LE(DeviceLock::FileName(longA).length(), 200u);
    EXPECT_NE(DeviceLock::FileName(longA), DeviceLock::FileName(longB));
    EXPECT_EQ(DeviceLock::FileName(longA), DeviceLock::FileName(longA));
}

TEST(DeviceLockTest, HeldByOneProgramSeenByTheOthers)
{
    LockFolder folder;
    EXPECT_EQ(DeviceLock::Folder(), wxString(folder.Path()));
    EXPECT_FALSE(DeviceLock::HeldElsewhere("1-2")) << "never taken";

    DeviceLock::Outcome outcome = DeviceLock::Outcome::Unavailable;
    std::unique_ptr<DeviceLock> mine = DeviceLock::Take("1-2", &outcome);
    ASSERT_EQ(outcome, DeviceLock::Outcome::Taken);
    ASSERT_TRUE(mine);
    EXPECT_FALSE(DeviceLock::HeldElsewhere("1-2")) << "this process's own lock";

    {
        // Another program that wants the same device finds it taken; another
        // device is free for it.
        vlktest::OtherProcess other = linktest::OtherProgram::HoldingDeviceLock("1-2");
        EXPECT_FALSE(other.Holding());
        vlktest::OtherProcess elsewhere = linktest::OtherProgram::HoldingDeviceLock("1-3");
        EXPECT_TRUE(elsewhere.Holding());
        EXPECT_TRUE(DeviceLock::HeldElsewhere("1-3"));
        // Two alive at once: letting the first go must not wait for the second.
        other.LetGo();
    }
    EXPECT_FALSE(DeviceLock::HeldElsewhere("1-3")) << "the lock outlived its program";

    mine.reset();
    vlktest::OtherProcess other = linktest::OtherProgram::HoldingDeviceLock("1-2");
    ASSERT_TRUE(other.Holding());
    EXPECT_TRUE(DeviceLock::HeldElsewhere("1-2"));
    std::unique_ptr<DeviceLock> again = DeviceLock::Take("1-2", &outcome);
    EXPECT_EQ(outcome, DeviceLock::Outcome::HeldElsewhere);
    EXPECT_FALSE(again);
    other.LetGo();
    again = DeviceLock::Take("1-2", &outcome);
    EXPECT_EQ(outcome, DeviceLock::Outcome::Taken);
    again.reset();
    // Whoever let go, in order or by ending, nothing of theirs is left.
    EXPECT_FALSE(DeviceLock::HeldElsewhere("1-2"));
    EXPECT_EQ(folder.Files(), std::vector<std::string>());
}

TEST(DeviceLockTest, AFolderOthersCouldTamperWithIsRefusedAndNothingIsClaimed)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "makes folders of another user: needs root";
    }
    struct FolderCase
    {
        const char* name;
        /// Makes the folder to use from a fresh private folder `base`.
        std::string (*make)(const std::string& base);
        bool usable;
    };
    const FolderCase cases[] = {
        {"root's, private", [](const std::string& base) { return base; }, true},
        {"root's, sticky and open to all (as /run/lock)",
         [](const std::string& base) {
             chmod(base.c_str(), 01777);
             return base;
         },
         true},
        {"open to all, not sticky",
         [](const std::string& base) {
             chmod(base.c_str(), 0777);
             return base;
         },
         false},
        {"group may write",
         [](const std::string& base) {
             chmod(base.c_str(), 0770);
             return base;
         },
         false},
        {"another user's",
         [](const std::string& base) {
             const std::string folder = base + "/theirs";
             mkdir(folder.c_str(), 0755);
             if (chown(folder.c_str(), kOtherUser, kOtherGroup) != 0) {
                 ADD_FAILURE() << "chown";
             }
             return folder;
         },
         false},
        {"a link to a good folder",
         [](const std::string& base) {
             const std::string good = base + "/good";
             mkdir(good.c_str(), 0700);
             const std::string link = base + "/link";
             if (symlink(good.c_str(), link.c_str()) != 0) {
                 ADD_FAILURE() << "symlink";
             }
             return link;
         },
         false},
        {"missing", [](const std::string& base) { return base + "/none"; }, false},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        LockFolder base;
        const std::string folder = c.make(base.Path());
        setenv(DeviceLock::kFolderVariable, folder.c_str(), 1);
        DeviceLock::Outcome outcome = DeviceLock::Outcome::Taken;
        wxString problem;
        std::unique_ptr<DeviceLock> lock = DeviceLock::Take("1-2", &outcome, &problem);
        if (c.usable) {
            EXPECT_EQ(outcome, DeviceLock::Outcome::Taken) << problem;
            EXPECT_TRUE(lock);
            continue;
        }
        EXPECT_EQ(outcome, DeviceLock::Outcome::Unavailable);
        EXPECT_FALSE(lock);
        EXPECT_TRUE(problem.Contains(folder)) << problem;
    }
}

// Claims are files any user may make in the shared folder: one stops this
// program only when its user could have opened the device (root's always), and
// nothing planted under a claim's name counts unless it is a held file.
TEST(DeviceLockTest, AnotherUsersClaimCountsOnlyWhenThatUserCouldOpenTheDevice)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "plays another user: needs root";
    }
    ASSERT_TRUE(vlktestbed::Testbed::InMockEnvironment()) << "run under umockdev-wrapper";
    vlktestbed::Testbed bed;
    const vlktestbed::Device device = bed.AddSerialVellamox({}, "1-4");
    // The node the program sees is a link, in the testbed, to a
    // pseudo-terminal: its owner and mode are the terminal's.
    char target[PATH_MAX] = {};
    const std::string link = bed.RootDir() + device.ttyNode;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    ASSERT_GT(length, 0) << link;
    const std::string tty(target, static_cast<size_t>(length));
    struct stat node;
    ASSERT_EQ(stat(tty.c_str(), &node), 0);
    const uid_t owner = node.st_uid;
    const mode_t mode = node.st_mode & 07777;
    LockFolder folder(01777);

    {
        // Planted: a link to a file under a claim's name, a folder, a file
        // nobody holds. None is a claim.
        const std::string prefix = folder.Path() + "/" + std::string(DeviceLock::FileName("1-4").utf8_str());
        ASSERT_EQ(symlink("/etc/hostname", (prefix + ".0.1-a.lock").c_str()), 0);
        ASSERT_EQ(mkdir((prefix + ".0.1-b.lock").c_str(), 0755), 0);
        const int fd = open((prefix + ".65534.1-c.lock").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_FALSE(DeviceLock::HeldElsewhere("1-4"));
    }

    // Its tty belongs to root and nobody else may use it.
    ASSERT_EQ(chmod(tty.c_str(), 0600), 0);
    {
        vlktest::OtherProcess theirs =
            linktest::OtherProgram::HoldingDeviceLockAs(kOtherUser, kOtherGroup, "1-4");
        ASSERT_TRUE(theirs.Holding());
        EXPECT_FALSE(DeviceLock::HeldElsewhere("1-4"));
        DeviceLock::Outcome outcome = DeviceLock::Outcome::Unavailable;
        EXPECT_TRUE(DeviceLock::Take("1-4", &outcome)) << "stopped by a user who cannot use the device";
        // A device that is not on the bus cannot tell who could use it: the
        // claim stands.
        vlktest::OtherProcess elsewhere =
            linktest::OtherProgram::HoldingDeviceLockAs(kOtherUser, kOtherGroup, "7-7");
        ASSERT_TRUE(elsewhere.Holding());
        EXPECT_TRUE(DeviceLock::HeldElsewhere("7-7"));
    }
    // Now the device is theirs to use: their claim counts.
    ASSERT_EQ(chown(tty.c_str(), kOtherUser, kOtherGroup), 0);
    {
        vlktest::OtherProcess theirs =
            linktest::OtherProgram::HoldingDeviceLockAs(kOtherUser, kOtherGroup, "1-4");
        ASSERT_TRUE(theirs.Holding());
        EXPECT_TRUE(DeviceLock::HeldElsewhere("1-4"));
        DeviceLock::Outcome outcome = DeviceLock::Outcome::Unavailable;
        EXPECT_FALSE(DeviceLock::Take("1-4", &outcome));
        EXPECT_EQ(outcome, DeviceLock::Outcome::HeldElsewhere);
        // And root's claim stops them in turn.
        theirs.LetGo();
        std::unique_ptr<DeviceLock> mine = DeviceLock::Take("1-4", &outcome);
        ASSERT_TRUE(mine);
        vlktest::OtherProcess after =
            linktest::OtherProgram::HoldingDeviceLockAs(kOtherUser, kOtherGroup, "1-4");
        EXPECT_FALSE(after.Holding());
    }
    if (chown(tty.c_str(), owner, node.st_gid) != 0 || chmod(tty.c_str(), mode) != 0) {
        ADD_FAILURE() << "cannot give the tty back";
    }
}

} // namespace
