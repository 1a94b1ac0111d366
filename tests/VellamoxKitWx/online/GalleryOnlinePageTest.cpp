// The gallery's Announcements page in a gallery window of its own (a blank page
// and the online page), against a loopback server: the request at start-up and
// on the button, and the usage-data switch deciding which page-opened signals
// reach the ingest server.
#include "GalleryFrame.h"
#include "NewslingFrame.h"
#include "OnlinePage.h"

#include "LoopbackServer.h"
#include "OnlineTestHooks.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <json/reader.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/cmdline.h>
#include <wx/config.h>
#include <wx/memconf.h>

using vlktest::LoopbackServer;

namespace {

LoopbackServer* g_server = nullptr;
OnlinePage* g_page = nullptr;

size_t AnnouncementWindows()
{
    size_t count = 0;
    for (wxWindow* window : wxTopLevelWindows) {
        count += dynamic_cast<VLK::NewslingFrame*>(window) != nullptr && !window->IsBeingDeleted();
    }
    return count;
}

} // namespace

// The gallery's own list of pages, replaced here by a blank page and ours.
void AddGalleryPages(GalleryFrame& frame)
{
    frame.AddPage("Blank", new wxPanel(frame.GetPageParent()));
    wxCmdLineParser parser;
    DescribeOnlineCommandLine(parser);
    parser.SetCmdLine(
        wxString::Format("--announcements %s --telemetry %s", g_server->BaseURL(), g_server->BaseURL()));
    EXPECT_EQ(parser.Parse(false), 0);
    EXPECT_TRUE(ReadOnlineCommandLine(parser));
    AddOnlinePage(frame);
    g_page = dynamic_cast<OnlinePage*>(frame.GetPageParent()->GetChildren().GetLast()->GetData());
}

namespace {

class GalleryOnlinePageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.Get("/updates/newsling.php", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"URL":")" + server.BaseURL() + R"(/page"})", "application/json");
        });
        server.Post("/v2/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("{}", "application/json");
        });
        server.Start();
        g_server = &server;
        delete wxConfigBase::Set(new wxMemoryConfig);
        // The window is what counts here, not the page in it.
        VLK::TestHooks::SetNewslingWebViewBackend("none");
    }
    void TearDown() override
    {
        for (wxWindow* window : wxTopLevelWindows) {
            window->Destroy();
        }
        vlktest::PumpEvents(50);
        VLK::Analytics::telemetryDeck.Shutdown();
        VLK::TestHooks::ResetNewslingWebViewBackend();
        delete wxConfigBase::Set(nullptr);
        g_server = nullptr;
    }

    size_t Count(const std::string& path) const
    {
        size_t count = 0;
        for (const auto& request : server.Requests()) {
            count += request.path == path;
        }
        return count;
    }
    std::vector<std::string> SignalPages() const
    {
        std::vector<std::string> pages;
        for (const auto& request : server.Requests()) {
            if (request.path != "/v2/") {
                continue;
            }
            Json::Value body;
            std::string errors;
            const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
            reader->parse(request.body.data(), request.body.data() + request.body.size(), &body, &errors);
            pages.push_back(body[0]["type"].asString() + ":" + body[0]["payload"]["page"].asString());
        }
        return pages;
    }
    static void Click(wxWindow* control, wxEventType type)
    {
        wxCommandEvent event(type, control->GetId());
        event.SetEventObject(control);
        if (auto* box = dynamic_cast<wxCheckBox*>(control)) {
            event.SetInt(box->GetValue());
        }
        control->ProcessWindowEvent(event);
    }
    void SetSwitch(bool on)
    {
        g_page->GetUsageSwitch()->SetValue(on);
        Click(g_page->GetUsageSwitch(), wxEVT_CHECKBOX);
    }

    LoopbackServer server;
};

TEST_F(GalleryOnlinePageTest, AsksAtStartAndOnRequestAndSignalsOpenedPagesOnlyWhileSwitchedOn)
{
    auto* gallery = new GalleryFrame(GalleryOptions());
    gallery->Show();
    ASSERT_NE(g_page, nullptr);
    EXPECT_FALSE(g_page->GetUsageSwitch()->GetValue()) << "off until the user turns it on";

    // Asked once at start-up; the answer opens the announcement window.
    ASSERT_TRUE(vlktest::PumpUntil([] { return AnnouncementWindows() == 1; }, 20000));
    EXPECT_EQ(Count("/updates/newsling.php"), 1u);

    // Again from the page.
    Click(g_page->GetAskButton(), wxEVT_BUTTON);
    ASSERT_TRUE(vlktest::PumpUntil([] { return AnnouncementWindows() == 2; }, 20000));
    EXPECT_EQ(Count("/updates/newsling.php"), 2u);

    // The blank page is the one shown at start.
    SetSwitch(true);
    EXPECT_TRUE(wxConfigBase::Get()->ReadBool(VLK::Analytics::AnalyticsPrefKeyAllowDataCollection, false));
    gallery->SelectPage(1);
    ASSERT_TRUE(vlktest::PumpUntil([this] { return Count("/v2/") == 1; }, 20000));

    SetSwitch(false);
    gallery->SelectPage(0);
    SetSwitch(true);
    gallery->SelectPage(1);
    ASSERT_TRUE(vlktest::PumpUntil([this] { return Count("/v2/") == 2; }, 20000));
    gallery->SelectPage(0);
    ASSERT_TRUE(vlktest::PumpUntil([this] { return Count("/v2/") >= 3; }, 20000));
    // The launch signal went while the switch was off, and so did the page
    // opened in between: neither reached the server.
    EXPECT_EQ(SignalPages(), (std::vector<std::string>{"pageOpened:Announcements", "pageOpened:Announcements",
                                                       "pageOpened:Blank"}));
}

TEST_F(GalleryOnlinePageTest, TheSwitchShowsWhatTheClientDoesWithTheStoredEntry)
{
    const struct
    {
        const char* stored; // null: no entry, as on the first start
        bool on;
        const char* storedAfter;
    } cases[] = {
        {nullptr, false, "0"},     {"1", true, "1"}, {"yes", true, "yes"},
        {"false", false, "false"}, {"", false, ""},  {"2", false, "2"},
    };
    const wxString key = VLK::Analytics::AnalyticsPrefKeyAllowDataCollection;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        delete wxConfigBase::Set(new wxMemoryConfig);
        if (c.stored) {
            wxConfigBase::Get()->Write(key, wxString(c.stored));
        }
        const size_t sentBefore = SignalPages().size();
        auto* gallery = new GalleryFrame(GalleryOptions());
        gallery->Show();
        ASSERT_NE(g_page, nullptr);
        EXPECT_EQ(g_page->GetUsageSwitch()->GetValue(), c.on);
        EXPECT_EQ(wxConfigBase::Get()->Read(key, "(none)"), c.storedAfter);
        // The announcement's answer comes after everything the page set up at start.
        ASSERT_TRUE(vlktest::PumpUntil([] { return AnnouncementWindows() == 1; }, 20000));

        // Two pages opened with the switch on: once the second one's signal has
        // arrived, the launch signal, sent before either, would have too.
        if (!c.on) {
            SetSwitch(true);
        }
        gallery->SelectPage(1);
        ASSERT_TRUE(
            vlktest::PumpUntil([&] { return SignalPages().size() >= sentBefore + (c.on ? 2 : 1); }, 20000));
        gallery->SelectPage(0);
        ASSERT_TRUE(
            vlktest::PumpUntil([&] { return SignalPages().size() >= sentBefore + (c.on ? 3 : 2); }, 20000));
        std::vector<std::string> sent = SignalPages();
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(sentBefore));
        std::sort(sent.begin(), sent.end());
        std::vector<std::string> expected{"pageOpened:Announcements", "pageOpened:Blank"};
        if (c.on) {
            expected.insert(expected.begin(), "launch:");
        }
        EXPECT_EQ(sent, expected);

        gallery->Destroy();
        vlktest::PumpEvents(20);
        VLK::Analytics::telemetryDeck.Shutdown();
        g_page = nullptr;
    }
}

TEST(GalleryOnlineCommandLine, TakesOnlyWebAddressesWithAHost)
{
    const struct
    {
        const char* value;
        bool taken;
    } cases[] = {
        {"http://127.0.0.1:8080", true},
        {"https://news.example/base?x=1#f", true},
        {"http://", false},
        {"http:///ok", false},
        {"file:///tmp", false},
        {"127.0.0.1", false},
    };
    for (const auto& c : cases) {
        for (const char* option : {"announcements", "telemetry"}) {
            wxCmdLineParser parser;
            DescribeOnlineCommandLine(parser);
            parser.SetCmdLine(wxString::Format("--%s %s", option, c.value));
            ASSERT_EQ(parser.Parse(false), 0);
            vlktest::LogCapture log;
            EXPECT_EQ(ReadOnlineCommandLine(parser), c.taken) << option << " " << c.value;
        }
    }
}

} // namespace
