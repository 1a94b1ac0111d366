// Every test program claims devices in a lock folder of its own: its simulated
// devices take USB port names that real devices (and the devices of another
// test run) use too, and the claims of those must neither stop nor be stopped
// by a test. The programs the tests start inherit the folder.
#pragma once

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace vlktest {

class PrivateLockFolder
{
public:
    /// The device lock's folder override (read by the Utility and `vellamox`).
    static constexpr const char* kVariable = "VELLAMOX_LOCK_DIR";

    PrivateLockFolder()
    {
        if (std::getenv(kVariable)) {
            return; // a harness gave one for several programs
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vlk-locks.XXXXXX";
        if (mkdtemp(pattern.data())) {
            m_path = pattern;
            setenv(kVariable, m_path.c_str(), 1);
        }
    }
    ~PrivateLockFolder()
    {
        if (m_path.empty()) {
            return;
        }
        // Lock files only: a flat folder.
        if (DIR* dir = opendir(m_path.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    unlink((m_path + "/" + name).c_str());
                }
            }
            closedir(dir);
        }
        rmdir(m_path.c_str());
    }
    PrivateLockFolder(const PrivateLockFolder&) = delete;
    PrivateLockFolder& operator=(const PrivateLockFolder&) = delete;

private:
    std::string m_path;
};

} // namespace vlktest
