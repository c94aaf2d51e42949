// What http_get reports for each way a libcurl transfer ends: the cause the window, the command
// line and the export name, for every result code that has one of its own, and libcurl's own text
// for the rest. libcurl here is the stand-in of stand_in_curl.h, so every code is reached without
// building the network fault behind it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/http_get.h"
#include "tests/network/stand_in_curl.h"
#include "tests/support/test_names.h"

namespace {

struct CauseCase {
    const char* title;
    CURLcode code;
    long status = 0;            // the response code libcurl reports
    std::size_t body_bytes = 0;  // body handed over before the transfer ends
    std::string cause;          // what http_get says; "" for a transfer that succeeded
};

void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.title; }

constexpr std::size_t kCap = 1000;  // the body size limit of every transfer here

std::string libcurl_text(CURLcode code) { return "libcurl's own text for code " + std::to_string(static_cast<int>(code)); }

const CauseCase kCases[] = {
    {"refused", CURLE_COULDNT_CONNECT, 0, 0, "connection refused"},
    {"timed out", CURLE_OPERATION_TIMEDOUT, 0, 0, "timed out"},
    {"host not found", CURLE_COULDNT_RESOLVE_HOST, 0, 0, "host not found"},
    {"proxy not found", CURLE_COULDNT_RESOLVE_PROXY, 0, 0, "proxy not found"},
    {"too many redirects", CURLE_TOO_MANY_REDIRECTS, 0, 0, "too many redirects"},
    {"stated size over the cap", CURLE_FILESIZE_EXCEEDED, 0, 0, "too large"},
    {"redirect to another protocol", CURLE_UNSUPPORTED_PROTOCOL, 0, 0, "unsupported protocol"},
    {"cancelled", CURLE_ABORTED_BY_CALLBACK, 0, 0, "cancelled"},
    {"nothing received", CURLE_GOT_NOTHING, 0, 0, "empty reply"},
    {"send failed", CURLE_SEND_ERROR, 0, 0, "connection broken"},
    {"receive failed", CURLE_RECV_ERROR, 0, 0, "connection broken"},
    {"body shorter than announced", CURLE_PARTIAL_FILE, 0, 0, "incomplete page"},
    {"HTTP 403", CURLE_HTTP_RETURNED_ERROR, 403, 0, "HTTP 403"},
    {"HTTP 404", CURLE_HTTP_RETURNED_ERROR, 404, 0, "HTTP 404"},
    {"HTTP 500", CURLE_HTTP_RETURNED_ERROR, 500, 0, "HTTP 500"},
    {"HTTP 503", CURLE_HTTP_RETURNED_ERROR, 503, 0, "HTTP 503"},
    // The write callback refuses a body over the cap, and libcurl reports a write error.
    {"body over the cap", CURLE_OK, 200, kCap + 1, "too large"},
    {"write error with the body under the cap", CURLE_WRITE_ERROR, 0, 10, libcurl_text(CURLE_WRITE_ERROR)},
    {"TLS handshake failed", CURLE_SSL_CONNECT_ERROR, 0, 0, libcurl_text(CURLE_SSL_CONNECT_ERROR)},
    {"certificate not trusted", CURLE_PEER_FAILED_VERIFICATION, 0, 0, libcurl_text(CURLE_PEER_FAILED_VERIFICATION)},
    {"weird server reply", CURLE_WEIRD_SERVER_REPLY, 0, 0, libcurl_text(CURLE_WEIRD_SERVER_REPLY)},
    {"succeeded", CURLE_OK, 200, 10, ""},
    {"succeeded with a body at the cap", CURLE_OK, 200, kCap, ""},
};

class CurlCause : public ::testing::TestWithParam<CauseCase> {};

TEST_P(CurlCause, IsNamedAsTheUserReadsIt) {
    const CauseCase& c = GetParam();
    kr_stand_in_curl_set_outcome(c.code, c.status, c.body_bytes);
    platform::HttpLimits limits;
    limits.max_body_bytes = kCap;
    const int transfers = kr_stand_in_curl_transfers();
    const platform::HttpResult result = platform::http_get("http://stand-in.test/f/like/furank?kw=a&pn=1", limits);
    ASSERT_EQ(kr_stand_in_curl_transfers(), transfers + 1) << "the transfer did not go through the stand-in";
    EXPECT_EQ(result.error, c.cause);
    EXPECT_EQ(result.ok, c.cause.empty());
    EXPECT_EQ(result.body, c.cause.empty() ? std::string(c.body_bytes, 'x') : std::string());
    EXPECT_EQ(result.effective_url, kStandInEffectiveUrl);
}

INSTANTIATE_TEST_SUITE_P(Codes, CurlCause, ::testing::ValuesIn(kCases), testing_support::title_as_test_name<CauseCase>);

}  // namespace
