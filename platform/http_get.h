// One blocking HTTP GET through libcurl: the tool's only network access.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Cookies kept in memory for as long as the store lives, shared by every download given it: what
// a server sets in one answer goes back to it in the next request, as a browser does. Nothing is
// read from or written to a file. libcurl is loaded only by the first download that uses it, not
// by making the store. Safe to use from several threads at once.
class CookieStore {
public:
    CookieStore();
    ~CookieStore();
    CookieStore(const CookieStore&) = delete;
    CookieStore& operator=(const CookieStore&) = delete;

    struct Shared;  // libcurl's share handle and its locks (platform/http_get.cpp)

private:
    friend struct CookieStoreAccess;
    std::unique_ptr<Shared> shared_;
};

// A host that redirects may lead to: its name and the ports allowed on it.
struct RedirectHost {
    std::string name;         // as in an address, without the brackets of an IPv6 literal; any case
    std::vector<long> ports;  // the ports allowed (the scheme's default when the address names none); empty: any

    bool operator==(const RedirectHost&) const = default;
};

struct HttpLimits {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{20'000};
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    long max_redirects = 5;
    // Where redirects may lead besides the host and port of the address asked for. A redirect to any
    // other host is not followed, nor is the other host asked anything: the download fails with
    // "redirected to another host: HOST" (HOST lower-cased, with its port unless that is the scheme's
    // own and the name is no allowed host's),
    // so that a page served elsewhere is never taken for the one asked.
    std::vector<RedirectHost> redirect_hosts;
    // Sent as the User-Agent header when not empty; by default no such header is sent. A value
    // holding a control character (a line break would start a header of its own) fails the download.
    std::string user_agent;
    // Where the cookies of the downloads made with these limits are kept, from one download to the
    // next (one export run, one window session). Without a store, each download still keeps the
    // cookies its own redirects set, and forgets them at its end.
    std::shared_ptr<CookieStore> cookies;
};

struct HttpResult {
    bool ok = false;
    std::string body;           // the body bytes when ok, else empty
    std::string error;          // when not ok: "connection refused", "timed out", "HTTP 404", "too large",
                                // "cancelled", "redirected to another host: HOST", or the libcurl
                                // option it refused ("CURLOPT_... refused: ...")
    std::string effective_url;  // the address the transfer ended on after redirects ("" if none)
    long status = 0;            // the HTTP status of the last answer (0 when none came)
    std::string retry_after;    // the Retry-After header of the last answer, as sent, when it
                                // failed (429, 503); "" when it had none
};

// GETs `url` (an absolute http or https address, already percent-encoded). Sends no headers of
// its own but the optional User-Agent and the cookies servers set (see CookieStore), does not retry, follows up to
// max_redirects redirects over http and https only and to the hosts limits allow, and honours the usual proxy
// variables. A status of 400 or more, a body over the cap, an option libcurl refuses, or any transport error is a
// failure with no body.
//
// When `cancel` is given and turns true (from any thread), the transfer stops with the error
// "cancelled": at once when wake_cancelled_transfers(cancel) follows, else at the next chunk of
// the body or within a second; when it is already true, nothing is sent.
HttpResult http_get(const std::string& url, const HttpLimits& limits, const std::atomic<bool>* cancel = nullptr);

// Wakes every transfer in progress that was given `cancel`, from any thread, so that one waiting
// on the network sees at once that the flag has turned true. Call it after setting the flag.
void wake_cancelled_transfers(const std::atomic<bool>& cancel);

}  // namespace platform
