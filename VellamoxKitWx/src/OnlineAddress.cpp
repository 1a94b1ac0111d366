/*
 * Splits web addresses into their parts and builds endpoint addresses from a base. ParseWebAddress
 * refuses odd bytes first, then cuts from left to right: scheme, authority, and finally fragment,
 * query and path. SplitHostAndPort checks the host and port inside the authority. JoinEndpoint
 * runs its base through the same parser, so both accept the same addresses. No state is kept
 * between calls.
 */
#include "OnlineAddress.h"

#include <algorithm>

namespace VLK::Online {

namespace {

// Folds ASCII letters only and, unlike std::tolower, does not depend on the locale.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Letters, digits and the unreserved marks, plus any byte of a UTF-8 sequence
// (an international name is left to the resolver).
bool IsHostNameByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool IsValidPort(const std::string& port)
{
    // At most five digits reach std::stol, so it cannot throw: the largest value it sees is 99999.
    // An empty port, as in "host:", is refused.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), IsDigit)) {
        return false;
    }
    return std::stol(port) <= 65535;
}

// "[v6 address]" or a name; both optionally followed by ":port".
bool SplitHostAndPort(const std::string& hostPort, std::string& host)
{
    std::string rest;
    if (!hostPort.empty() && hostPort[0] == '[') {
        const size_t close = hostPort.find(']');
        // Refuses a bracket that is never closed, and "[]", where the closing bracket sits at
        // index 1.
        if (close == std::string::npos || close == 1) {
            return false;
        }
        const std::string inside = hostPort.substr(1, close - 1);
        const bool literal = std::all_of(inside.begin(), inside.end(), [](char c) {
            return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f') || c == ':' || c == '.';
        });
        if (!literal) {
            return false;
        }
        // The brackets stay part of the host: "[::1]:8080" gives host "[::1]" and rest ":8080".
        host = hostPort.substr(0, close + 1);
        rest = hostPort.substr(close + 1);
    } else {
        const size_t colon = hostPort.find(':');
        host = hostPort.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : hostPort.substr(colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostNameByte)) {
            return false;
        }
    }
    // Anything after the host must be a port, so "[::1]x" fails here, and so does "a:1:2", whose
    // rest ":1:2" is not all digits after the first colon.
    return rest.empty() || (rest[0] == ':' && IsValidPort(rest.substr(1)));
}

} // namespace

std::optional<WebAddress> ParseWebAddress(const std::string& address)
{
    // Spaces and control characters have no place in an address (they would be
    // cut or encoded differently by each reader); a backslash is a "/" to a
    // browser but not to libcurl, so the two would disagree about the host.
    const bool oddByte = std::any_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F || c == '\\';
    });
    if (oddByte) {
        return std::nullopt;
    }

    WebAddress parts;
    const size_t colon = address.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    parts.scheme = address.substr(0, colon);
    std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(), Lower);
    if ((parts.scheme != "http" && parts.scheme != "https") || address.compare(colon + 1, 2, "//") != 0) {
        return std::nullopt;
    }

    const size_t authorityStart = colon + 3;
    // Without a path, query or fragment the search gives npos, which std::min turns into the end
    // of the address.
    const size_t authorityEnd = std::min(address.find_first_of("/?#", authorityStart), address.size());
    parts.authority = address.substr(authorityStart, authorityEnd - authorityStart);
    // The last "@" ends the user info, so "a@b@host" has the host "host".
    const size_t at = parts.authority.rfind('@');
    const std::string hostPort = at == std::string::npos ? parts.authority : parts.authority.substr(at + 1);
    if (!SplitHostAndPort(hostPort, parts.host)) {
        return std::nullopt;
    }

    std::string rest = address.substr(authorityEnd);
    // The fragment goes first because it may contain a "?": "/a#b?c" has the path "/a", the
    // fragment "b?c" and no query.
    const size_t hash = rest.find('#');
    if (hash != std::string::npos) {
        parts.fragment = rest.substr(hash + 1);
        rest.erase(hash);
    }
    const size_t question = rest.find('?');
    if (question != std::string::npos) {
        parts.query = rest.substr(question + 1);
        rest.erase(question);
    }
    parts.path = rest;
    return parts;
}

std::string JoinEndpoint(const std::string& base, const std::string& endpointPath)
{
    const std::optional<WebAddress> parts = ParseWebAddress(base);
    if (!parts) {
        return std::string();
    }
    std::string path = parts->path;
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    std::string joined = parts->scheme + "://" + parts->authority + path + endpointPath;
    if (!parts->query.empty()) {
        joined += "?" + parts->query;
    }
    return joined;
}

} // namespace VLK::Online
