// Test seams of the online clients, compiled in only for the project's tests and
// benchmarks (VLK_KIT_TEST_SEAMS): the packaged libraries neither declare nor
// export them. The product keeps the real time-outs and the system's trusted
// certificates.
#pragma once

#include "vlk_online_base_export.h"
#include "vlk_online_export.h"

#include <chrono>
#include <string>

namespace VLK {
namespace TestHooks VLK_ONLINE_BASE_EXPORT {

/// Replaces the announcement request's total time-out (30 s).
void SetNewslingTimeout(std::chrono::milliseconds timeout);
/// Puts back the product's time-out.
void ResetNewslingTimeout();
/// Trust the certificates in this PEM file instead of the system's store (a
/// local test server). Empty puts the system store back.
void SetTrustedCAFile(const std::string& path);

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
