// The cause a failed transfer is named by, for every libcurl result code that has one of its own,
// and libcurl's own text for the rest: what the window, the command line and the export show.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/http_failure.h"
#include "tests/support/test_names.h"

namespace {

constexpr const char* kCurlText = "libcurl's own text";

struct CauseCase {
    const char* title;
    CURLcode code;
    long status = 0;              // the response code libcurl reports
    bool body_too_large = false;  // our write callback refused the body for going over the cap
    std::string cause;
};

void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.title; }

const CauseCase kCases[] = {
    {"refused", CURLE_COULDNT_CONNECT, 0, false, "connection refused"},
    {"timed out", CURLE_OPERATION_TIMEDOUT, 0, false, "timed out"},
    {"host not found", CURLE_COULDNT_RESOLVE_HOST, 0, false, "host not found"},
    {"proxy not found", CURLE_COULDNT_RESOLVE_PROXY, 0, false, "proxy not found"},
    {"too many redirects", CURLE_TOO_MANY_REDIRECTS, 0, false, "too many redirects"},
    {"stated size over the cap", CURLE_FILESIZE_EXCEEDED, 0, false, "too large"},
    {"redirect to another protocol", CURLE_UNSUPPORTED_PROTOCOL, 0, false, "unsupported protocol"},
    {"cancelled", CURLE_ABORTED_BY_CALLBACK, 0, false, "cancelled"},
    {"nothing received", CURLE_GOT_NOTHING, 0, false, "empty reply"},
    {"send failed", CURLE_SEND_ERROR, 0, false, "connection broken"},
    {"receive failed", CURLE_RECV_ERROR, 0, false, "connection broken"},
    {"body shorter than announced", CURLE_PARTIAL_FILE, 0, false, "incomplete page"},
    {"HTTP 403", CURLE_HTTP_RETURNED_ERROR, 403, false, "HTTP 403"},
    {"HTTP 404", CURLE_HTTP_RETURNED_ERROR, 404, false, "HTTP 404"},
    {"HTTP 500", CURLE_HTTP_RETURNED_ERROR, 500, false, "HTTP 500"},
    {"HTTP 503", CURLE_HTTP_RETURNED_ERROR, 503, false, "HTTP 503"},
    {"body refused over the cap", CURLE_WRITE_ERROR, 200, true, "too large"},
    {"write error with the body under the cap", CURLE_WRITE_ERROR, 0, false, kCurlText},
    {"TLS handshake failed", CURLE_SSL_CONNECT_ERROR, 0, false, kCurlText},
    {"certificate not trusted", CURLE_PEER_FAILED_VERIFICATION, 0, false, kCurlText},
    {"weird server reply", CURLE_WEIRD_SERVER_REPLY, 0, false, kCurlText},
    {"a status on another error is not read", CURLE_RECV_ERROR, 500, false, "connection broken"},
};

class CurlCause : public ::testing::TestWithParam<CauseCase> {};

TEST_P(CurlCause, IsNamedAsTheUserReadsIt) {
    const CauseCase& c = GetParam();
    EXPECT_EQ(platform::failure_cause(c.code, c.status, c.body_too_large, kCurlText), c.cause);
}

INSTANTIATE_TEST_SUITE_P(Codes, CurlCause, ::testing::ValuesIn(kCases), testing_support::title_as_test_name<CauseCase>);

}  // namespace
