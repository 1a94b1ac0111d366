/*
 * Prepares libcurl handles for the online clients and encodes text for use in addresses.
 * Constructing a CurlEasy runs the global setup before it makes its handle; ApplyCommonOptions
 * then sets the address, protocol limits and certificate checks on a handle. The certificate file
 * path is the one setting shared between threads, and only in builds with test seams.
 */
#include "OnlineTransfer.h"

#include "OnlineAddress.h"
#include "OnlineTestHooks.h"

#include <mutex>

namespace VLK {

namespace {

#ifdef VLK_TEST_SEAMS
// Guards g_caFile, which transfers on worker threads may read while a test sets it. Readers get a
// copy made under the lock.
std::mutex g_settingsLock;
std::string g_caFile;

std::string TrustedCAFile()
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    return g_caFile;
}
#else
std::string TrustedCAFile()
{
    return std::string();
}
#endif

void GlobalInitOnce()
{
    // curl_global_init is not safe to run while another thread uses libcurl,
    // so it runs once, before the first handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

CurlEasy::CurlEasy()
{
    GlobalInitOnce();
    m_handle.reset(curl_easy_init());
    if (m_handle) {
        curl_easy_setopt(m_handle.get(), CURLOPT_ERRORBUFFER, m_errorText);
    }
}

#ifdef VLK_TEST_SEAMS
namespace TestHooks {

void SetTrustedCAFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_caFile = path;
}

} // namespace TestHooks
#endif

namespace Online {

void ApplyCommonOptions(CURL* handle, const std::string& url)
{
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // What was asked over TLS is never answered in the clear.
    const std::optional<WebAddress> address = ParseWebAddress(url);
    const bool secure = address && address->scheme == "https";
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes libcurl require that the certificate names the host being contacted.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caFile = TrustedCAFile();
    if (!caFile.empty()) {
        // CURLOPT_CAINFO copies the string.
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
        // Clears the certificate directory as well, so that the given file replaces it instead of
        // adding to it.
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
}

std::string PercentEncode(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // Unsigned, because a negative char would index outside the hex table below. The two bytes
        // C3 A9 become "%C3%A9", high half first.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

} // namespace Online
} // namespace VLK
