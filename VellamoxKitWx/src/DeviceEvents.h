// The system's device events, for code that should react when the Vellamox
// comes or goes instead of on its next poll: a monitor watched by the running
// event loop, and blocking waits for the steps of an eject. One implementation
// per OS (see linux/); nothing here names the OS's own interfaces.
#pragma once

#include "vlk_link_export.h"

#include <chrono>
#include <functional>
#include <memory>
#include <sys/types.h>

namespace VLK VLK_LINK_EXPORT {

/// Watches USB devices, serial ports and disks while it lives. Its descriptor
/// is watched by whichever wx event loop runs (window or command line); when
/// events that may concern a Vellamox arrive, the callback runs once for them,
/// on the main thread. Once a port is chosen (SetVellamoxPortPath), only the
/// Vellamox on that port concerns it. A monitor that cannot be set up (no udev, a sandbox)
/// logs that once per process and stays inactive; callers keep their own polls.
class DeviceMonitor
{
public:
    explicit DeviceMonitor(std::function<void()> onVellamoxEvent);
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    bool IsActive() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

/// How many times a monitor has reported events that may concern a Vellamox,
/// since the process started. A wait that sees it change knows it should look again.
unsigned long DeviceEventCount();

/// Handles the event loop's events for up to `rest` (in a temporary loop of
/// the application's kind when none runs), and returns true as soon as a
/// monitor has reported an event that may concern a Vellamox. For waits that
/// would otherwise sleep out their poll interval. Main thread only.
bool RestUntilDeviceEvent(std::chrono::milliseconds rest);

/// Waits until no file system of the block device `devnum` is mounted in this
/// process's mount namespace, watching the mount table for its change
/// notifications. Returns at once when it is not mounted; false when it still
/// is after `timeout`.
bool WaitUntilUnmounted(dev_t devnum, std::chrono::milliseconds timeout);

/// Waits until the system reports the block device `devnum` removed (or it is
/// already gone). Without device events it rests out the whole `timeout` and
/// then looks. False when the device is still there at the end.
bool WaitUntilBlockDeviceRemoved(dev_t devnum, std::chrono::milliseconds timeout);

} // namespace VLK
