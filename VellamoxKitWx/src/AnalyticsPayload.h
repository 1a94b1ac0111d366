// The telemetry request body and its helpers. Byte strings only (no toolkit
// types), so that the fuzz target can build it on its own.
#pragma once

#include "vlk_online_base_export.h"

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>

namespace VLK {
namespace Analytics VLK_ONLINE_BASE_EXPORT {

/// Payload entries as UTF-8 bytes.
using ByteHash = std::map<std::string, std::string>;

/// What every request of one run of the program carries.
struct TelemetryIdentity
{
    std::string appID;
    std::string userID; ///< sent only as its SHA-256 digest
    std::string sessionID;
    bool testMode = false;
};

/// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string TelemetrySHA256(const std::string& bytes);

/// A coarse label for a count: "0", "1-5", "6-10", "11-15", "16-19", "20+".
std::string AnalyticsBucketValue(uint32_t count);

/// The request body of one event: a one-element array holding the event object.
/// `parameters` replace `defaults` with the same key; empty values are left out;
/// the payload is null when nothing is left.
Json::Value BuildTelemetryRequest(const TelemetryIdentity& identity, const std::string& eventName,
                                  const ByteHash& defaults, const ByteHash& parameters);

} // namespace Analytics
} // namespace VLK
