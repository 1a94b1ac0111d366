// A real HTTP(S) server on 127.0.0.1 for the online clients' tests. It records
// every request as it arrives and can hold its answers until the test lets
// them go.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vlktest {

struct ReceivedRequest
{
    std::string method;
    std::string path;
    std::string target; ///< path and query exactly as sent
    std::string body;
    httplib::Headers headers;
    httplib::Params params;
};

class LoopbackServer
{
public:
    /// Plain HTTP.
    LoopbackServer();
    /// HTTPS with the given PEM certificate and key.
    LoopbackServer(const std::string& certFile, const std::string& keyFile);
    /// Lets held answers go and stops the server.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    /// Routes, registered before Start; their requests are recorded on arrival.
    void Get(const std::string& pattern, Handler handler);
    void Post(const std::string& pattern, Handler handler);
    void Start();
    /// "http://127.0.0.1:PORT" (or https).
    std::string BaseURL() const;

    std::vector<ReceivedRequest> Requests() const;
    /// Waits until `count` requests have arrived; false after `timeout`.
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    /// From now on, handlers that call WaitAtGate wait until ReleaseGate.
    void CloseGate();
    void ReleaseGate();
    /// Called by a handler: waits while the gate is closed (30 s at most, so a
    /// broken test cannot hang the server).
    void WaitAtGate();
    /// How many handlers are waiting at the gate now.
    int WaitingAtGate() const;

private:
    void Record(const httplib::Request& request);

    std::unique_ptr<httplib::Server> m_server;
    bool m_https = false;
    int m_port = 0;
    std::thread m_thread;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<ReceivedRequest> m_requests;
    bool m_gateClosed = false;
    int m_waiting = 0;
};

/// A self-signed certificate for 127.0.0.1 made with the openssl tool in a fresh
/// temporary folder, removed again on destruction.
class SelfSignedCertificate
{
public:
    SelfSignedCertificate();
    ~SelfSignedCertificate();
    bool IsOk() const { return m_ok; }
    std::string CertFile() const { return m_dir + "/cert.pem"; }
    std::string KeyFile() const { return m_dir + "/key.pem"; }

private:
    std::string m_dir;
    bool m_ok = false;
};

} // namespace vlktest
