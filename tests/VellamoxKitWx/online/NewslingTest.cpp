/*
 * Runs Newsling against a loopback server and checks the request it sends, the reply code it
 * reports and what its accessors read afterwards. A test sets the answer with Serve, StartRequest
 * hands the transfer to a worker thread, and the finished event reaches a Receiver while the test
 * pumps the event loop. The server's handler reads the same answer the test writes, hence the
 * mutex. Where a test must act in mid-transfer, it closes the server's gate first, so that the
 * handler stops before answering. The service address, time-out and trusted CA file outlive a
 * Newsling, so TearDown resets them for the next test.
 */
#include "Newsling.h"

#include "LoopbackServer.h"
#include "OnlineTestHooks.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <sys/utsname.h>

#include <cstdio>

using namespace VLK;
using vlktest::LoopbackServer;

namespace {

// Receives the finished events.
class Receiver : public wxEvtHandler
{
public:
    Receiver()
    {
        // Both vectors grow by one per event, so equal indexes belong to the same event.
        Bind(kxID_NEWSLING_FINISHED, [this](wxThreadEvent& event) {
            replies.push_back(event.GetInt());
            objects.push_back(event.GetEventObject());
        });
    }
    std::vector<int> replies;
    std::vector<wxObject*> objects;
};

// Serve fills this by position, so the order of the members matters: status, body, held.
struct ServedAnswer
{
    int status = 200;
    std::string body;
    // Stops the handler at the gate before it answers. The tests that set it call CloseGate first.
    bool held = false;
};

class NewslingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Also under a path prefix, for base addresses with a path.
        server.Get(R"((/svc)?/updates/newsling\.php)",
                   [this](const httplib::Request&, httplib::Response& response) {
                       ServedAnswer current;
                       {
                           // The answer is copied and the lock dropped before the gate. If the
                           // handler waited there with the lock held, a call to Serve would block
                           // until the gate opens.
                           std::lock_guard<std::mutex> lock(answerLock);
                           current = answer;
                       }
                       if (current.held) {
                           server.WaitAtGate();
                       }
                       response.status = current.status;
                       response.set_content(current.body, "application/json");
                   });
        server.Start();
        Newsling::SetServiceBaseURL(server.BaseURL());
        previousName = wxTheApp->GetAppDisplayName();
        // A space, an ampersand, a slash, a question mark and a letter of two UTF-8 bytes:
        // characters that a query must carry percent-encoded.
        wxTheApp->SetAppDisplayName(wxString::FromUTF8("Kit Test & Co/é?"));
    }
    void TearDown() override
    {
        // The time-out test leaves the gate closed, and so does a test that stops at a failed
        // ASSERT. Opening it lets a waiting handler run to its end.
        server.ReleaseGate();
        wxTheApp->SetAppDisplayName(previousName);
        Newsling::SetServiceBaseURL(Newsling::DefaultServiceBaseURL);
        TestHooks::ResetNewslingTimeout();
        TestHooks::SetTrustedCAFile(std::string());
    }

    void Serve(int status, const std::string& body, bool held = false)
    {
        // The answer holds for every later request until the next call, so one test can serve
        // several in turn.
        std::lock_guard<std::mutex> lock(answerLock);
        answer = {status, body, held};
    }

    // Runs one request to its finished event.
    int Request(NewslingPtr& newsling)
    {
        // The receiver lives for this call only. The Newsling belongs to the caller, who may pass
        // it in again to see what a second answer changes.
        Receiver receiver;
        EXPECT_EQ(newsling->StartRequest(&receiver, true), 0);
        EXPECT_TRUE(vlktest::PumpUntil([&] { return !receiver.replies.empty(); }, 20000));
        // Keeps pumping after the first event, so that a second one would arrive and fail the
        // count below.
        vlktest::PumpEvents(20);
        EXPECT_EQ(receiver.replies.size(), 1u);
        if (!receiver.objects.empty()) {
            EXPECT_EQ(receiver.objects[0], newsling.get());
        }
        // 99 stands for no event within 20 seconds. The expectations above have failed by then;
        // the value just avoids reading an empty vector.
        return receiver.replies.empty() ? 99 : receiver.replies[0];
    }

    LoopbackServer server;
    // Guards answer, which the test writes and the server's handler reads.
    std::mutex answerLock;
    ServedAnswer answer;
    wxString previousName;
};

// Compares the raw target first, which fixes the order and the encoding of the parameters, and
// then the decoded ones. The build "17&x=1" shows why both matter: sent unencoded, it would arrive
// as appbuild=17 and a parameter x of its own.
TEST_F(NewslingTest, QueryNamesTheApplicationAndThePlatformPercentEncoded)
{
    NewslingPtr newsling(new Newsling("2.0 beta", "17&x=1"));
    Serve(200, "{}");
    EXPECT_EQ(Request(newsling), NewslingResponseNothing);

    ASSERT_EQ(server.Requests().size(), 1u);
    const vlktest::ReceivedRequest request = server.Requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/updates/newsling.php");

    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    int major = 0, minor = 0, micro = 0;
    // Scanning stops at the first character that does not fit, so "6.1.0-13-generic" gives 6.1.0.
    // A number the release lacks stays 0: "6.8-rc1" gives 6.8.0.
    std::sscanf(name.release, "%d.%d.%d", &major, &minor, &micro);
    const std::string os = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);

    // Spaces become %20 rather than a plus sign, and é becomes its two bytes, %C3%A9.
    const std::string expectedTarget = "/updates/newsling.php?app=Kit%20Test%20%26%20Co%2F%C3%A9%3F"
                                       "&appver=2.0%20beta&appbuild=17%26x%3D1&platform=linux&os=" +
                                       os + "&mas=0";
    EXPECT_EQ(request.target, expectedTarget);
    EXPECT_EQ(newsling->ApplicationNewslingURL(), wxString::FromUTF8(server.BaseURL() + expectedTarget));
    // What the server reads back is each value as given.
    const httplib::Params expected = {{"app", "Kit Test & Co/é?"},
                                      {"appver", "2.0 beta"},
                                      {"appbuild", "17&x=1"},
                                      {"platform", "linux"},
                                      {"os", os},
                                      {"mas", "0"}};
    // The whole map is compared, so an extra parameter fails as well as a missing one.
    EXPECT_EQ(request.params, expected);
}

TEST_F(NewslingTest, TheEndpointJoinsTheBasePathAndKeepsItsQuery)
{
    // The base ends in a slash and has a query and a fragment. The join must not double the slash,
    // must put the path before the query, and must drop "#latest".
    ASSERT_TRUE(Newsling::SetServiceBaseURL(server.BaseURL() + "/svc/?channel=beta#latest"));
    NewslingPtr newsling(new Newsling("1.0", "1"));
    Serve(200, "{}");
    EXPECT_EQ(Request(newsling), NewslingResponseNothing);
    ASSERT_EQ(server.Requests().size(), 1u);
    const vlktest::ReceivedRequest request = server.Requests()[0];
    EXPECT_EQ(request.path, "/svc/updates/newsling.php");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The base's own query comes first and app follows it with an ampersand.
    EXPECT_EQ(request.target.rfind("/svc/updates/newsling.php?channel=beta&app=", 0), 0u) << request.target;
    // mas is the last parameter of the query, so its presence shows that the query arrived to its
    // end.
    EXPECT_EQ(request.params.count("mas"), 1u);
}

TEST_F(NewslingTest, ABaseAddressWithoutAHostIsRefusedAndTheServiceStays)
{
    // The first three have an http or https scheme but no host, the third just a port. "file" is
    // the wrong scheme, and the last has no scheme at all.
    for (const char* base : {"http://", "http:///ok", "https://:443/", "file:///srv", "127.0.0.1"}) {
        SCOPED_TRACE(base);
        vlktest::LogCapture log;
        EXPECT_FALSE(Newsling::SetServiceBaseURL(base));
        EXPECT_TRUE(log.Contains(wxString::Format(
            "Newsling: \"%s\" is not an http or https address with a host; keeping the service address",
            base)));
    }
    // The address SetUp gave must still be in force after the refusals, so this request has to
    // reach the loopback server.
    NewslingPtr newsling(new Newsling("1.0", "1"));
    Serve(200, "{}");
    EXPECT_EQ(Request(newsling), NewslingResponseNothing);
    EXPECT_EQ(server.Requests().size(), 1u) << "the loopback service was replaced";
}

TEST_F(NewslingTest, RepliesByAnswer)
{
    // One byte over the limit: 1048577 spaces where 1048576 are allowed.
    const std::string oversize(NewslingMaxReplySize + 1, ' ');
    // A page address makes an answer available, and a good answer without one means nothing new.
    // The 404 row carries a page address on purpose: the status must win over the body. A null log
    // entry means that the log is not checked, not that it must be empty.
    const struct
    {
        const char* what;
        int status;
        std::string body;
        int reply;
        const char* logged; // a log line that must appear, if any
    } cases[] = {
        {"announcement", 200, R"({"URL":"http://127.0.0.1/news","ID":"n1"})", NewslingResponseAvailable,
         nullptr},
        {"JSON without a page", 200, R"({"action":"none","URL":""})", NewslingResponseNothing, nullptr},
        {"JSON that is no object", 200, "[1, 2]", NewslingResponseNothing, nullptr},
        {"empty body", 200, "", NewslingResponseNothing, nullptr},
        {"not found", 404, R"({"URL":"http://127.0.0.1/news"})", NewslingResponseError,
         "Newsling: error: 0, http code: 404"},
        {"invalid JSON", 200, "{\"URL\": ", NewslingResponseError, "Newsling: JSON parse error: "},
        {"oversize body", 200, oversize, NewslingResponseError,
         "Newsling: answer larger than 1048576 bytes ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vlktest::LogCapture log;
        Serve(c.status, c.body);
        NewslingPtr newsling(new Newsling("1.0", "1"));
        EXPECT_EQ(Request(newsling), c.reply);
        if (c.logged) {
            const auto messages = log.Messages();
            // Matches the start of a line only, since the JSON error goes on with details that are
            // not fixed here.
            EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                    [&](const wxString& m) { return m.StartsWith(c.logged); }))
                << "no log line starting with " << c.logged;
        }
    }
}

TEST_F(NewslingTest, AccessorsReadStringMembersOnly)
{
    Serve(200, R"({"URL":"http://127.0.0.1/page","action":"update","ID":"42","buttonCaption":7,)"
               R"("buttonURL":"https://127.0.0.1/get","extra":"x"})");
    NewslingPtr newsling(new Newsling("1.0", "1"));
    ASSERT_EQ(Request(newsling), NewslingResponseAvailable);
    EXPECT_EQ(newsling->ResponseURL(), "http://127.0.0.1/page");
    EXPECT_EQ(newsling->ResponseAction(), "update");
    EXPECT_EQ(newsling->ResponseID(), "42");
    EXPECT_EQ(newsling->ButtonCaption(), "") << "a number is no caption";
    EXPECT_EQ(newsling->ButtonURL(), "https://127.0.0.1/get");
    // A missing key reads as empty, just like the numeric caption above, so a caller cannot tell
    // the two apart.
    EXPECT_EQ(newsling->ValueForKey("missing"), "");

    // Text never carries control characters (a NUL would cut a label).
    Serve(200, R"({"URL":"http://127.0.0.1/pa\u0000ge\n","buttonCaption":"Get\u0000 it\u0007\u0085\t",)"
               R"("ID":"\u001b[31m7\u007f","action":"\r\n"})");
    ASSERT_EQ(Request(newsling), NewslingResponseAvailable);
    EXPECT_EQ(newsling->ResponseURL(), "http://127.0.0.1/page");
    EXPECT_EQ(newsling->ButtonCaption(), "Get it");
    // Only the escape and delete characters go; the printable rest of the sequence, "[31m7",
    // stays.
    EXPECT_EQ(newsling->ResponseID(), "[31m7");
    EXPECT_EQ(newsling->ResponseAction(), "") << "nothing but control characters reads as empty";
    Serve(200, R"({"URL":"\n\u0000"})");
    EXPECT_EQ(Request(newsling), NewslingResponseNothing) << "a page address of control characters is none";

    // The answer before this had no usable page address, so a good one is needed again before the
    // failure can be shown to keep it.
    Serve(200, R"({"URL":"http://127.0.0.1/page"})");
    ASSERT_EQ(Request(newsling), NewslingResponseAvailable);
    // A failed request keeps the last answer.
    Serve(500, "");
    EXPECT_EQ(Request(newsling), NewslingResponseError);
    EXPECT_EQ(newsling->ResponseURL(), "http://127.0.0.1/page");
}

TEST_F(NewslingTest, ASlowAnswerRunsIntoTheTimeOut)
{
    vlktest::LogCapture log;
    // Far below the 20 seconds that Request waits, so the transfer gives up first and its error
    // arrives as an ordinary reply.
    TestHooks::SetNewslingTimeout(std::chrono::milliseconds(300));
    server.CloseGate();
    Serve(200, "{}", true);
    NewslingPtr newsling(new Newsling("1.0", "1"));
    EXPECT_EQ(Request(newsling), NewslingResponseError);
    // The HTTP code is 0 because the held handler has sent no status.
    EXPECT_TRUE(
        log.Contains(wxString::Format("Newsling: error: %d, http code: 0", CURLE_OPERATION_TIMEDOUT)));
}

TEST_F(NewslingTest, DestroyDuringATransferReturnsAtOnceAndNothingArrives)
{
    server.CloseGate();
    Serve(200, R"({"URL":"http://127.0.0.1/news"})", true);
    Receiver receiver;
    // A plain pointer, because the test itself ends the object with Destroy.
    auto* newsling = new Newsling("1.0", "1");
    ASSERT_EQ(newsling->StartRequest(&receiver, false), 0);
    // Once the handler waits at the gate, the request has reached the server and the transfer is
    // certainly under way.
    ASSERT_TRUE(vlktest::PumpUntil([this] { return server.WaitingAtGate() == 1; }, 20000));

    newsling->Destroy();
    // Still unanswered: Destroy did not wait for the server.
    EXPECT_EQ(server.WaitingAtGate(), 1);
    server.ReleaseGate();
    // Gives a late reply 200 milliseconds to show up; the receiver is still alive to record it.
    vlktest::PumpEvents(200);
    EXPECT_TRUE(receiver.replies.empty());
}

TEST_F(NewslingTest, AReplyWhoseHandlerHasGoneIsDropped)
{
    // The client outlives the window that asked.
    server.CloseGate();
    Serve(200, R"({"URL":"http://127.0.0.1/news"})", true);
    // Kept outside the handler, so that it can still be read once the handler is deleted.
    std::vector<int> replies;
    auto* handler = new wxEvtHandler;
    handler->Bind(kxID_NEWSLING_FINISHED,
                  [&replies](wxThreadEvent& event) { replies.push_back(event.GetInt()); });
    NewslingPtr newsling(new Newsling("1.0", "1"));
    ASSERT_EQ(newsling->StartRequest(handler, false), 0);
    ASSERT_TRUE(vlktest::PumpUntil([this] { return server.WaitingAtGate() == 1; }, 20000));
    // The gate is still closed here, so the reply can only come after the handler has gone.
    delete handler;

    server.ReleaseGate();
    // The worker has queued its reply before it ends; what is queued after it
    // comes after it.
    ASSERT_TRUE(vlktest::PumpUntil([&] { return !newsling->GetThread()->IsAlive(); }, 20000));
    bool after = false;
    wxTheApp->CallAfter([&after] { after = true; });
    ASSERT_TRUE(vlktest::PumpUntil([&after] { return after; }, 20000));
    // The later call has run by now, so an empty list means the reply was dropped and is not
    // merely late.
    EXPECT_TRUE(replies.empty()) << "delivered to a handler that was destroyed";
}

TEST_F(NewslingTest, ASecondStartWhileRunningOnlyChangesWhoIsTold)
{
    server.CloseGate();
    Serve(200, R"({"URL":"http://127.0.0.1/news"})", true);
    Receiver first;
    Receiver second;
    NewslingPtr newsling(new Newsling("1.0", "1"));
    ASSERT_EQ(newsling->StartRequest(&first, false), 0);
    ASSERT_TRUE(vlktest::PumpUntil([this] { return server.WaitingAtGate() == 1; }, 20000));
    // The second start succeeds too, but takes over the running transfer: its receiver and its
    // user-driven flag replace the first ones, and no new request goes out.
    EXPECT_EQ(newsling->StartRequest(&second, true), 0);
    EXPECT_TRUE(newsling->IsUserDriven());

    server.ReleaseGate();
    ASSERT_TRUE(vlktest::PumpUntil([&] { return !second.replies.empty(); }, 20000));
    // Leaves time for a stray event to the first receiver, or a second one to the other.
    vlktest::PumpEvents(50);
    EXPECT_EQ(second.replies, std::vector<int>{NewslingResponseAvailable});
    EXPECT_TRUE(first.replies.empty());
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Serves over TLS with a self-signed certificate, which is refused until a test names it as a
// trusted CA. Unlike the fixture above, each request gets a Newsling of its own.
class NewslingTlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failure here skips the test body but not TearDown, which therefore must not use
        // server: it is still null then.
        ASSERT_TRUE(certificate.IsOk()) << "openssl could not make a certificate";
        server = std::make_unique<LoopbackServer>(certificate.CertFile(), certificate.KeyFile());
        server->Get("/updates/newsling.php", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"URL":"https://127.0.0.1/news"})", "application/json");
        });
        server->Start();
        Newsling::SetServiceBaseURL(server->BaseURL());
    }
    void TearDown() override
    {
        Newsling::SetServiceBaseURL(Newsling::DefaultServiceBaseURL);
        TestHooks::SetTrustedCAFile(std::string());
    }

    int Request()
    {
        // Declared before the Newsling and so destroyed after it.
        Receiver receiver;
        NewslingPtr newsling(new Newsling("1.0", "1"));
        EXPECT_EQ(newsling->StartRequest(&receiver, false), 0);
        EXPECT_TRUE(vlktest::PumpUntil([&] { return !receiver.replies.empty(); }, 20000));
        return receiver.replies.empty() ? 99 : receiver.replies[0];
    }

    // Declared before the server, so that it outlives the server built from its files.
    vlktest::SelfSignedCertificate certificate;
    std::unique_ptr<LoopbackServer> server;
};

TEST_F(NewslingTlsTest, AnUnknownCertificateIsRefusedAndAConfiguredCAIsTrusted)
{
    vlktest::LogCapture log;
    EXPECT_EQ(Request(), NewslingResponseError);
    EXPECT_TRUE(
        log.Contains(wxString::Format("Newsling: error: %d, http code: 0", CURLE_PEER_FAILED_VERIFICATION)));
    // Verification fails in the handshake, before any HTTP is sent, so the server has no request
    // to count.
    EXPECT_EQ(server->Requests().size(), 0u) << "nothing may be sent to an unverified peer";

    // A self-signed certificate is its own issuer, so the same file can serve as the CA.
    TestHooks::SetTrustedCAFile(certificate.CertFile());
    EXPECT_EQ(Request(), NewslingResponseAvailable);
    EXPECT_EQ(server->Requests().size(), 1u);
}

} // namespace
