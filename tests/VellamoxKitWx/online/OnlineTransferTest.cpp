/*
 * Checks how a base address and a path become an endpoint, and that a curl handle keeps the error
 * text of its transfer. The addresses run through a table; the transfer goes to a loopback port
 * where nothing listens, so it fails without a server.
 */
#include "OnlineTransfer.h"
#include "OnlineAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace VLK;

namespace {

TEST(OnlineAddress, TheEndpointJoinsThePathOfABaseWithAHost)
{
    const struct
    {
        const char* base;
        const char* joined; // empty: refused
    } cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v2/"},
        {"https://ingest.example/api/", "https://ingest.example/api/v2/"},
        {"http://h/base?x=1", "http://h/base/v2/?x=1"},
        {"http://h/base#top", "http://h/base/v2/"},
        {"http://h?x=1#top", "http://h/v2/?x=1"},
        {"http://h/a?next=/b#c?d", "http://h/a/v2/?next=/b"},
        {"HTTPS://user:pw@Host.example:443/p", "https://user:pw@Host.example:443/p/v2/"},
        {"http://[::1]:80/", "http://[::1]:80/v2/"},
        {"http://", ""},
        {"http:///ok", ""},
        {"http://:80/", ""},
        {"http://user@/", ""},
        {"http://?x=1", ""},
        {"http:h", ""},
        {"h/path", ""},
        {"", ""},
        {"ftp://h/", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"http://h:99999/", ""},
        {"http://h:8x/", ""},
        {"http://h:/", ""},
        {"http://[zz]/", ""},
        {"http://[::1/", ""},
        {"http://h /", ""},
        {"http://h/a b", ""},
        {"http://h/\n", ""},
        {"http://evil\\@h/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Online::JoinEndpoint(c.base, "/v2/"), c.joined) << '"' << c.base << '"';
        // An empty result in the table means that the parser must return no value either, so both
        // functions refuse the same addresses.
        EXPECT_EQ(Online::ParseWebAddress(c.base).has_value(), *c.joined != '\0') << '"' << c.base << '"';
    }
}

TEST(CurlEasy, KeepsTheErrorTextOfItsTransfer)
{
    // Bound, never listening: the connection is refused at once.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0, so the system picks a free one; getsockname then reads which.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);

    CurlEasy curl;
    ASSERT_TRUE(curl);
    EXPECT_STREQ(curl.ErrorText(), "");
    Online::ApplyCommonOptions(curl.get(),
                               "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
    EXPECT_EQ(curl_easy_perform(curl.get()), CURLE_COULDNT_CONNECT);
    EXPECT_NE(std::string(curl.ErrorText()).find("127.0.0.1"), std::string::npos) << curl.ErrorText();
    // Closed only after the transfer, since the bound socket keeps others from taking the port and
    // listening on it.
    close(fd);
}

} // namespace
