// Every test program works in folders of its own: device claims, the user's
// data (backups) and state (log files). Its simulated devices take USB port
// names that real devices (and the devices of another test run) use too, and
// the claims of those must neither stop nor be stopped by a test; nothing a
// test writes may land among the user's own files. The programs the tests
// start inherit the folders.
#pragma once

#include <cstdlib>
#include <ftw.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vlktest {

class PrivateFolders
{
public:
    /// The device lock's folder override (read by the Utility and `vellamox`).
    static constexpr const char* kLockVariable = "VELLAMOX_LOCK_DIR";

    PrivateFolders()
    {
        // A harness that gives one lock folder to several programs keeps it.
        if (!std::getenv(kLockVariable)) {
            Give(kLockVariable);
        }
        Give("XDG_DATA_HOME");
        Give("XDG_STATE_HOME");
    }
    ~PrivateFolders()
    {
        for (const std::string& path : m_paths) {
            nftw(
                path.c_str(),
                [](const char* name, const struct stat*, int, struct FTW*) {
                    return remove(name) == 0 ? 0 : 0;
                },
                16, FTW_DEPTH | FTW_PHYS);
        }
    }
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;

private:
    void Give(const char* variable)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vlk-test.XXXXXX";
        if (mkdtemp(pattern.data())) {
            m_paths.push_back(pattern);
            setenv(variable, pattern.c_str(), 1);
        }
    }

    std::vector<std::string> m_paths;
};

} // namespace vlktest
