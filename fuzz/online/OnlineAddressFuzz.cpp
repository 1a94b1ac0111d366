// libFuzzer target: whatever a service's base address holds, checking it and
// joining an endpoint to it neither crashes nor lets the endpoint end up
// anywhere but in the path of the same host, with the base's query after it.
#include "OnlineAddress.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string base(reinterpret_cast<const char*>(data), size);
    const auto parts = VLK::Online::ParseWebAddress(base);
    const std::string joined = VLK::Online::JoinEndpoint(base, "/v2/");
    if (joined.empty() != !parts) {
        std::abort();
    }
    if (!parts) {
        return 0;
    }
    const auto joinedParts = VLK::Online::ParseWebAddress(joined);
    if (!joinedParts || joinedParts->host != parts->host || joinedParts->authority != parts->authority ||
        joined.find('#') != std::string::npos || joinedParts->query != parts->query ||
        joinedParts->path.size() < 4 ||
        joinedParts->path.compare(joinedParts->path.size() - 4, 4, "/v2/") != 0) {
        std::abort();
    }
    return 0;
}
