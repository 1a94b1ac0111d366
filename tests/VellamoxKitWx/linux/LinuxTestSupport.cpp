/*
 * Gives tests real directories and mounts that undo themselves. Mount::Tmpfs and Mount::Bind go
 * through MountAt, which mounts and then stats the point to learn the device number. StillMounted
 * looks for that number and the point in the mount table, and the destructor unmounts as long as
 * the pair is listed. A TempDir has to outlive the mounts made inside it.
 */
#include "LinuxTestSupport.h"

#include "linux/MountInfo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace vlktest {

TempDir::TempDir()
{
    std::vector<char> name(64);
    // mkdtemp replaces the six X characters in place, so the buffer has to be writable; on failure
    // m_path stays empty and the destructor has nothing to remove.
    std::strcpy(name.data(), "/tmp/vlk-test.XXXXXX");
    if (mkdtemp(name.data())) {
        m_path = name.data();
    }
}

TempDir::~TempDir()
{
    if (!m_path.empty()) {
        // Mounts below are gone by now (they are destroyed first); what remains
        // is empty directories and small files.
        const std::string command = "rm -rf --one-file-system '" + m_path + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not remove %s\n", m_path.c_str());
        }
    }
}

Mount Mount::MountAt(const std::string& mountPoint, const char* source, const char* type, unsigned long flags,
                     const char* options)
{
    Mount result;
    result.m_point = mountPoint;
    mkdir(mountPoint.c_str(), 0755);
    if (mount(source, mountPoint.c_str(), type, flags, options) != 0) {
        result.m_error = std::strerror(errno);
        return result;
    }
    struct stat st;
    result.m_ok = stat(mountPoint.c_str(), &st) == 0;
    result.m_devnum = st.st_dev;
    return result;
}

Mount Mount::Tmpfs(const std::string& mountPoint)
{
    return MountAt(mountPoint, "vlk-test", "tmpfs", 0, "size=1m");
}

Mount Mount::Bind(const std::string& source, const std::string& mountPoint)
{
    return MountAt(mountPoint, source.c_str(), nullptr, MS_BIND, nullptr);
}

Mount::Mount(Mount&& other) noexcept
    : m_ok(other.m_ok), m_point(std::move(other.m_point)), m_devnum(other.m_devnum),
      m_error(std::move(other.m_error))
{
    // The destructor tests m_ok first, so clearing it here keeps the moved-from object from
    // unmounting what the new one now owns.
    other.m_ok = false;
}

bool Mount::StillMounted() const
{
    for (const VLK::MountEntry& entry : VLK::ReadMountInfo()) {
        if (entry.mountPoint == m_point && entry.devnum == m_devnum) {
            return true;
        }
    }
    return false;
}

Mount::~Mount()
{
    // Only our own mount: a test may have taken it away already, and whatever
    // it had hidden must stay.
    while (m_ok && StillMounted()) {
        // MNT_DETACH takes the mount out of the tree even while something still uses it; on
        // failure the loop ends instead of retrying forever.
        if (umount2(m_point.c_str(), MNT_DETACH) != 0) {
            break;
        }
    }
}

dev_t UnmountedDevnum()
{
    const std::vector<VLK::MountEntry> mounts = VLK::ReadMountInfo();
    for (unsigned minorNumber = 200;; ++minorNumber) {
        const dev_t candidate = makedev(8, minorNumber);
        bool used = false;
        for (const VLK::MountEntry& entry : mounts) {
            used = used || entry.devnum == candidate;
        }
        // If 8:200 is mounted and 8:201 is not, the second round returns 8:201.
        if (!used) {
            return candidate;
        }
    }
}

void TestbedFixture::SetUp()
{
    ASSERT_TRUE(vlktestbed::Testbed::InMockEnvironment()) << "run this test under umockdev-wrapper";
}

} // namespace vlktest
