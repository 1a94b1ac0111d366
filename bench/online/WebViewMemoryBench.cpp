// Resident memory the announcement window's web view adds: the process (and
// WebKit's helper processes, its children) before and after a NewslingFrame
// has loaded a loopback page, against the same window without a web view.
// Usage (X display needed): bench_webview_memory
#include "NewslingFrame.h"
#include "OnlineTestHooks.h"

#include <httplib.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/stopwatch.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// "Rss:" or "Pss:" (resident, or resident with shared pages split among their
// users) of one process, in KiB.
const char* g_field = "Rss:";

// Yields 0 when the process has already gone or its rollup cannot be read, so a helper that exits
// during the scan simply adds nothing to the sum.
long RssKiB(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind(g_field, 0) == 0) {
            // Both labels are four characters long, so one offset fits either. From "Pss:    5120
            // kB" stol skips the blanks and stops at the unit, giving 5120.
            return std::stol(line.substr(4));
        }
    }
    return 0;
}

// The RSS of every descendant of this process (WebKit's web and network processes).
long DescendantsRssKiB(pid_t root)
{
    long total = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        // Entries such as "self" or "." convert to 0 and are skipped, which leaves the numeric
        // process directories.
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string content;
        std::getline(stat, content);
        // The command name sits in parentheses and may itself hold spaces or brackets, so the
        // fields are counted from the last one. In "4242 (Web Content) S 4200" the text two places
        // further on starts at "S 4200", giving state S and parent 4200.
        const size_t close = content.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(content.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        // Climbs from parent to parent until it meets root, which counts the process once, or
        // reaches pid 1 or 0, which means it is no descendant. The climb starts at the parent, so
        // root itself is left out of the total.
        for (pid_t p = parent; p > 1;) {
            if (p == root) {
                total += RssKiB(pid);
                break;
            }
            std::ifstream up("/proc/" + std::to_string(p) + "/stat");
            std::string upContent;
            std::getline(up, upContent);
            const size_t upClose = upContent.rfind(')');
            if (upClose == std::string::npos) {
                break;
            }
            std::istringstream upFields(upContent.substr(upClose + 2));
            upFields >> state >> p;
        }
    }
    if (proc) {
        closedir(proc);
    }
    return total;
}

// Drives the active event loop by hand until done() holds or the time is up, so a loop must be
// active on the calling thread. A predicate that stays false turns it into a plain wait during
// which events are still handled.
void Pump(const std::function<bool()>& done, int timeoutMs)
{
    wxStopWatch watch;
    while (!done() && watch.Time() < timeoutMs) {
        wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class BenchApp : public wxApp
{
public:
    bool OnInit() override { return true; }
};

} // namespace

int main(int argc, char** argv)
{
    const bool withWebView = !(argc > 1 && std::string(argv[1]) == "--no-webview");
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv)) {
        return 1;
    }
    wxTheApp->CallOnInit();
    // Supplies the active loop that Pump dereferences.
    wxEventLoopGuarantor loop;

    httplib::Server server;
    int port = 0;
    server.Get("/updates/newsling.php", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content("{\"URL\":\"http://127.0.0.1:" + std::to_string(port) + "/page\"}",
                             "application/json");
    });
    server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><head><title>News</title></head><body><h1>News</h1><p>A new firmware is "
                             "ready.</p></body></html>",
                             "text/html");
    });
    // The port is stored before the server thread starts, and the first handler reads it by
    // reference, so its answer carries the real number.
    port = server.bind_to_any_port("127.0.0.1");
    std::thread serverThread([&] { server.listen_after_bind(); });

    VLK::Newsling::SetServiceBaseURL(wxString::Format("http://127.0.0.1:%d", port));
    if (!withWebView) {
        VLK::TestHooks::SetNewslingWebViewBackend("none");
    }
    auto* newsling = new VLK::Newsling("1.0", "1");
    wxEvtHandler receiver;
    bool answered = false;
    receiver.Bind(VLK::kxID_NEWSLING_FINISHED, [&](wxThreadEvent&) { answered = true; });
    newsling->StartRequest(&receiver, false);
    Pump([&] { return answered; }, 20000);
    Pump([] { return false; }, 500);

    const pid_t self = getpid();
    long before[2] = {};
    long beforeChildren[2] = {};
    // The baseline must be complete before the frame exists. Both helpers read g_field, so it is
    // set ahead of each pair of readings.
    for (int i = 0; i < 2; ++i) {
        g_field = i == 0 ? "Rss:" : "Pss:";
        before[i] = RssKiB(self);
        beforeChildren[i] = DescendantsRssKiB(self);
    }
    auto* frame = new VLK::NewslingFrame(nullptr, newsling, true);
    Pump([&] { return frame->IsShown(); }, 30000);
    const bool shown = frame->IsShown();
    Pump([] { return false; }, 2000); // let the page settle
    for (int i = 0; i < 2; ++i) {
        g_field = i == 0 ? "Rss:" : "Pss:";
        const long after = RssKiB(self);
        const long afterChildren = DescendantsRssKiB(self);
        std::printf(
            "%s, %s: window %s; process %ld -> %ld KiB (+%ld); helper processes %ld -> %ld KiB (+%ld); "
            "total +%ld KiB\n",
            withWebView ? "web view" : "no web view", i == 0 ? "RSS" : "PSS", shown ? "shown" : "NOT shown",
            before[i], after, after - before[i], beforeChildren[i], afterChildren,
            afterChildren - beforeChildren[i], after - before[i] + afterChildren - beforeChildren[i]);
    }

    // Destroy only queues a top-level window for deletion; the pumping that follows lets it happen
    // while the application and server still run.
    frame->Destroy();
    Pump([] { return false; }, 200);
    // Makes listen_after_bind return, without which the join would wait forever.
    server.stop();
    serverThread.join();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return shown ? 0 : 1;
}
