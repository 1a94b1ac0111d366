// libFuzzer target: whatever the announcement service answers, reading it
// neither crashes nor throws, the classification agrees with the accessors, and
// no text read from it holds a control character.
#include "NewslingReply.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VLK::NewslingParsedReply reply = VLK::ParseNewslingReply(reinterpret_cast<const char*>(data), size);
    const std::string url = VLK::NewslingReplyString(reply.value, "URL");
    for (const char* key : {"URL", "action", "ID", "buttonCaption", "buttonURL", ""}) {
        for (const char c : VLK::NewslingReplyString(reply.value, key)) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) {
                std::abort();
            }
        }
    }
    switch (reply.response) {
    case VLK::NewslingResponseAvailable:
        if (url.empty()) {
            std::abort();
        }
        break;
    case VLK::NewslingResponseNothing:
        if (!url.empty()) {
            std::abort();
        }
        break;
    case VLK::NewslingResponseError:
        if (size == 0 || !reply.value.isNull()) {
            std::abort();
        }
        break;
    default:
        std::abort();
    }
    return 0;
}
