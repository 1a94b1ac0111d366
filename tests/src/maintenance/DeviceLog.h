// A thread-safe record of what the simulated device said, shown when a test fails.
#pragma once

#include <mutex>
#include <string>

namespace maintenancetest {

struct DeviceLog
{
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        text += line + "\n";
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return text;
    }
    std::mutex mutex;
    std::string text;
};

} // namespace maintenancetest
