#include "NewslingReply.h"

#include <json/reader.h>

#include <exception>
#include <memory>

namespace VLK {

NewslingParsedReply ParseNewslingReply(const char* data, size_t size)
{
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
    if (!reply.isObject()) {
        return std::string();
    }
    const Json::Value* member = reply.find(key.data(), key.data() + key.size());
    if (!member || !member->isString()) {
        return std::string();
    }
    return member->asString();
}

} // namespace VLK
