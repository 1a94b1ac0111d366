/*
 * Collects usage events on the calling thread and posts them as JSON from a single background
 * worker. Start gathers the ids, platform facts and endpoint into members. LogEvent turns an event
 * into a finished request body, queues it and starts a worker if none is running. Entry takes the
 * whole queue at once, sends it body by body through Send, and ends when nothing is left. m_lock
 * guards what the two threads share, while the atomic m_stopping lets Shutdown cut a transfer
 * short. The free functions at the end forward to the one global client, and LogEvent there first
 * asks the stored switch.
 */
#include "Analytics.h"

#include "OnlineAddress.h"
#include "OnlineTransfer.h"

#include <wx/config.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/module.h>
#include <wx/platinfo.h>

#include <random>

namespace VLK::Analytics {

const char* const userIDKey = "Analytics/UUID";
const char* const AnalyticsPrefKeyAllowDataCollection = "Analytics/AllowDataConnection";
const char* const DefaultIngestBaseURL = "https://nom.telemetrydeck.com";

TelemetryDeck telemetryDeck;

namespace {

std::mutex g_baseURLLock;
std::string g_ingestBaseURL = DefaultIngestBaseURL;

std::string Bytes(const wxString& text)
{
    // The buffer may only borrow the string's memory, so the bytes are copied out. Passing the
    // length keeps embedded zero bytes.
    const wxScopedCharBuffer utf8 = text.ToUTF8();
    return std::string(utf8.data(), utf8.length());
}

// Stops the worker while the toolkit's thread support still works; the global
// object itself is destroyed only after the toolkit has shut down.
class TelemetryModule : public wxModule
{
public:
    // The dependency makes the toolkit clean this module up before its thread module, so OnExit
    // can still wait for the worker.
    TelemetryModule() { AddDependency("wxThreadModule"); }
    bool OnInit() override { return true; }
    void OnExit() override { telemetryDeck.Shutdown(); }

private:
    wxDECLARE_DYNAMIC_CLASS(TelemetryModule);
};

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(TelemetryModule, wxModule);

std::string MakeUUIDText()
{
    std::random_device device;
    unsigned char bytes[16];
    for (size_t i = 0; i < sizeof bytes; i += 4) {
        // Each 32-bit word fills four bytes, lowest first: 0x44332211 becomes 11 22 33 44.
        const uint32_t word = device();
        for (size_t j = 0; j < 4; ++j) {
            bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
        }
    }
    // Only the high bits are overwritten and the rest stays random: 0xAB in byte 6 becomes 0x4B,
    // and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // variant 10

    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0F];
    }
    return text;
}

TelemetryDeck::~TelemetryDeck()
{
    // Once the module has reaped the worker, this finds no thread and has only the queue to clear.
    Shutdown();
}

void TelemetryDeck::Start(const wxString& appID, const wxString& build, const wxString& version)
{
    const wxPlatformInfo& platform = wxPlatformInfo::Get();
    const std::string sessionID = MakeUUIDText();

    wxConfigBase* config = wxConfigBase::Get(true);
    wxString userID = config->Read(userIDKey, wxString());
    // A missing entry and an empty one both lead here. The new id is flushed at once, so that a
    // crash later in this run does not make the next run look like another user. The session id,
    // in contrast, is new with each Start.
    if (userID.empty()) {
        userID = wxString::FromUTF8(MakeUUIDText());
        config->Write(userIDKey, userID);
        config->Flush();
    }

    const wxString major = wxString::Format("%i", platform.GetOSMajorVersion());
    const wxString minor = wxString::Format("%i", platform.GetOSMinorVersion());
    const wxString micro = wxString::Format("%i", platform.GetOSMicroVersion());
    const wxString language = wxLocale::GetLanguageName(wxLocale::GetSystemLanguage());

    // With system version 14, 2, 1 the entries read "14", "14.2" and "14.2.1"; version "1.2" with
    // build "34" gives "1.2(34)".
    const Hash facts = {
        {"TelemetryDeck.Device.architecture", platform.GetCpuArchitectureName()},
        {"architecture", platform.GetCpuArchitectureName()},
        {"TelemetryDeck.Device.operatingSystem", platform.GetOperatingSystemIdName()},
        {"operatingSystem", platform.GetOperatingSystemIdName()},
        {"TelemetryDeck.Device.platform", platform.GetOperatingSystemFamilyName()},
        {"platform", platform.GetOperatingSystemFamilyName()},
        {"TelemetryDeck.Device.systemMajorVersion", major},
        {"majorSystemVersion", major},
        {"TelemetryDeck.Device.systemMajorMinorVersion", major + "." + minor},
        {"majorMinorSystemVersion", major + "." + minor},
        {"TelemetryDeck.Device.systemVersion", major + "." + minor + "." + micro},
        {"systemVersion", major + "." + minor + "." + micro},
        {"TelemetryDeck.UserPreference.language", language},
        {"TelemetryDeck.RunContext.language", language},
        {"appLanguate", language},
        {"preferredLanguage", language},
        {"TelemetryDeck.AppInfo.version", version},
        {"appVersion", version},
        {"TelemetryDeck.AppInfo.buildNumber", build},
        {"buildNumber", build},
        {"TelemetryDeck.AppInfo.versionAndBuildNumber", version + "(" + build + ")"},
    };
    ByteHash payload;
    for (const auto& [key, value] : facts) {
        payload[Bytes(key)] = Bytes(value);
    }

    std::string baseURL;
    {
        // This lock is released before m_lock is taken, so the two are never held together and
        // cannot deadlock.
        std::lock_guard<std::mutex> lock(g_baseURLLock);
        baseURL = g_ingestBaseURL;
    }

    // Everything slow is done by now. Setting the members under one lock means LogEvent sees
    // either the old set or the new one, never a mixture.
    std::lock_guard<std::mutex> lock(m_lock);
    // The base was checked when it was set.
    m_ingestURL = Online::JoinEndpoint(baseURL, "/v2/");
    m_identity.appID = Bytes(appID);
    m_identity.userID = Bytes(userID);
    m_identity.sessionID = sessionID;
    m_defaultPayload = std::move(payload);
}

std::string TelemetryDeck::IngestURL() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ingestURL;
}

void TelemetryDeck::LogEvent(const wxString& eventName, const Hash& parameters)
{
    ByteHash byteParameters;
    for (const auto& [key, value] : parameters) {
        byteParameters[Bytes(key)] = Bytes(value);
    }

    bool startWorker = false;
    bool reportDrop = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The body is completed here, so a queued event keeps the ids and defaults in force when
        // it was logged. The address is different: Entry reads it when it takes the batch.
        const Json::Value request =
            BuildTelemetryRequest(m_identity, Bytes(eventName), m_defaultPayload, byteParameters);
        m_queue.push_back(request.toStyledString());
        // Each call adds one body, so removing one is enough: the 257th pushes out the first.
        // Bodies the worker has already taken do not count towards the limit.
        if (m_queue.size() > QueueLimit) {
            m_queue.pop_front();
            reportDrop = !m_dropLogged;
            m_dropLogged = true;
        }
        // Entry clears this flag under the same lock in which it finds the queue empty. So an
        // event is either seen by the running worker or starts a new one, and none is left
        // stranded between them.
        if (!m_workerRunning) {
            m_workerRunning = true;
            startWorker = true;
        }
    }
    // Logged after m_lock is released, because a log target may be slow, and the mutex is not
    // recursive should it log an event itself.
    if (reportDrop) {
        wxLogMessage("Analytics: More than %zu events waiting; dropping the oldest.", QueueLimit);
    }
    if (startWorker) {
        StartWorker();
    }
}

void TelemetryDeck::StartWorker()
{
    // A worker that has returned still exists as a joinable thread object and must be waited for
    // and deleted before another takes its place. The wait is short, since the running flag is
    // cleared just before Entry returns.
    ReapWorker();
    const char* failure = nullptr;
    if (CreateThread(wxTHREAD_JOINABLE) != wxTHREAD_NO_ERROR) {
        failure = "Analytics: Could not create the worker thread!";
    } else if (GetThread()->Run() != wxTHREAD_NO_ERROR) {
        failure = "Analytics: Could not run the worker thread!";
    }
    if (!failure) {
        return;
    }
    wxLogError("%s", failure);
    // A thread that never ran is deleted directly; the next event tries again.
    {
        wxCriticalSectionLocker locker(m_critSection);
        delete m_thread;
        m_thread = nullptr;
    }
    // The queued bodies stay for the next attempt. With the flag left set, no later event would
    // start a worker.
    std::lock_guard<std::mutex> lock(m_lock);
    m_workerRunning = false;
}

void TelemetryDeck::ReapWorker()
{
    wxThread* thread = nullptr;
    {
        // Only the pointer is taken under the critical section. Waiting inside it would block
        // whoever else needs the thread pointer, such as GetThread.
        wxCriticalSectionLocker locker(m_critSection);
        thread = m_thread;
        m_thread = nullptr;
    }
    if (thread) {
        thread->Wait();
        delete thread;
    }
}

void TelemetryDeck::Shutdown()
{
    // The order matters. The flag goes up first so that the wait does not last for the rest of the
    // batch, the queue is emptied once the worker is gone, and the flag comes down last so that a
    // later worker does not quit at once.
    m_stopping = true;
    ReapWorker();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.clear();
        m_workerRunning = false;
    }
    m_stopping = false;
}

void* TelemetryDeck::Entry()
{
    for (;;) {
        std::deque<std::string> batch;
        std::string url;
        {
            // Taken out under the lock and sent without it: LogEvent on the main
            // thread must never wait for a transfer.
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_queue.empty() || m_stopping) {
                m_workerRunning = false;
                // Caught up: a later overflow is worth a new message.
                m_dropLogged = false;
                return nullptr;
            }
            // The swap empties the shared queue without copying bodies. Events logged during the
            // sending are picked up by the next round of the outer loop.
            batch.swap(m_queue);
            url = m_ingestURL;
        }
        for (auto body = batch.rbegin(); body != batch.rend() && !m_stopping; ++body) {
            Send(url, *body);
        }
    }
}

namespace {

size_t DiscardBody(char*, size_t size, size_t count, void*)
{
    // Reporting fewer bytes than were offered would make libcurl fail the transfer.
    return size * count;
}

} // namespace

int TelemetryDeck::OnTransferProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero result makes libcurl abort the transfer, and curl_easy_perform then returns in
    // Send.
    return static_cast<TelemetryDeck*>(self)->m_stopping ? 1 : 0;
}

void TelemetryDeck::Send(const std::string& url, const std::string& body)
{
    CurlEasy curl;
    if (!curl) {
        return;
    }
    CurlHeaderList headers;
    headers.Append("Content-Type: application/json; charset=utf-8");

    CURL* handle = curl.get();
    Online::ApplyCommonOptions(handle, url);
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "POST");
    // The size has to be set before the body: COPYPOSTFIELDS copies that many bytes at once and
    // would otherwise measure the text up to its first zero byte.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
    // libcurl keeps only the pointer to the list, so `headers` must live until the transfer has
    // ended.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "curl/8.7.1");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 50L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 15L);
    // This limit covers the whole transfer, connecting included, so one unresponsive server holds
    // the worker for about 45 seconds per event at most.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 45L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 102400L);
    // The answer is of no use, and standard output is the application's log.
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DiscardBody);
    // No progress output; the callback lets Shutdown abort the transfer.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnTransferProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    // Failures are not retried: the event is lost, as the service expects.
    curl_easy_perform(handle);
}

bool SetIngestBaseURL(const wxString& baseURL)
{
    if (!Online::ParseWebAddress(Bytes(baseURL))) {
        wxLogMessage(
            "Analytics: \"%s\" is not an http or https address with a host; keeping the ingest address",
            baseURL);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_baseURLLock);
    g_ingestBaseURL = Bytes(baseURL);
    return true;
}

void Start(const wxString& appID, const wxString& build, const wxString& version)
{
    telemetryDeck.Start(appID, build, version);
}

bool IsDataConnectionAllowed()
{
    const wxConfigBase* config = wxConfigBase::Get(true);
    wxString value;
    // The entry is read as text. One that is present but empty matches none of the words below and
    // so counts as no, while " Yes " is trimmed and lowered to a yes.
    if (!config->Read(AnalyticsPrefKeyAllowDataCollection, &value)) {
        return true;
    }
    // Anything else, even what the toolkit would read as true ("2"), is no:
    // usage data goes only where the user surely said so.
    value = value.Strip(wxString::both).Lower();
    return value == "1" || value == "true" || value == "yes" || value == "on";
}

void LogEvent(const wxString& eventName, const Hash& parameters)
{
    // The switch is read for each event, so a change applies from the next one; events already
    // queued are still sent.
    if (!IsDataConnectionAllowed()) {
        return;
    }
    telemetryDeck.LogEvent(eventName, parameters);
}

} // namespace VLK::Analytics
