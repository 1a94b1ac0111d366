// Test seams of the USB discovery and the device events, compiled in only for
// the project's tests and benchmarks (VLK_KIT_TEST_SEAMS): the packaged
// libraries neither declare nor export them. The product keeps the real waits
// (1 s at most per eject step, 2 s before asking for a mount) and its device
// monitor.
#pragma once

#include "vlk_link_export.h"

#include <chrono>
#include <functional>

namespace VLK {
namespace TestHooks VLK_LINK_EXPORT {

/// Replaces the pause between the steps of VellamoxEjectDisk.
void SetEjectStepWait(std::chrono::milliseconds wait);
/// Replaces how long a partition must stay unmounted before UDisks2 is asked to mount it.
void SetMountRequestDelay(std::chrono::milliseconds delay);
/// Replaces the clock by which the mount watch measures how long a partition
/// has stayed unmounted; an empty function puts back the steady clock.
void SetMountWatchClock(std::function<std::chrono::steady_clock::time_point()> now);
/// Puts back the product's waits and clock.
void ResetDiscoveryWaits();
/// Makes device monitors fail to start, as without udev or in a sandbox, and
/// lets the next failure be logged again.
void SetDeviceEventsUnavailable(bool unavailable);

} // namespace TestHooks
} // namespace VLK
