/*
 * Exercises NewslingFrame against a loopback server that supplies both the JSON announcement and
 * the pages it points to. Answered stores the JSON, runs a real request through Newsling and
 * returns the result for a new frame; the test then pumps events until the frame shows, closes or
 * logs. Tests of page loading, titles and web processes are skipped where no web view back end
 * exists, while most others set the back end to "none" and need no page. The service address and
 * back end outlive a single test, so TearDown puts them back.
 */
#include "NewslingFrame.h"

#include "LoopbackServer.h"
#include "OnlineTestHooks.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/weakref.h>
#include <wx/webview.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace VLK;
using vlktest::LoopbackServer;

namespace {

// Looks at direct children only, in the window's child order, and also accepts classes derived
// from T. Callers index the result, so the order in which the frame creates its controls matters
// to them.
template <typename T> std::vector<T*> ChildrenOf(wxWindow* window)
{
    std::vector<T*> found;
    for (wxWindow* child : window->GetChildren()) {
        if (auto* typed = dynamic_cast<T*>(child)) {
            found.push_back(typed);
        }
    }
    return found;
}

std::vector<wxString> VisibleButtonLabels(wxWindow* window)
{
    std::vector<wxString> labels;
    for (wxButton* button : ChildrenOf<wxButton>(window)) {
        // IsShown reports the button's own flag, not its parents', so labels are found even while
        // the frame itself is hidden.
        if (button->IsShown()) {
            labels.push_back(button->GetLabel());
        }
    }
    return labels;
}

// How far the button's centre is from the centre of the window's width.
int OffCentre(wxWindow* window, wxWindow* button)
{
    const wxRect rect = button->GetRect();
    // Both halves are rounded down, which is why callers allow a difference of 1. A button 85 wide
    // at x 317 in a 720 wide window gives 317 + 42 - 360, so 1, although it is only half a pixel
    // off.
    return std::abs(rect.x + rect.width / 2 - window->GetClientSize().x / 2);
}

// The processes this test program started that are still running (not ended
// and waiting to be reaped), with their names.
std::map<pid_t, std::string> ChildProcesses()
{
    std::map<pid_t, std::string> children;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        // Entries that are not processes, such as "self", turn into 0 here and are passed over
        // below.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        std::ifstream file("/proc/" + std::string(entry->d_name) + "/stat");
        std::string stat;
        if (pid <= 0 || !std::getline(file, stat)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const size_t close = stat.rfind(')');
        char state = 0;
        int parent = 0;
        if (close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) {
            continue;
        }
        // A child that has ended stays in /proc as state Z until it is reaped; leaving it out
        // makes an ended process count as gone at once.
        if (parent == getpid() && state != 'Z') {
            // The name runs from the first opening to the last closing parenthesis: "42 (a) b) S
            // 7" has them at 3 and 8, so four characters from 4 give "a) b".
            children[pid] = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        }
    }
    if (proc) {
        closedir(proc);
    }
    return children;
}

bool Gone(const wxWeakRef<NewslingFrame>& frame)
{
    // The weak reference empties once the frame is deleted. A frame that is only queued for
    // deletion still exists, so that state is asked for as well.
    return !frame || frame->IsBeingDeleted();
}

// A loopback port where nothing listens: bound, never listening, so connections
// are refused at once.
class RefusingPort
{
public:
    RefusingPort() : m_fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        // The port stays 0, which lets the system choose a free one; getsockname then reads back
        // which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    // The socket stays open for the object's lifetime, so the port remains taken and nobody else
    // starts listening on it during the test.
    ~RefusingPort() { close(m_fd); }
    int Port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

// Serves the announcement answer and the pages it names.
class NewslingFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.Get("/updates/newsling.php", [this](const httplib::Request&, httplib::Response& response) {
            // This runs on a server thread while the test's own thread sets the answer, so both
            // sides take the lock. The answer is read for each request, not when the route is
            // registered.
            std::lock_guard<std::mutex> lock(answerLock);
            response.set_content(answer, "application/json");
        });
        // Loads, tells the server that its script runs, then keeps its process busy.
        server.Get("/busy", [](const httplib::Request&, httplib::Response& response) {
            // The request to /running goes out before the endless loop, because a script that
            // never yields could not send it. Once the server has recorded it, the page has loaded
            // and the loop is about to start.
            response.set_content("<html><head><title>Busy</title></head><body>Busy<script>"
                                 "addEventListener('load', function() {"
                                 " fetch('/running').finally(function() { for (;;) {} }); });"
                                 "</script></body></html>",
                                 "text/html");
        });
        server.Get("/running", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("yes", "text/plain");
        });
        server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("<html><head><title>Not here</title></head><body>404</body></html>",
                                 "text/html");
        });
        server.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
            response.status = 500;
            response.set_content("<html><body>Server error</body></html>", "text/html");
        });
        for (const char* target : {"file:///etc/hostname", "mailto:news@127.0.0.1"}) {
            // The first four letters of the target name the route, so the file target is reached
            // through /to-file and the mailto target through /to-mail.
            server.Get(std::string("/to-") + std::string(target, 4),
                       [target](const httplib::Request&, httplib::Response& response) {
                           response.status = 302;
                           response.set_header("Location", target);
                       });
        }
        server.Get("/long-title", [](const httplib::Request&, httplib::Response& response) {
            // The script replaces the short title after loading with 4 letters, one control
            // character and 5000 more letters, 5005 in all.
            response.set_content("<html><head><title>Short</title></head><body><script>"
                                 "addEventListener('load', function() {"
                                 " document.title = 'Bell\\u0007' + 'y'.repeat(5000); });"
                                 "</script></body></html>",
                                 "text/html");
        });
        server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
            // The title changes 50 ms after the load event, so a frame that read it only once on
            // loading would keep the first one.
            response.set_content("<html><head><title>First title</title></head><body><p>News</p>"
                                 "<script>window.onload = function() {"
                                 " setTimeout(function() { document.title = 'Second title'; }, 50); };"
                                 "</script></body></html>",
                                 "text/html");
        });
        server.Start();
        // Must follow Start, since the port in the address is not known before the server is
        // bound.
        Newsling::SetServiceBaseURL(server.BaseURL());
    }
    void TearDown() override
    {
        for (wxWindow* window : wxTopLevelWindows) {
            // Destroy only queues a top-level window for deletion, so the list can be walked
            // meanwhile; pumping events afterwards lets the deletions happen. This also clears
            // windows left by a test that stopped at a failed assertion.
            window->Destroy();
        }
        vlktest::PumpEvents(50);
        Newsling::SetServiceBaseURL(Newsling::DefaultServiceBaseURL);
        TestHooks::ResetNewslingWebViewBackend();
    }

    // A Newsling that has received `json`.
    Newsling* Answered(const std::string& json)
    {
        {
            // The lock is held only for this block. If it were kept while events are pumped below,
            // the server's handler could not read the answer and the request would never finish.
            std::lock_guard<std::mutex> lock(answerLock);
            answer = json;
        }
        auto* newsling = new Newsling("1.0", "1");
        // A local receiver is enough because the function pumps events until the finished event
        // has reached it.
        wxEvtHandler receiver;
        bool finished = false;
        receiver.Bind(kxID_NEWSLING_FINISHED, [&finished](wxThreadEvent&) { finished = true; });
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function has to return one.
        EXPECT_EQ(newsling->StartRequest(&receiver, false), 0);
        EXPECT_TRUE(vlktest::PumpUntil([&] { return finished; }, 20000));
        return newsling;
    }

    size_t Count(const std::string& path) const
    {
        size_t count = 0;
        for (const auto& request : server.Requests()) {
            // The path excludes any query string, and the comparison is exact; a match adds 1,
            // anything else 0.
            count += request.path == path;
        }
        return count;
    }

    LoopbackServer server;
    std::mutex answerLock;
    std::string answer;
};

// The page stays out of sight until it has loaded, then the frame takes over its title, including
// later changes.
TEST_F(NewslingFrameTest, ShowsTheLoopbackPageWhenLoadedAndFollowsItsTitle)
{
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
        GTEST_SKIP() << "no web view back end";
    }
    const std::string page = server.BaseURL() + "/page";
    auto* frame = new NewslingFrame(
        nullptr,
        Answered(R"({"URL":")" + page + R"(","buttonCaption":"Get it","buttonURL":"https://127.0.0.1/get"})"),
        true);
    // Fatal, because the checks below go through this pointer.
    ASSERT_NE(frame->GetWebView(), nullptr);
    // The test has pumped no events since making the frame, so the load cannot have been reported
    // to it yet.
    EXPECT_FALSE(frame->IsShown()) << "shown before the page loaded";
    EXPECT_EQ(frame->GetWebView()->GetSize(), wxSize(720, 412));

    ASSERT_TRUE(vlktest::PumpUntil([&] { return frame->IsShown(); }, 30000)) << "the page never loaded";
    EXPECT_TRUE(vlktest::PumpUntil([&] { return frame->GetTitle() == "Second title"; }, 10000))
        << "title: " << frame->GetTitle();
    EXPECT_EQ(wxString(frame->GetWebView()->GetCurrentURL()), wxString(page));
    // The comparison covers the order too: Continue comes before the announcement's own button.
    EXPECT_EQ(VisibleButtonLabels(frame), (std::vector<wxString>{"Continue", "Get it"}));
}

// Each case must end with the frame closing by itself, never having been shown, and with exactly
// one line in the log naming the address and the reason.
TEST_F(NewslingFrameTest, APageThatDoesNotArriveClosesTheHiddenWindowWithOneLogLine)
{
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
        GTEST_SKIP() << "no web view back end";
    }
    // Declared outside the loop so that the port stays reserved, and refusing, for as long as its
    // case runs.
    RefusingPort nobody;
    const struct
    {
        const char* what;
        std::string url;
        std::string reason; // the end of the log line
    } cases[] = {
        {"nobody listening", "http://127.0.0.1:" + std::to_string(nobody.Port()) + "/news", ")"},
        {"not found", server.BaseURL() + "/missing", "(HTTP status 404)"},
        {"server error", server.BaseURL() + "/broken", "(HTTP status 500)"},
        {"redirect to a local file", server.BaseURL() + "/to-file", ")"},
        {"redirect to another scheme", server.BaseURL() + "/to-mail",
         "(it led to \"mailto:news@127.0.0.1\", which is not opened)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture for each case, so lines from the previous one are not counted.
        vlktest::LogCapture log;
        auto* window = new NewslingFrame(nullptr, Answered(R"({"URL":")" + c.url + R"("})"), true);
        bool shown = false;
        // The handler notes even a brief appearance, which checking IsShown between pumps could
        // miss. Skip passes the event on to the frame's other handlers.
        window->Bind(wxEVT_SHOW, [&shown](wxShowEvent& event) {
            shown = shown || event.IsShown();
            event.Skip();
        });
        // The frame deletes itself here, so a plain pointer would dangle; the weak reference turns
        // null instead.
        const wxWeakRef<NewslingFrame> frame(window);
        EXPECT_TRUE(vlktest::PumpUntil([&] { return Gone(frame); }, 30000)) << "the hidden window stayed";
        EXPECT_FALSE(shown) << "what came was shown as the announcement";
        // Gives a second, late log line the chance to arrive before the lines are counted.
        vlktest::PumpEvents(20);
        std::vector<wxString> lines;
        for (const wxString& message : log.Messages()) {
            // The capture also covers the announcement request, so only the frame's own messages
            // are picked out.
            if (message.StartsWith("NewslingFrame:")) {
                lines.push_back(message);
            }
        }
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? wxString() : lines[0] + " ...");
        EXPECT_TRUE(lines[0].StartsWith("NewslingFrame: the page \"" + c.url + "\" did not load ("))
            << lines[0];
        // For the cases whose reason is just ")", the wording is left open and only the closing
        // parenthesis is checked. The others pin down the status or the refused target.
        EXPECT_TRUE(lines[0].EndsWith(c.reason)) << lines[0];
    }
}

TEST_F(NewslingFrameTest, TheTitleIsShortenedAndWithoutControlCharacters)
{
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
        GTEST_SKIP() << "no web view back end";
    }
    auto* frame =
        new NewslingFrame(nullptr, Answered(R"({"URL":")" + server.BaseURL() + R"(/long-title"})"), true);
    // Waits for the script's title, since the frame may first take on "Short" from the page's
    // markup.
    ASSERT_TRUE(vlktest::PumpUntil([&] { return frame->GetTitle().StartsWith("Bell"); }, 30000))
        << frame->GetTitle();
    const wxString title = frame->GetTitle();
    EXPECT_EQ(title.length(), NewslingFrame::TitleLimit);
    // The control character is dropped and the rest cut to fit: 4 letters of "Bell", TitleLimit -
    // 5 times y and one ellipsis character add up to exactly TitleLimit.
    EXPECT_EQ(title,
              "Bell" + wxString('y', NewslingFrame::TitleLimit - 5) + wxString::FromUTF8("\xE2\x80\xA6"));
}

TEST_F(NewslingFrameTest, AHugeCaptionIsShortenedAndTheWindowKeepsItsSize)
{
    TestHooks::SetNewslingWebViewBackend("none");
    // The doubled backslash leaves the escape for the JSON parser, so the caption really holds a
    // null character after "Get" once it is parsed.
    const std::string caption = "Get\\u0000 it" + std::string(20000, 'x');
    auto* frame = new NewslingFrame(nullptr,
                                    Answered(R"({"URL":"http://127.0.0.1/n","buttonCaption":")" + caption +
                                             R"(","buttonURL":"http://127.0.0.1/g"})"),
                                    true);
    const std::vector<wxString> labels = VisibleButtonLabels(frame);
    // Fatal, as the next check reads the second label.
    ASSERT_EQ(labels.size(), 2u);
    // Without the null character "Get it" has 6 characters; CaptionLimit - 7 times x and one
    // ellipsis character bring the caption to exactly CaptionLimit.
    EXPECT_EQ(labels[1],
              "Get it" + wxString('x', NewslingFrame::CaptionLimit - 7) + wxString::FromUTF8("\xE2\x80\xA6"));
    // A button sized for all 20000 letters would have stretched the window far beyond this.
    EXPECT_LT(frame->GetSize().x, 1000);
}

TEST_F(NewslingFrameTest, CentresOnTheScreenAlsoWithAParent)
{
    TestHooks::SetNewslingWebViewBackend("none");
    // Small and asked to sit in the screen's corner, so a frame centred on its parent would end up
    // far from the middle of the screen.
    auto* parent = new wxFrame(nullptr, wxID_ANY, "Parent", wxPoint(0, 0), wxSize(200, 150));
    parent->Show();
    auto* frame = new NewslingFrame(parent, Answered(R"({"URL":"http://127.0.0.1/n"})"), true);
    const wxRect screen = wxDisplay(frame).GetClientArea();
    const wxRect window = frame->GetRect();
    // One pixel of tolerance covers the halves rounded down on both sides.
    EXPECT_LE(std::abs(window.x + window.width / 2 - (screen.x + screen.width / 2)), 1) << window.x;
    EXPECT_LE(std::abs(window.y + window.height / 2 - (screen.y + screen.height / 2)), 1) << window.y;
}

// The second button needs a caption and an http or https address together; with either missing,
// Continue stands alone. Only the refused scheme is expected to leave a log line.
TEST_F(NewslingFrameTest, ButtonRowByResponse)
{
    // The row does not depend on the page: no web view keeps this quick.
    TestHooks::SetNewslingWebViewBackend("none");
    const struct
    {
        const char* what;
        std::string json;
        std::vector<wxString> buttons;
        const char* logged;
    } cases[] = {
        {"caption and address",
         R"({"URL":"http://127.0.0.1/n","buttonCaption":"Get it","buttonURL":"http://127.0.0.1/g"})",
         {"Continue", "Get it"},
         nullptr},
        {"caption only", R"({"URL":"http://127.0.0.1/n","buttonCaption":"Get it"})", {"Continue"}, nullptr},
        {"address only",
         R"({"URL":"http://127.0.0.1/n","buttonURL":"http://127.0.0.1/g"})",
         {"Continue"},
         nullptr},
        {"another scheme",
         R"({"URL":"http://127.0.0.1/n","buttonCaption":"Run","buttonURL":"file:///bin/sh"})",
         {"Continue"},
         "NewslingFrame: no button for \"file:///bin/sh\": only http and https pages are opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vlktest::LogCapture log;
        auto* frame = new NewslingFrame(nullptr, Answered(c.json), false);
        // Built with false as last argument, unlike in most other tests, so the test shows the
        // window itself.
        frame->Show();
        vlktest::PumpEvents(20);
        EXPECT_EQ(VisibleButtonLabels(frame), c.buttons);
        // A null entry means that the case makes no claim about the log, not that the log must be
        // empty.
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged));
        }
        if (c.buttons.size() == 1) {
            // Index 0 relies on Continue being the first button among the frame's children.
            EXPECT_LE(OffCentre(frame, ChildrenOf<wxButton>(frame).at(0)), 1) << "Continue alone is centred";
        }
        // Each case removes its own window, so the next starts without it.
        frame->Destroy();
        vlktest::PumpEvents(20);
    }
}

TEST_F(NewslingFrameTest, WithoutAWebViewTheTextNamesTheWebsiteAndTheWindowShowsAtOnce)
{
    TestHooks::SetNewslingWebViewBackend("none");
    auto* frame = new NewslingFrame(nullptr, Answered(R"({"URL":"http://127.0.0.1/news"})"), true);
    // Checked without pumping events first: with no page to wait for, the window has to be visible
    // as soon as it is constructed.
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetWebView(), nullptr);
    const auto texts = ChildrenOf<wxStaticText>(frame);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0]->GetLabel().Contains(NewslingFrame::DefaultWebsite)) << texts[0]->GetLabel();
}

// The address is refused before a web view is made, so this needs no back end; a single text takes
// the page's place and the log names the address.
TEST_F(NewslingFrameTest, APageAddressWithAnotherSchemeIsNotOpened)
{
    vlktest::LogCapture log;
    auto* frame = new NewslingFrame(nullptr, Answered(R"({"URL":"file:///etc/hostname"})"), false);
    EXPECT_EQ(frame->GetWebView(), nullptr);
    EXPECT_EQ(ChildrenOf<wxStaticText>(frame).size(), 1u);
    EXPECT_TRUE(log.Contains(
        "NewslingFrame: not opening \"file:///etc/hostname\": only http and https pages are shown"));
}

// An empty panel as wide as the check box is shown and hidden together with it. The equal widths
// cancel out, which keeps the buttons in the middle however long the label is.
TEST_F(NewslingFrameTest, TheAccessoryCheckBoxIsBalancedSoTheButtonsStayCentred)
{
    TestHooks::SetNewslingWebViewBackend("none");
    auto* frame = new NewslingFrame(nullptr, Answered(R"({"URL":"http://127.0.0.1/n"})"), true);
    vlktest::PumpEvents(20);
    // Taken after pumping, once the layout has settled, because the size is later compared for
    // equality.
    const wxSize plainSize = frame->GetSize();
    wxCheckBox* check = frame->GetAccessoryCheckBox();
    const auto panels = ChildrenOf<wxPanel>(frame);
    // The balancing panel is found by being the only wxPanel child; another one in the frame would
    // break this lookup.
    ASSERT_EQ(panels.size(), 1u);
    wxPanel* balance = panels[0];
    wxButton* continueButton = ChildrenOf<wxButton>(frame).at(0);
    EXPECT_FALSE(check->IsShown());
    EXPECT_FALSE(balance->IsShown());

    frame->SetAccessoryTitle("Do not show this again, however long this label grows", true);
    vlktest::PumpEvents(20);
    EXPECT_TRUE(check->IsShown());
    EXPECT_TRUE(balance->IsShown());
    EXPECT_EQ(check->GetLabel(), "Do not show this again, however long this label grows");
    // Equality is what matters here: a difference of 10 pixels between the two would move the
    // buttons 5 pixels off the centre.
    EXPECT_EQ(balance->GetSize().x, check->GetSize().x);
    EXPECT_GT(frame->GetSize().x, plainSize.x);
    EXPECT_LE(OffCentre(frame, continueButton), 1);

    frame->SetAccessoryTitle("Do not show this again", false);
    vlktest::PumpEvents(20);
    EXPECT_FALSE(check->IsShown());
    EXPECT_FALSE(balance->IsShown());
    // Hiding the check box must also undo the growth, not just leave empty space where the label
    // was.
    EXPECT_EQ(frame->GetSize(), plainSize);
    EXPECT_LE(OffCentre(frame, continueButton), 1);
}

TEST_F(NewslingFrameTest, ContinueClosesTheWindow)
{
    TestHooks::SetNewslingWebViewBackend("none");
    const wxWeakRef<NewslingFrame> frame(
        new NewslingFrame(nullptr, Answered(R"({"URL":"http://127.0.0.1/n"})"), true));
    // Fetched while the frame certainly exists; after the click only the weak reference may be
    // used.
    wxButton* continueButton = ChildrenOf<wxButton>(frame.get()).at(0);
    wxCommandEvent click(wxEVT_BUTTON, continueButton->GetId());
    click.SetEventObject(continueButton);
    // Delivers the click straight to the button's handlers, so the test needs neither the mouse
    // nor the keyboard focus.
    continueButton->ProcessWindowEvent(click);
    EXPECT_TRUE(vlktest::PumpUntil([&] { return Gone(frame); }, 5000));
}

TEST_F(NewslingFrameTest, ClosingTheWindowEndsThePagesProcessEvenWhenAScriptKeepsItBusy)
{
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
        GTEST_SKIP() << "no web view back end";
    }
    auto webProcesses = [] {
        std::set<pid_t> pids;
        for (const auto& [pid, name] : ChildProcesses()) {
            // Linux keeps only the first 15 characters of a process name, so the full name would
            // not match and a leading part is compared.
            if (name.rfind("WebKitWebProc", 0) == 0) {
                pids.insert(pid);
            }
        }
        return pids;
    };
    // Web processes from earlier tests may still be running. Taking stock before the frame is made
    // lets the page's own process be told apart: with 10 before and 10 and 12 afterwards, it is
    // 12.
    const std::set<pid_t> before = webProcesses();
    const wxWeakRef<NewslingFrame> frame(
        new NewslingFrame(nullptr, Answered(R"({"URL":")" + server.BaseURL() + R"(/busy"})"), true));
    // From here on the script is in its loop or about to enter it, so the process cannot be relied
    // on to end by its own doing.
    ASSERT_TRUE(vlktest::PumpUntil([&] { return Count("/running") == 1; }, 30000)) << "the script never ran";
    std::set<pid_t> page;
    for (const pid_t pid : webProcesses()) {
        if (!before.count(pid)) {
            page.insert(pid);
        }
    }
    // Without this, an empty set would let the final check pass with nothing to look at.
    ASSERT_FALSE(page.empty()) << "no web process of our own runs the page";

    frame->Close();
    // The window's end comes first; the time allowed for the process counts from here.
    ASSERT_TRUE(vlktest::PumpUntil([&] { return Gone(frame); }, 5000));
    // Ended with the window (within milliseconds), not by WebKit, which gives
    // up on an unresponsive page's process by itself some seconds later.
    EXPECT_TRUE(vlktest::PumpUntil(
        [&] {
            const std::set<pid_t> now = webProcesses();
            // Only the processes noted for this page count; others that start or remain meanwhile
            // do not affect the result.
            return std::none_of(page.begin(), page.end(), [&now](pid_t pid) { return now.count(pid) > 0; });
        },
        2000))
        << "the page's process outlived its window";
}

} // namespace
