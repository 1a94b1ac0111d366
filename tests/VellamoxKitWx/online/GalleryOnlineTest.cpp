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
#include <sys/wait.h>

extern char** environ;

using vlktest::LoopbackServer;

namespace {

// The gallery with its standard output in a file, stopped when done.
class GalleryProcess
{
public:
    GalleryProcess(const std::string& home, const std::vector<std::string>& arguments)
        : m_output(home + "/out.txt")
    {
        std::vector<std::string> environment{"HOME=" + home};
        for (char** variable = environ; *variable; ++variable) {
            if (std::string(*variable).rfind("HOME=", 0) != 0) {
                environment.emplace_back(*variable);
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

} // namespace
