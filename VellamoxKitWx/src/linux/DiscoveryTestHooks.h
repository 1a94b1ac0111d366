// Test seams of the USB discovery and the device events. The product never
// calls these: it keeps the real waits (1 s at most per eject step, 2 s before
// asking for a mount) and its device monitor.
#pragma once

#include <chrono>

namespace VLK::TestHooks {

/// Replaces the pause between the steps of VellamoxEjectDisk.
void SetEjectStepWait(std::chrono::milliseconds wait);
/// Replaces how long a partition must stay unmounted before UDisks2 is asked to mount it.
void SetMountRequestDelay(std::chrono::milliseconds delay);
/// Puts back the product's waits.
void ResetDiscoveryWaits();
/// Makes device monitors fail to start, as without udev or in a sandbox, and
/// lets the next failure be logged again.
void SetDeviceEventsUnavailable(bool unavailable);

} // namespace VLK::TestHooks
