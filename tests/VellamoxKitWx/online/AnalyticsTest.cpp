/*
 * Exercises the telemetry client from outside: events are logged through the public calls and
 * judged by the requests that reach a loopback HTTP server. Helper functions are checked directly,
 * the fixture's tests share one server set-up, and the redirect test builds a plain and a TLS
 * server of its own. The client, its ingest address and the wxWidgets configuration are global to
 * the process, so the tests install a configuration and address before Start and shut the client
 * down before removing the configuration. Sending happens on a worker thread, so the tests wait
 * for request counts or hold an answer back instead of sleeping.
 */
#include "Analytics.h"

#include "OnlineTestHooks.h"

#include "LoopbackServer.h"
#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <json/reader.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/memconf.h>

#include <algorithm>
#include <regex>
#include <set>
#include <unistd.h>

using namespace VLK::Analytics;
using vlktest::LoopbackServer;

namespace {

// Lower-case hexadecimal only, with 4 as the version digit and 8, 9, a or b as the variant digit.
// It has no anchors because regex_match already requires the whole string to fit.
const std::regex uuidPattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The inputs cover the edges of the hash. The long one has 56 bytes, and with the padding byte and
// the 8-byte length it needs 65, so it spills into a second 64-byte block. The binary one is built
// with an explicit length, because a plain C string would end at its zero byte.
TEST(TelemetryHelpers, Sha256OfKnownInputs)
{
    const struct
    {
        std::string input;
        std::string digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TelemetrySHA256(c.input), c.digest) << "input of " << c.input.size() << " bytes";
    }
}

// Both sides of each boundary are checked: 5 and 6, 10 and 11, 15 and 16, 19 and 20. The 16-19
// range is one shorter than its neighbours because 20 belongs to the open-ended label. 4000000000
// lies above the signed 32-bit maximum, so a conversion to int on the way would show as a wrong
// label.
TEST(TelemetryHelpers, BucketLabels)
{
    const struct
    {
        uint32_t count;
        const char* label;
    } cases[] = {{0, "0"},      {1, "1-5"},    {5, "1-5"},    {6, "6-10"}, {10, "6-10"},        {11, "11-15"},
                 {15, "11-15"}, {16, "16-19"}, {19, "16-19"}, {20, "20+"}, {4000000000u, "20+"}};
    for (const auto& c : cases) {
        EXPECT_EQ(AnalyticsBucketValue(c.count), c.label) << c.count;
    }
}

TEST(TelemetryHelpers, UUIDsAreRandomVersion4)
{
    const std::string first = MakeUUIDText();
    const std::string second = MakeUUIDText();
    EXPECT_TRUE(std::regex_match(first, uuidPattern)) << first;
    EXPECT_TRUE(std::regex_match(second, uuidPattern)) << second;
    // A constant, well-formed id would pass both pattern checks; the comparison rules that out.
    EXPECT_NE(first, second);
}

// A telemetry client started against a loopback ingest server, with the
// configuration in memory and a known user id.
class TelemetryTest : public ::testing::Test
{
protected:
    // Fixed in advance so that a test can work out the clientUser hash it expects.
    static constexpr const char* storedUserID = "5f0c6d2e-8a1b-4c3d-9e7f-0123456789ab";

    void SetUp() override
    {
        // Also under a path prefix, for base addresses with a path.
        server.Post(R"((/pre)?/v2/)", [this](const httplib::Request&, httplib::Response& response) {
            // While the gate is closed the request stays unanswered here, which keeps the client's
            // transfer open for as long as a test needs.
            server.WaitAtGate();
            response.set_content(answerBody, "application/json");
        });
        server.Start();
        // Set hands back the previously installed configuration, which then belongs to the caller
        // and must be deleted; null is harmless to delete.
        delete wxConfigBase::Set(new wxMemoryConfig);
        wxConfigBase::Get()->Write(userIDKey, storedUserID);
        // The base ends in a slash and the requests are still expected at "/v2/", so the join must
        // not double it.
        SetIngestBaseURL(server.BaseURL() + "/");
        // The second argument comes back as the build number and the third as the version, which
        // gives "2.1(45)" in the payload.
        Start("APP-ID-1", "45", "2.1");
    }
    void TearDown() override
    {
        // A test that ended early may have left the gate closed. Opening it first means no handler
        // still holds a request when the client is shut down.
        server.ReleaseGate();
        telemetryDeck.Shutdown();
        delete wxConfigBase::Set(nullptr);
    }

    // Returns a value even when the text does not parse. The failure is recorded with EXPECT
    // because ASSERT can only be used in functions returning void.
    static Json::Value Parse(const std::string& body)
    {
        Json::Value value;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        EXPECT_TRUE(reader->parse(body.data(), body.data() + body.size(), &value, &errors)) << errors;
        return value;
    }
    static std::string TypeOf(const vlktest::ReceivedRequest& request)
    {
        return Parse(request.body)[0]["type"].asString();
    }
    // Gives the types in order of arrival, as far as requests have come in by the time of the
    // call, so it can also be polled.
    std::vector<std::string> ReceivedTypes() const
    {
        std::vector<std::string> types;
        for (const auto& request : server.Requests()) {
            types.push_back(TypeOf(request));
        }
        return types;
    }
    // Logs `name` and waits until the server holds its request at the gate.
    void LogHeldEvent(const wxString& name)
    {
        // The gate has to close before the event is logged, or the request could be answered
        // before anyone sees it waiting.
        server.CloseGate();
        LogEvent(name);
        // A fatal failure here leaves this helper, not the test that called it.
        ASSERT_TRUE(vlktest::PumpUntil([this] { return server.WaitingAtGate() == 1; }, 20000));
    }

    // Google Test makes a new fixture object for each test, so request counts start from zero
    // every time.
    LoopbackServer server;
    // The marker in this answer is searched for in the standard output test; the two must change
    // together.
    static constexpr const char* answerBody = "{\"answer\":\"4f1c-ingest-answer\"}";
};

TEST_F(TelemetryTest, RequestCarriesTheEventAsStyledJsonWithItsHeaders)
{
    // One parameter adds a key, one replaces a default and one has an empty value, which must be
    // left out of the payload.
    LogEvent("pageOpened", {{"page", "Buttons"}, {"appVersion", "9.9"}, {"unused", ""}});
    ASSERT_TRUE(server.WaitForRequests(1));

    const vlktest::ReceivedRequest request = server.Requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v2/");
    EXPECT_EQ(request.headers.find("Content-Type")->second, "application/json; charset=utf-8");
    EXPECT_EQ(request.headers.find("User-Agent")->second, "curl/8.7.1");

    const Json::Value body = Parse(request.body);
    // JsonCpp's styled form: tab indentation, members in key order, a final line feed.
    EXPECT_EQ(request.body, body.toStyledString());
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(request.body.rfind("[\n\t{\n\t\t\"appID\" : \"APP-ID-1\",\n", 0), 0u) << request.body;
    ASSERT_TRUE(body.isArray());
    ASSERT_EQ(body.size(), 1u);

    const Json::Value& event = body[0];
    EXPECT_EQ(event.getMemberNames(),
              (std::vector<std::string>{"appID", "clientUser", "isTestMode", "payload", "sessionID",
                                        "telemetryClientVersion", "type"}));
    // The stored id must not appear as it is; the request carries its hash.
    EXPECT_EQ(event["clientUser"].asString(), TelemetrySHA256(storedUserID));
    EXPECT_TRUE(std::regex_match(event["sessionID"].asString(), uuidPattern));
    // Comparing Json values also compares their types, so the string "false" or the number 0 would
    // fail.
    EXPECT_EQ(event["isTestMode"], Json::Value(false));
    EXPECT_EQ(event["type"].asString(), "pageOpened");
    EXPECT_EQ(event["telemetryClientVersion"].asString(), "Corvel 1.0");

    const Json::Value& payload = event["payload"];
    const std::vector<std::string> keys = payload.getMemberNames();
    // Compared as a whole set, so an added key fails as surely as a missing one. "unused" is
    // absent because its value was empty. Names are matched letter for letter.
    const std::set<std::string> expectedKeys = {"TelemetryDeck.Device.architecture",
                                                "architecture",
                                                "TelemetryDeck.Device.operatingSystem",
                                                "operatingSystem",
                                                "TelemetryDeck.Device.platform",
                                                "platform",
                                                "TelemetryDeck.Device.systemMajorVersion",
                                                "majorSystemVersion",
                                                "TelemetryDeck.Device.systemMajorMinorVersion",
                                                "majorMinorSystemVersion",
                                                "TelemetryDeck.Device.systemVersion",
                                                "systemVersion",
                                                "TelemetryDeck.UserPreference.language",
                                                "TelemetryDeck.RunContext.language",
                                                "appLanguate",
                                                "preferredLanguage",
                                                "TelemetryDeck.AppInfo.version",
                                                "appVersion",
                                                "TelemetryDeck.AppInfo.buildNumber",
                                                "buildNumber",
                                                "TelemetryDeck.AppInfo.versionAndBuildNumber",
                                                "page"};
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expectedKeys);
    for (const auto& key : keys) {
        EXPECT_TRUE(payload[key].isString()) << key;
    }
    EXPECT_EQ(payload["page"].asString(), "Buttons");
    EXPECT_EQ(payload["appVersion"].asString(), "9.9") << "a parameter replaces the default";
    // Replacing "appVersion" leaves the prefixed key alone, so the two now differ: 9.9 against
    // 2.1.
    EXPECT_EQ(payload["TelemetryDeck.AppInfo.version"].asString(), "2.1");
    EXPECT_EQ(payload["buildNumber"].asString(), "45");
    EXPECT_EQ(payload["TelemetryDeck.AppInfo.versionAndBuildNumber"].asString(), "2.1(45)");
    EXPECT_EQ(payload["operatingSystem"].asString(), "Linux");
    const std::string version = payload["systemVersion"].asString();
    EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << version;
    // Cutting at the last dot turns a version such as 6.8.0 into 6.8.
    EXPECT_EQ(payload["majorMinorSystemVersion"].asString(), version.substr(0, version.rfind('.')));
}

TEST_F(TelemetryTest, SwitchedOffEventsAreNeverSent)
{
    // The first request is held, so that a wrongly queued event would go out in
    // the same run of the worker as the next allowed one.
    LogHeldEvent("first");
    // The switch is turned back on before the gate opens. A client that looked at it only when
    // sending, not when logging, would therefore let "switchedOff" through.
    wxConfigBase::Get()->Write(AnalyticsPrefKeyAllowDataCollection, false);
    LogEvent("switchedOff");
    wxConfigBase::Get()->Write(AnalyticsPrefKeyAllowDataCollection, true);
    LogEvent("after");
    server.ReleaseGate();
    ASSERT_TRUE(server.WaitForRequests(2));
    // Queued events go newest first, so a wrongly queued "switchedOff" would follow "after" and
    // not yet be there at two requests. It would then arrive ahead of "last" and spoil the order.
    LogEvent("last");
    ASSERT_TRUE(server.WaitForRequests(3));
    EXPECT_EQ(ReceivedTypes(), (std::vector<std::string>{"first", "after", "last"}));
}

// Upper and lower case and surrounding blanks do not matter for a yes. An entry that exists but is
// empty or blank counts as a no, unlike a missing one.
TEST_F(TelemetryTest, OnlyAMissingEntryOrAClearYesLetsEventsGo)
{
    const struct
    {
        const char* stored; // null: no entry
        bool allowed;
    } cases[] = {
        {nullptr, true}, {"1", true},      {"true", true}, {" Yes ", true},       {"ON", true},
        {"0", false},    {"false", false}, {"off", false}, {"no", false},         {"", false},
        {"2", false},    {"-1", false},    {"1x", false},  {"yes please", false}, {"\t", false},
    };
    wxConfigBase* config = wxConfigBase::Get();
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        const std::string name = std::string("stored:") + (c.stored ? c.stored : "(none)");
        // Each case starts without an entry, so null really means missing and not the value left
        // by the case before.
        config->DeleteEntry(AnalyticsPrefKeyAllowDataCollection);
        if (c.stored) {
            config->Write(AnalyticsPrefKeyAllowDataCollection, wxString(c.stored));
        }
        // The answer of the query and the actual sending are checked separately, since either
        // could be wrong alone.
        EXPECT_EQ(IsDataConnectionAllowed(), c.allowed) << name;
        LogEvent(name);
        if (c.allowed) {
            expected.push_back(name);
        }
    }
    // Everything logged before "end" has gone once an event sent after it has
    // arrived: the worker sends what it took out before it takes more.
    config->Write(AnalyticsPrefKeyAllowDataCollection, true);
    // One marker would not do: "end" may be taken out together with earlier events and, being the
    // newest, arrive before them. "after end" is logged only once "end" has arrived, so it belongs
    // to a later batch and proves the earlier one finished.
    for (const char* marker : {"end", "after end"}) {
        LogEvent(marker);
        ASSERT_TRUE(vlktest::PumpUntil(
            [&] {
                const auto types = ReceivedTypes();
                return std::find(types.begin(), types.end(), marker) != types.end();
            },
            20000));
    }
    std::vector<std::string> received = ReceivedTypes();
    received.erase(
        std::remove_if(received.begin(), received.end(),
                       [](const std::string& type) { return type == "end" || type == "after end"; }),
        received.end());
    // How the events fall into batches depends on timing, and each batch is reversed, so only the
    // contents can be compared.
    std::sort(received.begin(), received.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(received, expected);
}

TEST_F(TelemetryTest, TheEndpointJoinsTheBasePathAndABaseWithoutAHostIsRefused)
{
    // None of these names a web host: the third has just an empty user part before the slash, and
    // the last is not http or https.
    for (const char* base : {"http://", "http:///v2", "https://@/", "mailto:x@y"}) {
        vlktest::LogCapture log;
        EXPECT_FALSE(SetIngestBaseURL(base)) << base;
        EXPECT_TRUE(log.Contains(wxString::Format(
            "Analytics: \"%s\" is not an http or https address with a host; keeping the ingest address",
            base)));
    }
    // The fixed "/v2/" goes after the base path and before the query, and the fragment is dropped:
    // "/pre?key=k1#frag" becomes "/pre/v2/?key=k1".
    ASSERT_TRUE(SetIngestBaseURL(server.BaseURL() + "/pre?key=k1#frag"));
    Start("APP-ID-1", "45", "2.1");
    EXPECT_EQ(telemetryDeck.IngestURL(), server.BaseURL() + "/pre/v2/?key=k1");
    LogEvent("joined");
    ASSERT_TRUE(server.WaitForRequests(1));
    const vlktest::ReceivedRequest request = server.Requests()[0];
    EXPECT_EQ(request.path, "/pre/v2/");
    EXPECT_EQ(request.target, "/pre/v2/?key=k1");
}

TEST_F(TelemetryTest, LoggingNeverWaitsForATransferAndQueuedEventsGoNewestFirst)
{
    LogHeldEvent("first");
    for (int i = 1; i <= 5; ++i) {
        LogEvent(wxString::Format("queued%d", i));
    }
    // Every LogEvent above returned while the first transfer was still unanswered.
    EXPECT_EQ(server.WaitingAtGate(), 1);
    // A held request is already recorded, though it has no answer yet.
    EXPECT_EQ(server.Requests().size(), 1u);

    server.ReleaseGate();
    ASSERT_TRUE(server.WaitForRequests(6));
    // "first" was taken out alone before the others were logged. The five that piled up behind it
    // go as one batch, from queued5 down to queued1.
    EXPECT_EQ(ReceivedTypes(),
              (std::vector<std::string>{"first", "queued5", "queued4", "queued3", "queued2", "queued1"}));
}

TEST_F(TelemetryTest, AFullQueueDropsTheOldestEventsAndSaysSoOnce)
{
    vlktest::LogCapture log;
    LogHeldEvent("first");
    const size_t extra = 10;
    // With a limit of 256 this logs e0 to e265. "first" is already with the server and takes no
    // place in the queue, so e0 to e9 are the ones pushed out.
    for (size_t i = 0; i < TelemetryDeck::QueueLimit + extra; ++i) {
        LogEvent(wxString::Format("e%zu", i));
    }
    server.ReleaseGate();
    ASSERT_TRUE(server.WaitForRequests(1 + TelemetryDeck::QueueLimit));
    // Sent after the queue has drained: a dropped event that went out after all would arrive
    // before this one and show in the list.
    LogEvent("last");
    ASSERT_TRUE(server.WaitForRequests(2 + TelemetryDeck::QueueLimit));

    std::vector<std::string> expected{"first"};
    // The comparison sees i before it is lowered, so the body runs from 265 down to 10, newest
    // first.
    for (size_t i = TelemetryDeck::QueueLimit + extra; i-- > extra;) {
        expected.push_back("e" + std::to_string(i));
    }
    expected.push_back("last");
    EXPECT_EQ(ReceivedTypes(), expected);
    // Ten events were dropped but one message is expected. Its text contains the limit, so
    // changing QueueLimit means changing this line.
    EXPECT_EQ(log.Count("Analytics: More than 256 events waiting; dropping the oldest."), 1u);
}

TEST_F(TelemetryTest, TheAnswerIsNotWrittenToStandardOutput)
{
    // Standard output is the application's log.
    char path[] = "/tmp/vlk-stdout-XXXXXX";
    // mkstemp writes the chosen name over the X characters, which is why the path is a writable
    // array.
    const int capture = mkstemp(path);
    ASSERT_GE(capture, 0);
    // Text still buffered must reach the real output before the descriptor is switched, or it
    // would land in the capture file.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    // Redirecting the descriptor, not a C++ stream, also catches what a C library prints by
    // itself.
    dup2(capture, STDOUT_FILENO);

    LogEvent("first");
    // The result is kept and asserted later: leaving the test here would leave standard output
    // redirected for the tests that follow.
    const bool first = server.WaitForRequests(1);
    // The worker sends one request after the other: the second arrives only
    // once the first answer has been read.
    LogEvent("second");
    const bool second = server.WaitForRequests(2);

    // Flushed again before the descriptor is restored, so that buffered output from the run ends
    // up in the capture file.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string written(4096, '\0');
    // pread starts at offset 0 whatever the file position is after the writing. A failed read
    // gives -1, which is raised to 0 and leaves an empty string. Up to 4096 bytes are examined.
    written.resize(
        static_cast<size_t>(std::max<ssize_t>(0, pread(capture, written.data(), written.size(), 0))));
    close(capture);
    unlink(path);

    ASSERT_TRUE(first && second);
    EXPECT_EQ(written.find("4f1c-ingest-answer"), std::string::npos) << written;
}

TEST_F(TelemetryTest, TheUserIdIsMadeOnceAndKeptWhileEachStartHasANewSession)
{
    const wxString path = wxFileName::CreateTempFileName("vlk-telemetry");
    ASSERT_FALSE(path.empty());
    // The new wxFileConfig is built, and reads the file, before the old one is deleted. An id that
    // existed only in the old object's memory would therefore not be found in the second run.
    auto openConfig = [&path] {
        delete wxConfigBase::Set(
            new wxFileConfig(wxEmptyString, wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
    };

    openConfig();
    Start("APP-ID-1", "45", "2.1");
    const wxString madeID = wxConfigBase::Get()->Read(userIDKey, wxString());
    // The temporary file starts empty, so Start has to make an id. Had it stored none, the empty
    // default would fail the pattern.
    EXPECT_TRUE(std::regex_match(madeID.ToStdString(), uuidPattern)) << madeID;
    LogEvent("run1");
    ASSERT_TRUE(server.WaitForRequests(1));

    // A second run of the program: the configuration is read back from its file.
    openConfig();
    Start("APP-ID-1", "45", "2.1");
    EXPECT_EQ(wxConfigBase::Get()->Read(userIDKey, wxString()), madeID);
    LogEvent("run2");
    ASSERT_TRUE(server.WaitForRequests(2));
    wxRemoveFile(path);

    const Json::Value first = Parse(server.Requests()[0].body)[0];
    const Json::Value second = Parse(server.Requests()[1].body)[0];
    EXPECT_EQ(first["clientUser"].asString(), TelemetrySHA256(madeID.ToStdString()));
    EXPECT_EQ(second["clientUser"], first["clientUser"]);
    // Both starts happen in one process, so the session id has to be renewed by Start itself, not
    // once per process.
    EXPECT_NE(second["sessionID"], first["sessionID"]);
}

} // namespace

namespace {

// An ingest server over TLS that sends each event on by a redirect: into the
// clear ("toPlain") or to another address over TLS ("toSecure").
TEST(TelemetryRedirects, AnEventSentOverTlsIsNeverFollowedIntoTheClear)
{
    vlktest::SelfSignedCertificate certificate;
    ASSERT_TRUE(certificate.IsOk()) << "openssl could not make a certificate";
    LoopbackServer plain;
    // Answers successfully, so that an event wrongly redirected here is recorded and not lost to
    // an error.
    plain.Post("/landing",
               [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
    plain.Start();
    LoopbackServer secure(certificate.CertFile(), certificate.KeyFile());
    LoopbackServer* secureServer = &secure;
    secure.Post("/v2/", [&plain, secureServer](const httplib::Request& request, httplib::Response& response) {
        // Matches the styled JSON with its spaces around the colon. In another layout the text
        // would not be found and the event would be sent on within TLS, so the refusal would go
        // untested.
        const bool toPlain = request.body.find("\"type\" : \"toPlain\"") != std::string::npos;
        // Status 307 keeps the method and body, so following it means posting the whole event
        // again.
        response.status = 307;
        response.set_header("Location", (toPlain ? plain.BaseURL() : secureServer->BaseURL()) + "/landing");
    });
    secure.Post("/landing",
                [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
    secure.Start();

    // A self-signed certificate is not in the system's list, so without this the TLS connection
    // would fail before a request was made.
    VLK::TestHooks::SetTrustedCAFile(certificate.CertFile());
    delete wxConfigBase::Set(new wxMemoryConfig);
    ASSERT_TRUE(SetIngestBaseURL(secure.BaseURL()));
    Start("APP-ID-1", "45", "2.1");

    LogEvent("toPlain");
    ASSERT_TRUE(secure.WaitForRequests(1));
    // One transfer after the other: once the second has landed, the first is over.
    LogEvent("toSecure");
    // "toPlain" accounts for one request, "toSecure" for two: its own and the one it is redirected
    // to at "/landing".
    ASSERT_TRUE(secure.WaitForRequests(3));
    const auto requests = secure.Requests();
    EXPECT_EQ(requests.back().path, "/landing") << "a redirect within TLS is still followed";
    EXPECT_TRUE(plain.Requests().empty()) << "the event was sent in the clear";

    // No fixture cleans up here, so the process-wide settings are put back by hand. The client
    // stops first, while both servers still exist.
    telemetryDeck.Shutdown();
    VLK::TestHooks::SetTrustedCAFile(std::string());
    SetIngestBaseURL(DefaultIngestBaseURL);
    delete wxConfigBase::Set(nullptr);
}

} // namespace
