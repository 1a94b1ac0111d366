// The gallery's online services end to end: the gallery program runs against
// loopback announcement and ingest servers, with its configuration in a
// private home folder. Needs a display (the gallery is a GUI program).
#include "LoopbackServer.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>

extern char** environ;

using vlktest::LoopbackServer;

namespace {

// The gallery with its standard output in a file, stopped when done.
class GalleryProcess
{
public:
    GalleryProcess(const std::string& home, const std::vector<std::string>& arguments,
                   const std::string& sessionBus = std::string())
        : m_output(home + "/out.txt")
    {
        std::vector<std::string> environment{"HOME=" + home};
        if (!sessionBus.empty()) {
            environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + sessionBus);
        }
        for (char** variable = environ; *variable; ++variable) {
            const std::string text(*variable);
            if (text.rfind("HOME=", 0) != 0 &&
                (sessionBus.empty() || text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)) {
                environment.push_back(text);
            }
        }
        std::vector<std::string> argv{GALLERY_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());

        std::vector<char*> argvPointers;
        for (auto& argument : argv) {
            argvPointers.push_back(argument.data());
        }
        argvPointers.push_back(nullptr);
        std::vector<char*> environmentPointers;
        for (auto& variable : environment) {
            environmentPointers.push_back(variable.data());
        }
        environmentPointers.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, argv[0].c_str(), &actions, nullptr, argvPointers.data(),
                        environmentPointers.data()) != 0) {
            m_pid = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~GalleryProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    /// The exit status once the gallery has ended, or -1 after `timeoutMs`.
    int WaitForExit(int timeoutMs)
    {
        int status = -1;
        const bool ended =
            vlktest::PumpUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeoutMs);
        if (!ended) {
            return -1;
        }
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Output() const
    {
        std::ifstream file(m_output);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    bool WaitForOutput(const std::string& text, int timeoutMs) const
    {
        return vlktest::PumpUntil([&] { return Output().find(text) != std::string::npos; }, timeoutMs);
    }

private:
    std::string m_output;
    pid_t m_pid = 0;
};

class GalleryOnlineTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vlk-gallery-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        server.Get("/updates/newsling.php", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"URL":")" + server.BaseURL() + R"(/page"})", "application/json");
        });
        server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<html><head><title>Gallery news</title></head><body>News</body></html>",
                                 "text/html");
        });
        server.Post("/v2/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("{}", "application/json");
        });
        server.Start();
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    size_t Count(const std::string& path) const
    {
        size_t count = 0;
        for (const auto& request : server.Requests()) {
            count += request.path == path;
        }
        return count;
    }

    std::string home;
    LoopbackServer server;
};

TEST_P(GalleryOnlineTest, ShowsTheAnnouncementAndSendsTheLaunchSignalOnlyWhileTheSwitchIsOn)
{
    const bool switchedOn = GetParam();
    if (switchedOn) {
        // As the gallery stores it once the user has turned the switch on.
        std::ofstream(home + "/.vellamox-kit-gallery") << "[Analytics]\nAllowDataConnection=1\n";
    }
    GalleryProcess gallery(
        home, {"--no-device", "--announcements", server.BaseURL(), "--telemetry", server.BaseURL()});
    ASSERT_TRUE(gallery.Started());

    // The announcement window shows the loopback page.
    ASSERT_TRUE(gallery.WaitForOutput("Announcements: showing " + server.BaseURL() + "/page", 30000))
        << gallery.Output();
    ASSERT_TRUE(vlktest::PumpUntil([&] { return Count("/page") >= 1; }, 30000))
        << "the page was never loaded";
    EXPECT_EQ(Count("/updates/newsling.php"), 1u);

    if (switchedOn) {
        ASSERT_TRUE(vlktest::PumpUntil([&] { return Count("/v2/") >= 1; }, 20000));
        const auto requests = server.Requests();
        const auto firstSignal =
            std::find_if(requests.begin(), requests.end(),
                         [](const vlktest::ReceivedRequest& r) { return r.path == "/v2/"; });
        ASSERT_NE(firstSignal, requests.end());
        EXPECT_NE(firstSignal->body.find("\"type\" : \"launch\""), std::string::npos) << firstSignal->body;
    } else {
        // The launch signal is logged before the announcement is even asked for,
        // and the page loads seconds later (WebKit's start): it would be here.
        EXPECT_EQ(Count("/v2/"), 0u);
        std::ifstream config(home + "/.vellamox-kit-gallery");
        std::stringstream text;
        text << config.rdbuf();
        EXPECT_NE(text.str().find("AllowDataConnection=0"), std::string::npos)
            << "stored off: " << text.str();
    }
}

INSTANTIATE_TEST_SUITE_P(Switch, GalleryOnlineTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

std::string Shell(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) {
            output += buffer;
        }
        pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
        output.pop_back();
    }
    return output;
}

// The processes left to this test (see the subreaper below) but `except`, as
// "pid (name)"; reaps those that have ended.
std::vector<std::string> LeftProcesses(pid_t except = 0)
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        if (!std::getline(file, stat)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const size_t close = stat.rfind(')');
        char state = 0;
        int parent = 0;
        if (close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid() &&
            std::stol(stat) != except) {
            left.push_back(stat.substr(0, close + 1));
        }
    }
    return left;
}

// A session bus of the test's own, as a desktop session has: without one,
// GLib starts a bus for the display, which is meant to outlive programs. It
// starts no services (they would belong to the session, not the program).
// Ends with whatever was left to the test.
class TestSession
{
public:
    explicit TestSession(const std::string& home) : m_socket(home + "/bus")
    {
        const std::string config = home + "/bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << m_socket
                              << "</listen><policy context=\"default\"><allow send_destination=\"*\" "
                                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                 "</busconfig>\n";
        std::string configArgument = "--config-file=" + config;
        char program[] = "dbus-daemon";
        char noFork[] = "--nofork";
        char* argv[] = {program, noFork, configArgument.data(), nullptr};
        if (posix_spawnp(&m_bus, program, nullptr, nullptr, argv, environ) != 0) {
            m_bus = 0;
        }
    }
    ~TestSession()
    {
        if (m_bus > 0) {
            kill(m_bus, SIGTERM);
            waitpid(m_bus, nullptr, 0);
        }
        for (int round = 0; round < 100; ++round) {
            const std::vector<std::string> left = LeftProcesses();
            if (left.empty()) {
                break;
            }
            for (const std::string& process : left) {
                kill(static_cast<pid_t>(std::stol(process)), SIGKILL);
            }
            vlktest::PumpEvents(10);
        }
    }
    bool Ready() const
    {
        return m_bus > 0 && vlktest::PumpUntil([this] { return std::filesystem::exists(m_socket); }, 10000);
    }
    pid_t Bus() const { return m_bus; }
    std::string Address() const { return "unix:path=" + m_socket; }

private:
    std::string m_socket;
    pid_t m_bus = 0;
};

TEST(GalleryExit, NoProcessOfTheProgramOutlivesIt)
{
    if (!getenv("DISPLAY") || Shell("command -v xdotool").empty()) {
        GTEST_SKIP() << "needs an X display and xdotool";
    }
    // Whatever the gallery leaves behind becomes this test's child instead of
    // init's, where the test can see it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    char pattern[] = "/tmp/vlk-gallery-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string home = pattern;
    struct RemoveHome
    {
        std::string path;
        ~RemoveHome() { std::filesystem::remove_all(path); }
    } removeHome{home};

    // An announcement whose page, once loaded, keeps its process busy.
    LoopbackServer server;
    server.Get("/updates/newsling.php", [&server](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"URL":")" + server.BaseURL() + R"(/busy"})", "application/json");
    });
    server.Get("/busy", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><head><title>Busy</title></head><body>Busy<script>"
                             "addEventListener('load', function() {"
                             " fetch('/running').finally(function() { for (;;) {} }); });"
                             "</script></body></html>",
                             "text/html");
    });
    server.Get("/running", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("yes", "text/plain");
    });
    server.Start();

    TestSession session(home);
    ASSERT_TRUE(session.Ready()) << "dbus-daemon did not start";
    GalleryProcess gallery(home, {"--no-device", "--announcements", server.BaseURL()}, session.Address());
    ASSERT_TRUE(gallery.Started());
    ASSERT_TRUE(vlktest::PumpUntil(
        [&] {
            const auto requests = server.Requests();
            return std::any_of(requests.begin(), requests.end(),
                               [](const vlktest::ReceivedRequest& r) { return r.path == "/running"; });
        },
        30000))
        << gallery.Output();
    const std::string window =
        Shell("timeout 20 xdotool search --sync --onlyvisible --pid " + std::to_string(gallery.Pid()) +
              " --name '^Vellamox Kit Gallery$' 2>/dev/null | head -n 1");
    ASSERT_FALSE(window.empty()) << gallery.Output();
    Shell("xdotool windowfocus --sync " + window + " key --clearmodifiers ctrl+q");
    ASSERT_EQ(gallery.WaitForExit(20000), 0) << gallery.Output();

    // The web engine's helpers end when they notice the program has gone; one
    // kept busy by the page's script does not (WebKit's watchdog ends it some
    // ten seconds later, after the script has had its way).
    std::vector<std::string> left;
    vlktest::PumpUntil(
        [&] {
            left = LeftProcesses(session.Bus());
            return left.empty();
        },
        5000);
    EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
}

} // namespace
