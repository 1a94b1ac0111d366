// Test seam of the game-pad actions, compiled in only for the project's tests
// and benchmarks (VLK_KIT_TEST_SEAMS): the packaged libraries neither declare
// nor export it.
#pragma once

#include "vlk_gamepad_base_export.h"

#include <cstdint>

namespace VLK {
namespace TestHooks VLK_GAMEPAD_BASE_EXPORT {

/// The clock of the repeating actions, in whole milliseconds of a steady clock.
using GamePadClock = int64_t (*)();
/// Replaces the repeating actions' clock (null: the steady clock again).
void SetGamePadClock(GamePadClock clock);

} // namespace TestHooks
} // namespace VLK
