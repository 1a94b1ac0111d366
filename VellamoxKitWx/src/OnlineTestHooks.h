// Test seams of the online clients. The product never calls these: it keeps the
// real time-outs.
#pragma once

#include <chrono>

namespace VLK::TestHooks {

/// Replaces the announcement request's total time-out (30 s).
void SetNewslingTimeout(std::chrono::milliseconds timeout);
/// Puts back the product's time-out.
void ResetNewslingTimeout();

} // namespace VLK::TestHooks
