// Web addresses of the online services: which addresses the kit accepts, and
// how an endpoint's path is joined to a service's base address. Byte strings
// only, so that the fuzz target can build it on its own.
#pragma once

#include "vlk_online_base_export.h"

#include <optional>
#include <string>

namespace VLK {
namespace Online VLK_ONLINE_BASE_EXPORT {

struct WebAddress
{
    std::string scheme;    ///< "http" or "https", lower case
    std::string authority; ///< user info, host and port as written
    std::string host;
    std::string path;     ///< from the "/" after the authority on; may be empty
    std::string query;    ///< without its "?"
    std::string fragment; ///< without its "#"
};

/// Splits an absolute http or https address. Nothing for any other scheme, an
/// address without a host, a port that is not a number up to 65535, or an
/// address with spaces, control characters or backslashes in it.
std::optional<WebAddress> ParseWebAddress(const std::string& address);

/// `endpointPath` (from its "/" on) appended to the path of the service's base
/// address `base`; the base's query follows the joined path, its fragment is
/// dropped. Empty when `base` is not an address ParseWebAddress accepts.
std::string JoinEndpoint(const std::string& base, const std::string& endpointPath);

} // namespace Online
} // namespace VLK
