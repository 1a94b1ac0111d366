// What the online clients (telemetry and announcements) share about their HTTP
// transfers: owned libcurl handles, the common safety options and the trusted
// certificates.
#pragma once

#include "vlk_online_base_export.h"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace VLK VLK_ONLINE_BASE_EXPORT {

/// Owns one libcurl easy handle and the buffer where libcurl writes the text of
/// its errors; empty when libcurl could not make one.
class CurlEasy
{
public:
    CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;
    CURL* get() const { return m_handle.get(); }
    explicit operator bool() const { return m_handle != nullptr; }
    /// What libcurl said about the last failure; empty when nothing failed.
    const char* ErrorText() const { return m_errorText; }

private:
    struct Cleanup
    {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    // Declared before the handle, so that it outlives it: libcurl may write to
    // it until the handle is cleaned up.
    char m_errorText[CURL_ERROR_SIZE] = {};
    std::unique_ptr<CURL, Cleanup> m_handle;
};

/// Owns a libcurl header list.
class CurlHeaderList
{
public:
    void Append(const char* header) { m_list.reset(curl_slist_append(m_list.release(), header)); }
    curl_slist* get() const { return m_list.get(); }

private:
    struct Cleanup
    {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    std::unique_ptr<curl_slist, Cleanup> m_list;
};

namespace Online {

/// The address and the options every transfer of the kit gets: no signals (the
/// transfers run on worker threads), http and https only, never a redirect from
/// https to http, peer and host verification on, and the system's trusted
/// certificates (a test build may put others in their place).
void ApplyCommonOptions(CURL* handle, const std::string& url);

/// RFC 3986 percent-encoding of the bytes of `text`: only unreserved characters
/// stay as they are.
std::string PercentEncode(const std::string& text);

} // namespace Online
} // namespace VLK
