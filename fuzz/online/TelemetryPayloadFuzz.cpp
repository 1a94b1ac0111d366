// libFuzzer target: the telemetry request built from arbitrary bytes (event
// name, ids, payload entries) is always one event object whose JSON text reads
// back to the same value, with the entries merged as documented.
#include "AnalyticsPayload.h"

#include <json/reader.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The input is fields separated by zero bytes: event name, app id, user id,
// session id, then alternating keys and values; a key starting with '!' goes to
// the parameters, any other to the defaults.
std::vector<std::string> Fields(const uint8_t* data, size_t size)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            fields.emplace_back();
        } else {
            fields.back() += static_cast<char>(data[i]);
        }
    }
    return fields;
}

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsUTF8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (size_t j = 1; j < length; ++j) {
            const auto next = static_cast<unsigned char>(text[i + j]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> fields = Fields(data, size);
    fields.resize(std::max<size_t>(fields.size(), 4));
    VLK::Analytics::TelemetryIdentity identity{fields[1], fields[2], fields[3], false};
    VLK::Analytics::ByteHash defaults;
    VLK::Analytics::ByteHash parameters;
    for (size_t i = 4; i + 1 < fields.size(); i += 2) {
        const std::string& key = fields[i];
        if (!key.empty() && key[0] == '!') {
            parameters[key.substr(1)] = fields[i + 1];
        } else {
            defaults[key] = fields[i + 1];
        }
    }

    const Json::Value request =
        VLK::Analytics::BuildTelemetryRequest(identity, fields[0], defaults, parameters);
    Check(request.isArray() && request.size() == 1);
    const Json::Value& event = request[0];
    Check(event["clientUser"].asString().size() == 64);
    Check(event["type"].asString() == fields[0]);

    const Json::Value& payload = event["payload"];
    size_t expectedEntries = 0;
    for (const auto& [key, value] : defaults) {
        // An empty parameter leaves the default in place.
        const auto parameter = parameters.find(key);
        const bool replaced = parameter != parameters.end() && !parameter->second.empty();
        const std::string& wanted = replaced ? parameter->second : value;
        if (!wanted.empty()) {
            Check(payload[key].asString() == wanted);
            ++expectedEntries;
        }
    }
    for (const auto& [key, value] : parameters) {
        if (!value.empty() && defaults.count(key) == 0) {
            Check(payload[key].asString() == value);
            ++expectedEntries;
        }
    }
    Check(expectedEntries == 0 ? payload.isNull() : payload.size() == expectedEntries);

    // What is sent is always JSON, and reads back as what was built when the
    // input was UTF-8 (as the client's text always is; JsonCpp's writer does
    // not keep malformed bytes).
    const std::string text = request.toStyledString();
    Json::Value readBack;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    Check(reader->parse(text.data(), text.data() + text.size(), &readBack, &errors));
    bool allUTF8 = true;
    for (const std::string& field : fields) {
        allUTF8 = allUTF8 && IsUTF8(field);
    }
    Check(!allUTF8 || readBack == request);
    return 0;
}
