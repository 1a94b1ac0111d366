// The lock a program holds on a device while it updates it: its file name for
// any port path, its folder, and who sees it held (other processes, not the
// one that holds it) until the holder lets go or ends.
#include "DeviceLock.h"
#include "OtherProgram.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// A private runtime folder for the test's lock files.
class RuntimeFolder
{
public:
    RuntimeFolder()
    {
        char pattern[] = "/tmp/vlk-lock-test.XXXXXX";
        m_path = mkdtemp(pattern);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_hadOld = old != nullptr;
        m_old = old ? old : "";
        setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
    }
    ~RuntimeFolder()
    {
        if (m_hadOld) {
            setenv("XDG_RUNTIME_DIR", m_old.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        const std::string command = "rm -rf '" + m_path + "'";
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "cannot remove " << m_path;
        }
    }
    const std::string& Path() const { return m_path; }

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
        {"1-2.3", "port-1-2.3.lock"},
        {"3-11", "port-3-11.lock"},
        {"..", "port-...lock"},
        {"a/b", "port-a%2Fb.lock"},
        {"../../etc/passwd", "port-..%2F..%2Fetc%2Fpasswd.lock"},
        {"x y%z", "port-x%20y%25z.lock"},
        {"\n\t", "port-%0A%09.lock"},
        {"\xc3\xa9", "port-%C3%A9.lock"},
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
    RuntimeFolder runtime;
    EXPECT_FALSE(DeviceLock::HeldElsewhere("1-2")) << "never taken";

    DeviceLock::Outcome outcome = DeviceLock::Outcome::Unavailable;
    std::unique_ptr<DeviceLock> mine = DeviceLock::Take("1-2", &outcome);
    ASSERT_EQ(outcome, DeviceLock::Outcome::Taken);
    ASSERT_TRUE(mine);
    EXPECT_EQ(DeviceLock::Folder(), wxString(runtime.Path() + "/vellamox"));
    struct stat st;
    ASSERT_EQ(stat((runtime.Path() + "/vellamox").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(DeviceLock::HeldElsewhere("1-2")) << "this process's own lock";

    {
        // Another program that wants the same device finds it taken; another
        // device is free for it.
        linktest::OtherProgram other = linktest::OtherProgram::HoldingDeviceLock("1-2");
        EXPECT_FALSE(other.Holding());
        linktest::OtherProgram elsewhere = linktest::OtherProgram::HoldingDeviceLock("1-3");
        EXPECT_TRUE(elsewhere.Holding());
        EXPECT_TRUE(DeviceLock::HeldElsewhere("1-3"));
    }
    EXPECT_FALSE(DeviceLock::HeldElsewhere("1-3")) << "the lock outlived its program";

    mine.reset();
    linktest::OtherProgram other = linktest::OtherProgram::HoldingDeviceLock("1-2");
    ASSERT_TRUE(other.Holding());
    EXPECT_TRUE(DeviceLock::HeldElsewhere("1-2"));
    std::unique_ptr<DeviceLock> again = DeviceLock::Take("1-2", &outcome);
    EXPECT_EQ(outcome, DeviceLock::Outcome::HeldElsewhere);
    EXPECT_FALSE(again);
    other.LetGo();
    again = DeviceLock::Take("1-2", &outcome);
    EXPECT_EQ(outcome, DeviceLock::Outcome::Taken);
}

TEST(DeviceLockTest, WithoutAUsableRuntimeFolderAFolderOfTheUsersOwn)
{
    const std::string fallback = "/tmp/vellamox-" + std::to_string(geteuid());
    for (const char* runtime :
         {static_cast<const char*>(nullptr), "relative/folder", "/nonexistent/runtime"}) {
        SCOPED_TRACE(runtime ? runtime : "(unset)");
        RuntimeFolder restore;
        if (runtime) {
            setenv("XDG_RUNTIME_DIR", runtime, 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        DeviceLock::Outcome outcome = DeviceLock::Outcome::Unavailable;
        std::unique_ptr<DeviceLock> lock = DeviceLock::Take("9-9.9", &outcome);
        EXPECT_EQ(outcome, DeviceLock::Outcome::Taken);
        EXPECT_EQ(DeviceLock::Folder(), wxString(fallback));
        linktest::OtherProgram other = linktest::OtherProgram::HoldingDeviceLock("9-9.9");
        EXPECT_FALSE(other.Holding());
    }
}

} // namespace
