// Helpers for the platform-layer tests: real mounts (tmpfs, bind) that clean up
// after themselves, and a testbed fixture that makes sure the process runs under
// umockdev's preload library.
#pragma once

#include "Testbed.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>

namespace vlktest {

/// A directory of its own under /tmp, removed (with what is left in it) at the end.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

/// A tmpfs (or a bind mount) at `mountPoint`, created if missing; unmounted at
/// the end if it is still there. Mounting needs root: check Ok().
class Mount
{
public:
    static Mount Tmpfs(const std::string& mountPoint);
    static Mount Bind(const std::string& source, const std::string& mountPoint);
    ~Mount();
    Mount(Mount&& other) noexcept;
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    bool Ok() const { return m_ok; }
    const std::string& Point() const { return m_point; }
    /// Device number of what is mounted (stat().st_dev).
    dev_t Devnum() const { return m_devnum; }
    /// Whether this mount is still listed at its point.
    bool StillMounted() const;
    std::string Error() const { return m_error; }

private:
    Mount() = default;
    /// Mounts (creating the point if missing) and notes the device number the
    /// mount shows, which is what the disk lookup matches.
    static Mount MountAt(const std::string& mountPoint, const char* source, const char* type,
                         unsigned long flags, const char* options);
    bool m_ok = false;
    std::string m_point;
    dev_t m_devnum = 0;
    std::string m_error;
};

/// A block device number (8:200 and up) that nothing in this mount namespace has
/// mounted: a fake partition with it is "not mounted" on any machine.
dev_t UnmountedDevnum();

/// Fixture base: a fresh testbed per test; fails at once outside umockdev-wrapper.
class TestbedFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    vlktestbed::Testbed bed;
};

} // namespace vlktest

/// Skips the test (with the reason) when the mount could not be made.
#define VLK_REQUIRE_MOUNT(mount)                                                                             \
    do {                                                                                                     \
        if (!(mount).Ok()) {                                                                                 \
            GTEST_SKIP() << "cannot mount (needs root): " << (mount).Error();                                \
        }                                                                                                    \
    } while (0)
