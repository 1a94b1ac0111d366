// Asks the maker's announcement service whether there is news for this
// application, on a worker thread, and reports the outcome to a handler with one
// kxID_NEWSLING_FINISHED event (wxThreadEvent; GetInt() is a NewslingResponse,
// the event object the Newsling).
#pragma once

#include "vlk_online_base_export.h"

#include "NewslingReply.h"
#include "vxmemorybuffer.h"

#include <curl/curl.h>
#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/weakref.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace VLK VLK_ONLINE_BASE_EXPORT {

wxDECLARE_EVENT(kxID_NEWSLING_FINISHED, wxThreadEvent);
/// Offered to the embedding application for its own use; never sent here.
wxDECLARE_EVENT(kxID_NEWSLING_USER_DRIVEN, wxThreadEvent);
/// Offered to the embedding application for its own use; never sent here.
wxDECLARE_EVENT(kxID_NEWSLING_AUTOMATIC, wxThreadEvent);

class Newsling;
size_t newsling_curl_write_callback(char* data, size_t size, size_t count, void* userData);

class Newsling : public wxObject, public wxThreadHelper
{
public:
    /// Where requests go unless the application says otherwise.
    static const char* const DefaultServiceBaseURL;
    /// Sets the scheme and host (and optional path and query) of the announcement
    /// service for Newslings made later. An address without a host or of another
    /// scheme is refused (logged; false) and the previous one stays.
    static bool SetServiceBaseURL(const wxString& baseURL);

    Newsling(const wxString& appVersion, const wxString& appBuild);
    Newsling(const Newsling&) = delete;
    Newsling& operator=(const Newsling&) = delete;

    /// The request address, with every query value percent-encoded.
    wxString ApplicationNewslingURL() const { return m_requestURL; }

    /// Starts a request, or, while one runs, only makes `handler` its receiver.
    /// The reply is dropped if the handler is destroyed first. Returns 0, or -1
    /// when the worker could not be started.
    int StartRequest(wxEvtHandler* handler, bool userDriven);
    bool IsUserDriven() const;

    /// Delivers the finished event to the handler on the main thread, unless the
    /// handler is gone or the object is destroyed first. Any thread.
    void SendReply(NewslingResponse response);

    /// A string member of the last answer; empty when missing, not a string or empty.
    wxString ValueForKey(const wxString& key) const;
    wxString ResponseURL() const { return ValueForKey("URL"); }
    wxString ResponseAction() const { return ValueForKey("action"); }
    wxString ResponseID() const { return ValueForKey("ID"); }
    wxString ButtonCaption() const { return ValueForKey("buttonCaption"); }
    wxString ButtonURL() const { return ValueForKey("buttonURL"); }

    /// Detaches the handler, aborts a running transfer, waits for the worker and
    /// deletes the object. The only way to dispose of a Newsling.
    void Destroy();

protected:
    void* Entry() override;

private:
    ~Newsling() override;
    NewslingResponse Fetch();
    void ReapWorker();
    static int OnTransferProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    friend size_t newsling_curl_write_callback(char* data, size_t size, size_t count, void* userData);

    const wxString m_appVersion;
    const wxString m_appBuild;
    const wxString m_requestURL;

    mutable std::mutex m_lock; // guards the four members below
    // Cleared by the handler's own destruction: it may go before this object.
    wxWeakRef<wxEvtHandler> m_handler;
    bool m_userDriven = false;
    bool m_workerRunning = false;
    Json::Value m_response;

    // The worker's own while it runs.
    MemoryBuffer m_body;
    bool m_bodyTooLarge = false;

    std::atomic<bool> m_stop{false};
    // Main thread only: false once Destroy has run, for replies still on their way.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

/// Disposes of a Newsling with Destroy().
struct NewslingDestroyer
{
    void operator()(Newsling* newsling) const { newsling->Destroy(); }
};
using NewslingPtr = std::unique_ptr<Newsling, NewslingDestroyer>;

} // namespace VLK
