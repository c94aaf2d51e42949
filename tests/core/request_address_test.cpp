// The ranking page address: as the tool names it, and what a real server receives on the wire.
#include <gtest/gtest.h>

#include <cstdlib>

#include "download/ranking_download.h"
#include "tests/support/environment.h"
#include "tests/support/loopback_server.h"
#include "text/gbk.h"

namespace {

TEST(RequestAddress, PlacesTheNameAsTypedAndThePageInDecimal) {
    EXPECT_EQ(ranking::request_address({"tieba.example", "abc", 1}), "http://tieba.example/f/like/furank?kw=abc&pn=1");
    EXPECT_EQ(ranking::request_address({"h:8080", "", 3}), "http://h:8080/f/like/furank?kw=&pn=3");
    EXPECT_EQ(ranking::request_address({"h", "a b&c", -2}), "http://h/f/like/furank?kw=a b&c&pn=-2");
    EXPECT_EQ(ranking::transmitted_address({"h", "a b&c#d", 7}), "http://h/f/like/furank?kw=a%20b%26c%23d&pn=7");
    EXPECT_EQ(ranking::transmitted_address({"h", "Az09-._~", 1}), "http://h/f/like/furank?kw=Az09-._~&pn=1");
}

class Transmission : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing_support::unset_proxy_variables(); }
    testing_support::LoopbackServer server;
    platform::HttpLimits limits;
};

TEST_F(Transmission, TheServerDecodesExactlyTheTypedGbkBytes) {
    server.set_handler(
        [](const httplib::Request&, httplib::Response& response) { response.set_content("ok", "text/html"); });
    const char* names[] = {"贴吧", "a b", "Tom&Jerry", "c#sharp", "100%", "a+b", "k=v", "李 四&x=1#y", ""};
    for (const char* utf8 : names) {
        const std::string name = text::utf8_to_gbk(utf8);
        server.clear_requests();
        const platform::HttpResult result = download::fetch_ranking_page({server.host(), name, 12}, limits);
        ASSERT_TRUE(result.ok) << utf8 << ": " << result.error;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << utf8;
        EXPECT_EQ(requests[0].path, "/f/like/furank") << utf8;
        EXPECT_EQ(requests[0].kw, name) << utf8;
        EXPECT_EQ(requests[0].pn, "12") << utf8;
        EXPECT_EQ(requests[0].parameter_count, 2u) << utf8;
    }
}

TEST_F(Transmission, EveryByteValueArrivesAsItselfAndAddsNoParameter) {
    server.set_handler(
        [](const httplib::Request&, httplib::Response& response) { response.set_content("", "text/html"); });
    for (int byte = 1; byte <= 0xFF; ++byte) {
        const std::string name{'a', static_cast<char>(byte), 'b'};
        server.clear_requests();
        ASSERT_TRUE(download::fetch_ranking_page({server.host(), name, 1}, limits).ok) << "byte " << byte;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].kw, name) << "byte " << byte;
        EXPECT_EQ(requests[0].pn, "1") << "byte " << byte;
        EXPECT_EQ(requests[0].parameter_count, 2u) << "byte " << byte;
    }
}

}  // namespace
