// Reading the announcement service's answer. Byte strings only (no toolkit
// types), so that the fuzz target can build it on its own.
#pragma once

#include "vlk_online_base_export.h"

#include <json/value.h>

#include <cstddef>
#include <string>

namespace VLK VLK_ONLINE_BASE_EXPORT {

enum NewslingResponse : int
{
    NewslingResponseAvailable = 0, ///< the answer names a web page
    NewslingResponseNothing = 1,   ///< nothing new (valid JSON without a page, or an empty body)
    NewslingResponseError = -1,    ///< no usable answer
};

/// Answers larger than this are not read.
constexpr size_t NewslingMaxReplySize = 1024 * 1024;

struct NewslingParsedReply
{
    NewslingResponse response = NewslingResponseError;
    Json::Value value;      ///< the parsed answer; null unless it was valid JSON
    std::string parseError; ///< the parser's message when it was not
};

/// Classifies a body received with status 200.
NewslingParsedReply ParseNewslingReply(const char* data, size_t size);

/// The string member `key` of an answer object, without control characters;
/// empty when the answer is not an object or the member is missing, not a string
/// or empty.
std::string NewslingReplyString(const Json::Value& reply, const std::string& key);

/// `utf8` without its control characters (U+0000 to U+001F, U+007F to U+009F).
std::string WithoutControlCharacters(const std::string& utf8);

} // namespace VLK
