// Anonymous usage events for the TelemetryDeck service. An application calls
// Start once at launch, then LogEvent for each event it wants counted; a worker
// thread posts the events to the ingest endpoint. The user can switch this off
// with the stored "Analytics/AllowDataConnection" entry.
#pragma once

#include "vlk_online_base_export.h"

#include "AnalyticsPayload.h"

#include <curl/curl.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace VLK {
namespace Analytics VLK_ONLINE_BASE_EXPORT {

/// Configuration key of the user id.
extern const char* const userIDKey;
/// Configuration key of the switch (boolean, default true). The stored text says
/// "Connection"; the name keeps the older spelling.
extern const char* const AnalyticsPrefKeyAllowDataCollection;
/// Where events go unless the application says otherwise; "/v2/" is appended.
extern const char* const DefaultIngestBaseURL;

/// Event parameters (and the default payload).
using Hash = std::map<wxString, wxString>;

/// A random version-4 UUID in its canonical lower-case text form.
std::string MakeUUIDText();

class TelemetryDeck : public wxThreadHelper
{
public:
    TelemetryDeck() = default;
    ~TelemetryDeck() override;
    TelemetryDeck(const TelemetryDeck&) = delete;
    TelemetryDeck& operator=(const TelemetryDeck&) = delete;

    /// Sets the ids and the default payload; takes the ingest address from
    /// SetIngestBaseURL. Main thread, before any event.
    void Start(const wxString& appID, const wxString& build, const wxString& version);
    /// Queues the event (ignoring the switch) and makes sure a worker sends it.
    void LogEvent(const wxString& eventName, const Hash& parameters);
    /// Aborts a running transfer, waits for the worker and drops what is queued.
    /// Runs at toolkit shut-down; later events start a new worker.
    void Shutdown();

    /// Where events go; empty before Start.
    std::string IngestURL() const;
    /// Events held back at most; beyond it the oldest are dropped (logged once
    /// until the worker has caught up).
    static constexpr size_t QueueLimit = 256;

protected:
    void* Entry() override;

private:
    void StartWorker();
    /// Waits for a worker that has finished (or is told to) and deletes it.
    void ReapWorker();
    void Send(const std::string& url, const std::string& body);
    static int OnTransferProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    mutable std::mutex m_lock; // guards every member below but m_stopping
    std::string m_ingestURL;
    TelemetryIdentity m_identity;
    ByteHash m_defaultPayload;
    std::deque<std::string> m_queue;
    bool m_workerRunning = false;
    bool m_dropLogged = false;

    std::atomic<bool> m_stopping{false};
};

/// The process's client.
extern TelemetryDeck telemetryDeck;

/// Sets the scheme and host (and optional path and query) of the ingest endpoint
/// for the next Start. An address without a host or of another scheme is
/// refused (logged; false) and the previous one stays.
bool SetIngestBaseURL(const wxString& baseURL);
void Start(const wxString& appID, const wxString& build, const wxString& version);
/// Whether the stored switch lets events be sent: yes when there is no entry; a
/// stored value only when it is a clear yes ("1", "true", "yes" or "on", in any
/// case). A control showing the switch reads it here too.
bool IsDataConnectionAllowed();
/// Queues the event unless the user switched reporting off.
void LogEvent(const wxString& eventName, const Hash& parameters = Hash());

} // namespace Analytics
} // namespace VLK
