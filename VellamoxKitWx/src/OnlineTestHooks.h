// Test seams of the online clients. The product never calls these: it keeps the
// real time-outs.
#pragma once

#include "vlk_online_base_export.h"
#include "vlk_online_export.h"

#include <chrono>

namespace VLK {
namespace TestHooks VLK_ONLINE_BASE_EXPORT {

/// Replaces the announcement request's total time-out (30 s).
void SetNewslingTimeout(std::chrono::milliseconds timeout);
/// Puts back the product's time-out.
void ResetNewslingTimeout();

} // namespace TestHooks
} // namespace VLK

#include <wx/string.h>

namespace VLK {
namespace TestHooks VLK_ONLINE_EXPORT {

/// Makes the announcement window ask for this web view back end instead of the
/// default one (an unknown name gives the window without a web view).
void SetNewslingWebViewBackend(const wxString& backend);
/// Puts back the default back end.
void ResetNewslingWebViewBackend();

} // namespace TestHooks
} // namespace VLK
