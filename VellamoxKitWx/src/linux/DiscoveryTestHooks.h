// Test seams of the USB discovery. The product never calls these: it keeps the
// real waits (1 s between eject steps, 2 s before asking for a mount).
#pragma once

#include <chrono>
#include <functional>

namespace VLK::TestHooks {

/// Replaces the pause between the steps of VellamoxEjectDisk.
void SetEjectStepWait(std::chrono::milliseconds wait);
/// Replaces how long a partition must stay unmounted before UDisks2 is asked to mount it.
void SetMountRequestDelay(std::chrono::milliseconds delay);
/// Replaces the clock by which the mount watch measures how long a partition
/// has stayed unmounted; an empty function puts back the steady clock.
void SetMountWatchClock(std::function<std::chrono::steady_clock::time_point()> now);
/// Puts back the product's waits and clock.
void ResetDiscoveryWaits();

} // namespace VLK::TestHooks
