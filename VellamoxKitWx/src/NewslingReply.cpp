/*
 * Turns the raw bytes of an answer into a verdict and a parsed JSON value, and reads strings out
 * of that value. Empty and oversized bodies are settled before the parser runs. The verdict then
 * depends on the "URL" member, read through the same lookup and control character filter that
 * NewslingReplyString gives its callers.
 */
#include "NewslingReply.h"

#include <json/reader.h>

#include <exception>
#include <memory>

namespace VLK {

NewslingParsedReply ParseNewslingReply(const char* data, size_t size)
{
    // The response starts as NewslingResponseError, so a return that sets only parseError reports
    // an error.
    NewslingParsedReply reply;
    if (size == 0) {
        reply.response = NewslingResponseNothing;
        return reply;
    }
    if (size > NewslingMaxReplySize) {
        reply.parseError = "answer too large";
        return reply;
    }

    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string error;
    bool parsed = false;
    try {
        parsed = reader->parse(data, data + size, &value, &error);
    } catch (const std::exception& e) {
        // JsonCpp throws instead of failing on some input (nesting too deep).
        error = e.what();
    }
    if (!parsed) {
        reply.parseError = error;
        return reply;
    }
    reply.value = std::move(value);
    reply.response =
        NewslingReplyString(reply.value, "URL").empty() ? NewslingResponseNothing : NewslingResponseAvailable;
    return reply;
}

std::string NewslingReplyString(const Json::Value& reply, const std::string& key)
{
    // Json::Value::find accepts only an object or null, so a top-level array or number must be
    // turned away first.
    if (!reply.isObject()) {
        return std::string();
    }
    const Json::Value* member = reply.find(key.data(), key.data() + key.size());
    if (!member || !member->isString()) {
        return std::string();
    }
    return WithoutControlCharacters(member->asString());
}

std::string WithoutControlCharacters(const std::string& utf8)
{
    std::string text;
    text.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x20 || byte == 0x7F) {
            continue;
        }
        // U+0080 to U+009F, written 0xC2 0x80 to 0xC2 0x9F.
        if (byte == 0xC2 && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        text += utf8[i];
    }
    return text;
}

} // namespace VLK
