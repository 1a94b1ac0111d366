/*
 * Builds the JSON body for one event from plain byte strings, and holds the hashing and count
 * labels that go with it. BuildTelemetryRequest merges the two payload maps, replaces the user id
 * by its digest and wraps the event in an array. The functions keep no state between calls.
 */
#include "AnalyticsPayload.h"

#include <openssl/evp.h>

namespace VLK::Analytics {

std::string TelemetrySHA256(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest gives an empty string, which callers can tell from a real one by its length.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return std::string();
    }
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

std::string AnalyticsBucketValue(uint32_t count)
{
    if (count == 0) {
        return "0";
    }
    // Each test relies on those before it, so the upper bounds are inclusive: 5 gives "1-5", 6
    // gives "6-10" and 20 falls through to "20+".
    if (count <= 5) {
        return "1-5";
    }
    if (count <= 10) {
        return "6-10";
    }
    if (count <= 15) {
        return "11-15";
    }
    if (count <= 19) {
        return "16-19";
    }
    return "20+";
}

Json::Value BuildTelemetryRequest(const TelemetryIdentity& identity, const std::string& eventName,
                                  const ByteHash& defaults, const ByteHash& parameters)
{
    Json::Value payload(Json::objectValue);
    for (const ByteHash* source : {&defaults, &parameters}) {
        for (const auto& [key, value] : *source) {
            // An empty parameter is skipped before it is stored, so it leaves a default with the
            // same key in place instead of erasing it.
            if (!value.empty()) {
                payload[key] = value;
            }
        }
    }

    Json::Value event(Json::objectValue);
    event["clientUser"] = TelemetrySHA256(identity.userID);
    event["sessionID"] = identity.sessionID;
    event["appID"] = identity.appID;
    event["isTestMode"] = identity.testMode;
    event["type"] = eventName;
    event["telemetryClientVersion"] = "Corvel 1.0";
    event["payload"] = payload.empty() ? Json::Value(Json::nullValue) : payload;

    Json::Value request(Json::arrayValue);
    request.append(event);
    return request;
}

} // namespace VLK::Analytics
