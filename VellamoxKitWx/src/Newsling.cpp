/*
 * Fetches an announcement over HTTP on a worker thread and reports the outcome to a handler as an
 * event. StartRequest marks a request as running and starts the thread; Entry runs Fetch, which
 * gathers the body through the curl callback, parses it and stores the answer, then clears the
 * mark and calls SendReply. SendReply queues the delivery for the main thread when there is an
 * application object. Destroy must run on the main thread too, because the flag that disarms
 * queued deliveries has no lock. The destructor stops and joins the worker before the members it
 * uses go away.
 */
#include "Newsling.h"

#include "OnlineAddress.h"
#include "OnlineTestHooks.h"
#include "OnlineTransfer.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/platinfo.h>

namespace VLK {

// Allocated in this order at start-up.
wxDEFINE_EVENT(kxID_NEWSLING_FINISHED, wxThreadEvent);
wxDEFINE_EVENT(kxID_NEWSLING_USER_DRIVEN, wxThreadEvent);
wxDEFINE_EVENT(kxID_NEWSLING_AUTOMATIC, wxThreadEvent);

const char* const Newsling::DefaultServiceBaseURL = "https://www.vellamox.com";

namespace {

constexpr long DefaultTimeoutMs = 30000;
// Atomic because a worker reads it in Fetch while another thread may be setting it.
std::atomic<long> g_timeoutMs{DefaultTimeoutMs};

std::mutex g_baseURLLock;
wxString g_serviceBaseURL = Newsling::DefaultServiceBaseURL;

std::string Bytes(const wxString& text)
{
    // The length is passed on explicitly, so a null character inside the text does not cut it
    // short.
    const wxScopedCharBuffer utf8 = text.ToUTF8();
    return std::string(utf8.data(), utf8.length());
}

wxString Query(const char* key, const wxString& value)
{
    return wxString::Format("%s=%s", key, wxString::FromUTF8(Online::PercentEncode(Bytes(value))));
}

wxString BuildRequestURL(const wxString& appVersion, const wxString& appBuild)
{
    wxString base;
    {
        // The address is copied under the lock and the rest works on the copy, so
        // SetServiceBaseURL can run on another thread meanwhile.
        std::lock_guard<std::mutex> lock(g_baseURLLock);
        base = g_serviceBaseURL;
    }
    // The base was checked when it was set.
    const wxString endpoint = wxString::FromUTF8(Online::JoinEndpoint(Bytes(base), "/updates/newsling.php"));
    const wxPlatformInfo& platform = wxPlatformInfo::Get();
    const wxString os = wxString::Format("%i.%i.%i", platform.GetOSMajorVersion(),
                                         platform.GetOSMinorVersion(), platform.GetOSMicroVersion());
    // The console instance, not wxTheApp: this library needs only wxBase, and
    // wxTheApp's cast to the GUI application needs the GUI library's type
    // information (a sanitized build fails to link without it).
    const wxAppConsole* instance = wxAppConsole::GetInstance();
    const wxString app = instance ? instance->GetAppDisplayName() : wxString();
    // An endpoint that already has a query is continued with "&", as a second "?" would become
    // part of a value.
    return endpoint + (endpoint.Contains("?") ? "&" : "?") + Query("app", app) + "&" +
           Query("appver", appVersion) + "&" + Query("appbuild", appBuild) + "&" +
           Query("platform", "linux") + "&" + Query("os", os) + "&" + Query("mas", "0");
}

} // namespace

#ifdef VLK_TEST_SEAMS
namespace TestHooks {

void SetNewslingTimeout(std::chrono::milliseconds timeout)
{
    // Read when a transfer is set up, so one already running keeps its old limit.
    g_timeoutMs = static_cast<long>(timeout.count());
}

void ResetNewslingTimeout()
{
    g_timeoutMs = DefaultTimeoutMs;
}

} // namespace TestHooks
#endif

bool Newsling::SetServiceBaseURL(const wxString& baseURL)
{
    if (!Online::ParseWebAddress(Bytes(baseURL))) {
        wxLogMessage(
            "Newsling: \"%s\" is not an http or https address with a host; keeping the service address",
            baseURL);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_baseURLLock);
    g_serviceBaseURL = baseURL;
    return true;
}

Newsling::Newsling(const wxString& appVersion, const wxString& appBuild)
    : m_appVersion(appVersion), m_appBuild(appBuild), m_requestURL(BuildRequestURL(appVersion, appBuild))
{
}

Newsling::~Newsling()
{
    // Set before the join: the progress callback sees it and ends the transfer, where ReapWorker
    // would otherwise wait for the answer or the timeout.
    m_stop = true;
    ReapWorker();
}

int Newsling::StartRequest(wxEvtHandler* handler, bool userDriven)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_handler = handler;
        m_userDriven = userDriven;
        if (m_workerRunning) {
            // The running request answers the new handler.
            return 0;
        }
        m_workerRunning = true;
    }
    // An earlier worker may have cleared its mark and still be finishing, and its thread object is
    // kept until someone joins it. It has to be gone before a new thread takes over m_thread and
    // m_body.
    ReapWorker();

    const char* failure = nullptr;
    if (CreateThread(wxTHREAD_JOINABLE) != wxTHREAD_NO_ERROR) {
        failure = "Newsling: Could not create the worker thread!";
    } else if (GetThread()->Run() != wxTHREAD_NO_ERROR) {
        failure = "Newsling: Could not run the worker thread!";
    }
    if (!failure) {
        return 0;
    }
    wxLogError("%s", failure);
    {
        wxCriticalSectionLocker locker(m_critSection);
        // Deleted directly, not through ReapWorker: a thread that never ran cannot be waited for.
        delete m_thread; // never ran
        m_thread = nullptr;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // Cleared last, so that a later StartRequest can try again. No event follows a failed start;
    // the -1 is the only sign.
    m_workerRunning = false;
    return -1;
}

bool Newsling::IsUserDriven() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_userDriven;
}

// Takes the pointer out under the lock and waits outside it, so nobody needing m_critSection is
// held up by the join. A second call finds null and does nothing.
void Newsling::ReapWorker()
{
    wxThread* thread = nullptr;
    {
        wxCriticalSectionLocker locker(m_critSection);
        thread = m_thread;
        m_thread = nullptr;
    }
    if (thread) {
        thread->Wait();
        delete thread;
    }
}

void Newsling::Destroy()
{
    {
        // Order matters here: the handler is detached and the shared flag lowered while the object
        // still exists, then the destructor joins the worker. Deliveries still queued hold their
        // own reference to the flag and find it false.
        std::lock_guard<std::mutex> lock(m_lock);
        m_handler = nullptr;
    }
    *m_alive = false;
    delete this;
}

void Newsling::SendReply(NewslingResponse response)
{
    // Delivered on the main thread, synchronously there, so that the event never
    // waits in a queue while its Newsling is destroyed.
    auto deliver = [this, alive = m_alive, response] {
        // Checked before anything else, since `this` may already be deleted; the captured
        // shared_ptr keeps the flag itself valid.
        if (!*alive) {
            return;
        }
        wxEvtHandler* handler = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Only the pointer is read under the lock. The handler may call ValueForKey or
            // StartRequest, which lock the same non-recursive mutex and would deadlock if it were
            // still held.
            handler = m_handler.get();
        }
        if (!handler) {
            return;
        }
        wxThreadEvent event(kxID_NEWSLING_FINISHED, wxID_ANY);
        event.SetInt(response);
        event.SetEventObject(this);
        // The handler may call Destroy from inside the event, so nothing here touches the object
        // afterwards.
        handler->SafelyProcessEvent(event);
    };
    if (wxAppConsole* instance = wxAppConsole::GetInstance()) {
        instance->CallAfter(deliver);
    } else {
        deliver();
    }
}

wxString Newsling::ValueForKey(const wxString& key) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return wxString::FromUTF8(NewslingReplyString(m_response, Bytes(key)));
}

void* Newsling::Entry()
{
    const NewslingResponse response = Fetch();
    {
        // Cleared before the reply goes out, so that a handler that asks again
        // when it arrives starts a new request.
        std::lock_guard<std::mutex> lock(m_lock);
        m_workerRunning = false;
    }
    if (!m_stop) {
        SendReply(response);
    }
    return nullptr;
}

int Newsling::OnTransferProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero result makes curl abort the transfer. curl also calls this while no data arrives,
    // so a silent server does not block Destroy until the timeout.
    return static_cast<Newsling*>(self)->m_stop ? 1 : 0;
}

size_t newsling_curl_write_callback(char* data, size_t size, size_t count, void* userData)
{
    auto* newsling = static_cast<Newsling*>(userData);
    if (!newsling) {
        wxFAIL_MSG("invalid curl write callback data");
        return 0;
    }
    const size_t length = size * count;
    // Tested before appending, so the buffer never exceeds the limit; a body of exactly
    // NewslingMaxReplySize bytes is accepted. The flag lets Fetch tell this abort from other
    // failures.
    if (newsling->m_body.GetDataLen() + length > NewslingMaxReplySize) {
        newsling->m_bodyTooLarge = true;
        return 0; // aborts the transfer
    }
    newsling->m_body.AppendData(data, length);
    return length;
}

NewslingResponse Newsling::Fetch()
{
    CurlEasy curl;
    if (!curl) {
        return NewslingResponseError;
    }
    // The object can be used for several requests; without a fresh buffer the new answer would be
    // appended to the previous one.
    m_body = MemoryBuffer();
    m_bodyTooLarge = false;

    CURL* handle = curl.get();
    const std::string url = Bytes(m_requestURL);
    Online::ApplyCommonOptions(handle, url);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, newsling_curl_write_callback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    // This limits the whole transfer, while the connection phase has its own limit of 4 seconds
    // below.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, g_timeoutMs.load());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 4L);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "identity");
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<unsigned long>(0xFFFFFEEF));
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<unsigned long>(0xFFFFFEEF));
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // The callback lets Destroy abort the transfer instead of waiting for it.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnTransferProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // The deliberate aborts are tested before the curl result, because both also make
    // curl_easy_perform fail and would be logged as ordinary transfer errors.
    if (m_stop) {
        return NewslingResponseError; // Destroy aborted it; nobody listens
    }
    if (m_bodyTooLarge) {
        wxLogMessage("Newsling: answer larger than %zu bytes ignored", NewslingMaxReplySize);
        return NewslingResponseError;
    }
    // The status stays 0 when no HTTP response arrived. Success codes other than 200 count as
    // errors too.
    if (result != CURLE_OK || status != 200) {
        wxLogMessage("Newsling: error: %i, http code: %ld", static_cast<int>(result), status);
        return NewslingResponseError;
    }

    NewslingParsedReply reply =
        ParseNewslingReply(static_cast<const char*>(m_body.GetData()), m_body.GetDataLen());
    if (reply.response == NewslingResponseError) {
        wxLogMessage("Newsling: JSON parse error: %s", wxString::FromUTF8(reply.parseError));
        return NewslingResponseError;
    }
    // Parsing is done before the lock is taken, so readers wait only for the move. The answer is
    // replaced on success only: after a failed request ValueForKey still returns the strings of
    // the last good one.
    std::lock_guard<std::mutex> lock(m_lock);
    m_response = std::move(reply.value);
    return reply.response;
}

} // namespace VLK
