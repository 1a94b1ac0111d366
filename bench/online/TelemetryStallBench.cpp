// How long the main thread is held by VLK::Analytics::LogEvent while the worker
// sends to a slow ingest server: 100 events against a loopback server that
// answers each request after 2 s. Prints the longest and typical call times.
// Usage: bench_telemetry_stall [events] [gap-ms] [answer-ms]
#include "Analytics.h"

#include <httplib.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/memconf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    const int events = argc > 1 ? std::atoi(argv[1]) : 100;
    const int gapMs = argc > 2 ? std::atoi(argv[2]) : 20;
    const int answerMs = argc > 3 ? std::atoi(argv[3]) : 2000;

    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk()) {
        return 1;
    }
    delete wxConfigBase::Set(new wxMemoryConfig);

    httplib::Server server;
    std::atomic<int> received{0};
    server.Post("/v2/", [&](const httplib::Request&, httplib::Response& response) {
        ++received;
        // Slow on purpose: the server under test is the slow one.
        std::this_thread::sleep_for(std::chrono::milliseconds(answerMs));
        response.set_content("{}", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serverThread([&] { server.listen_after_bind(); });

    VLK::Analytics::SetIngestBaseURL(wxString::Format("http://127.0.0.1:%d", port));
    VLK::Analytics::Start("BENCH", "1", "1.0");

    using Clock = std::chrono::steady_clock;
    std::vector<double> callMs;
    const auto start = Clock::now();
    for (int i = 0; i < events; ++i) {
        const auto before = Clock::now();
        VLK::Analytics::LogEvent("benchEvent", {{"index", wxString::Format("%d", i)}});
        callMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        // The main thread's other work between events.
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    const double totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const int sentDuring = received.load();

    VLK::Analytics::telemetryDeck.Shutdown();
    server.stop();
    serverThread.join();

    std::sort(callMs.begin(), callMs.end());
    auto at = [&](double q) { return callMs[static_cast<size_t>(q * (callMs.size() - 1))]; };
    std::printf(
        "events %d, gap %d ms, server answers after %d ms; logging took %.0f ms, %d requests reached the "
        "server meanwhile\n",
        events, gapMs, answerMs, totalMs, sentDuring);
    std::printf("LogEvent on the main thread: longest %.3f ms, p99 %.3f ms, median %.3f ms\n", callMs.back(),
                at(0.99), at(0.5));
    return 0;
}
