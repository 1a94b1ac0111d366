// Test seams of the USB discovery. The product never calls these: it keeps the
// real waits (1 s between eject steps, 2 s before asking for a mount).
#pragma once

#include <chrono>

namespace VLK::TestHooks {

/// Replaces the pause between the steps of VellamoxEjectDisk.
void SetEjectStepWait(std::chrono::milliseconds wait);
/// Replaces how long a partition must stay unmounted before UDisks2 is asked to mount it.
void SetMountRequestDelay(std::chrono::milliseconds delay);
/// Puts back the product's waits.
void ResetDiscoveryWaits();

} // namespace VLK::TestHooks
