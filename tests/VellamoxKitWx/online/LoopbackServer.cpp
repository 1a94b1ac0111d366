/*
 * Runs an httplib server on its own thread and keeps a copy of each routed request, so a test can
 * wait for traffic, inspect it or hold answers back. Routes go in first, then Start binds the port
 * and launches the accept loop; BaseURL names the real port only after that. Handlers run on the
 * server's threads, so the request list, gate flag and waiter count share one mutex and one
 * condition variable. A separate helper makes a throwaway certificate for HTTPS.
 */
#include "LoopbackServer.h"

#include <cstdlib>
#include <filesystem>

namespace vlktest {

LoopbackServer::LoopbackServer() : m_server(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(const std::string& certFile, const std::string& keyFile)
    : m_server(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), m_https(true)
{
}

LoopbackServer::~LoopbackServer()
{
    // A handler held at the gate would otherwise delay the join until its 30 second limit.
    ReleaseGate();
    m_server->stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void LoopbackServer::Get(const std::string& pattern, Handler handler)
{
    m_server->Get(pattern, [this, handler](const httplib::Request& request, httplib::Response& response) {
        // Recorded before the handler runs, so a request counts as arrived even while its answer
        // is held.
        Record(request);
        handler(request, response);
    });
}

void LoopbackServer::Post(const std::string& pattern, Handler handler)
{
    m_server->Post(pattern, [this, handler](const httplib::Request& request, httplib::Response& response) {
        Record(request);
        handler(request, response);
    });
}

void LoopbackServer::Start()
{
    m_port = m_server->bind_to_any_port("127.0.0.1");
    // The socket listens from bind on, so requests made before the accept loop
    // runs wait in its backlog.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

std::string LoopbackServer::BaseURL() const
{
    return std::string(m_https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

void LoopbackServer::Record(const httplib::Request& request)
{
    ReceivedRequest received{request.method, request.path,    request.target,
                             request.body,   request.headers, request.params};
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests.push_back(std::move(received));
    m_changed.notify_all();
}

std::vector<ReceivedRequest> LoopbackServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

bool LoopbackServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

void LoopbackServer::CloseGate()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_gateClosed = true;
}

void LoopbackServer::ReleaseGate()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_gateClosed = false;
    m_changed.notify_all();
}

void LoopbackServer::WaitAtGate()
{
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_waiting;
    m_changed.notify_all();
    // The wait gives up the lock, so ReleaseGate and other handlers can get in. It also returns on
    // timeout, and the count drops either way.
    m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return !m_gateClosed; });
    --m_waiting;
}

int LoopbackServer::WaitingAtGate() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_waiting;
}

SelfSignedCertificate::SelfSignedCertificate()
{
    // mkdtemp writes the chosen name into this array, so it must be writable.
    char pattern[] = "/tmp/vlk-tls-XXXXXX";
    if (!mkdtemp(pattern)) {
        return;
    }
    // Set before the command is built, because KeyFile and CertFile derive their paths from it.
    m_dir = pattern;
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                                " -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                KeyFile() + " -out " + CertFile() + " >/dev/null 2>&1";
    m_ok = std::system(command.c_str()) == 0 && std::filesystem::exists(CertFile());
}

SelfSignedCertificate::~SelfSignedCertificate()
{
    if (!m_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

} // namespace vlktest
