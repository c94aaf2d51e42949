// libcurl, and the two dozen libraries it brings along (TLS, HTTP/2, IDN, LDAP, SSH...), would
// cost the window about 12 ms and 6 MiB at every start, though it needs them only once the user
// queries. So the library is opened on the first download rather than linked: only its headers
// are used at build time, and its functions are reached through the table below.
#include "platform/http_get.h"
#include "platform/http_failure.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace {

struct CurlApi {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    // A variadic function: every option goes through it, its value as the one extra argument.
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    // The multi interface, for a wait on the network that another thread can end (7.68 and later).
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    // The share interface, for cookies kept from one transfer to the next.
    decltype(&::curl_share_init) share_init = nullptr;
    CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...) = nullptr;
    decltype(&::curl_share_cleanup) share_cleanup = nullptr;
    // The URL interface, to read where a redirect leads exactly as libcurl itself reads it.
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_free) free = nullptr;
};

template <typename Function>
bool bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// The loaded and initialised library, or nullptr when it cannot be had. Opened once; never closed.
const CurlApi* curl_api() {
    static const CurlApi* const api = []() -> const CurlApi* {
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        static CurlApi loaded;
        const bool complete = bind(library, "curl_global_init", loaded.global_init) &&
                              bind(library, "curl_easy_init", loaded.easy_init) &&
                              bind(library, "curl_easy_setopt", loaded.easy_setopt) &&
                              bind(library, "curl_easy_getinfo", loaded.easy_getinfo) &&
                              bind(library, "curl_easy_cleanup", loaded.easy_cleanup) &&
                              bind(library, "curl_easy_strerror", loaded.easy_strerror) &&
                              bind(library, "curl_multi_init", loaded.multi_init) &&
                              bind(library, "curl_multi_add_handle", loaded.multi_add_handle) &&
                              bind(library, "curl_multi_remove_handle", loaded.multi_remove_handle) &&
                              bind(library, "curl_multi_perform", loaded.multi_perform) &&
                              bind(library, "curl_multi_poll", loaded.multi_poll) &&
                              bind(library, "curl_multi_wakeup", loaded.multi_wakeup) &&
                              bind(library, "curl_multi_info_read", loaded.multi_info_read) &&
                              bind(library, "curl_multi_cleanup", loaded.multi_cleanup) &&
                              bind(library, "curl_share_init", loaded.share_init) &&
                              bind(library, "curl_share_setopt", loaded.share_setopt) &&
                              bind(library, "curl_share_cleanup", loaded.share_cleanup);
        const bool with_urls = bind(library, "curl_url", loaded.url) && bind(library, "curl_url_set", loaded.url_set) &&
                               bind(library, "curl_url_get", loaded.url_get) &&
                               bind(library, "curl_url_cleanup", loaded.url_cleanup) &&
                               bind(library, "curl_free", loaded.free);
        if (!complete || !with_urls || loaded.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
        return &loaded;
    }();
    return api;
}

// The transfers in progress that can be cancelled, by their cancel flag, so that a cancel can wake
// the one waiting on the network. A transfer leaves the list before its multi handle is freed.
struct Waiting {
    const std::atomic<bool>* cancel;
    CURLM* multi;
    const CurlApi* api;
};
std::mutex waiting_mutex;
std::vector<Waiting> waiting;

class WaitingEntry {
public:
    WaitingEntry(const std::atomic<bool>* cancel, CURLM* multi, const CurlApi& api) : cancel_(cancel), multi_(multi) {
        if (cancel_ == nullptr) return;
        const std::lock_guard lock(waiting_mutex);
        waiting.push_back({cancel_, multi_, &api});
    }
    ~WaitingEntry() {
        if (cancel_ == nullptr) return;
        const std::lock_guard lock(waiting_mutex);
        std::erase_if(waiting, [this](const Waiting& entry) { return entry.multi == multi_; });
    }
    WaitingEntry(const WaitingEntry&) = delete;
    WaitingEntry& operator=(const WaitingEntry&) = delete;

private:
    const std::atomic<bool>* cancel_;
    CURLM* multi_;
};

// How long a transfer waits on the network before it looks at its cancel flag again by itself,
// when nobody wakes it.
constexpr int kCancelLookMilliseconds = 1000;

// Where an address leads: the host as the address names it (an IPv6 literal in brackets), and the
// port, the scheme's own when the address names none.
struct Place {
    std::string host;  // lower case
    long port = 0;
    bool default_port = true;  // the port is the scheme's own
};

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_host_name(std::string_view a, std::string_view b) {
    const auto bare = [](std::string_view name) {
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        return name;
    };
    a = bare(a);
    b = bare(b);
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

// The place `address` leads to, read relative to `base` when base is given, with the URL
// interface and the flags libcurl follows a Location with: a host written oddly (upper case, a
// user name before it, "//" without a scheme) is read as libcurl will connect to it. nullopt when
// libcurl could not follow it either.
std::optional<Place> place_of(const CurlApi& api, const char* base, const std::string& address) {
    const std::unique_ptr<CURLU, decltype(api.url_cleanup)> url(api.url(), api.url_cleanup);
    if (!url) return std::nullopt;
    if (base != nullptr && api.url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK) return std::nullopt;
    if (api.url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return std::nullopt;
    const auto part = [&](CURLUPart which, unsigned int flags) -> std::optional<std::string> {
        char* value = nullptr;
        if (api.url_get(url.get(), which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
        std::string copy(value);
        api.free(value);
        return copy;
    };
    const std::optional<std::string> host = part(CURLUPART_HOST, 0);
    const std::optional<std::string> port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || host->empty() || !port || port->empty()) return std::nullopt;
    Place place;
    place.host = *host;
    std::transform(place.host.begin(), place.host.end(), place.host.begin(), lower_ascii);
    for (const char c : *port) {
        if (c < '0' || c > '9' || place.port > 65535) return std::nullopt;
        place.port = place.port * 10 + (c - '0');
    }
    // With CURLU_NO_DEFAULT_PORT a port is given only when it is not the scheme's own.
    place.default_port = !part(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).has_value();
    return place;
}

bool allowed(const std::vector<RedirectHost>& hosts, const Place& place) {
    return std::any_of(hosts.begin(), hosts.end(), [&](const RedirectHost& host) {
        return same_host_name(host.name, place.host) &&
               (host.ports.empty() || std::find(host.ports.begin(), host.ports.end(), place.port) != host.ports.end());
    });
}

// How a refused redirect names where it led: the host, with its port when that is not the
// scheme's own or when the name alone is one of the allowed hosts (127.0.0.1 on another port is
// another server).
std::string shown(const std::vector<RedirectHost>& hosts, const Place& place) {
    const bool name_allowed = std::any_of(
        hosts.begin(), hosts.end(), [&](const RedirectHost& host) { return same_host_name(host.name, place.host); });
    return place.default_port && !name_allowed ? place.host : place.host + ':' + std::to_string(place.port);
}

struct Transfer {
    std::string body;
    std::size_t cap = 0;
    bool too_large = false;
    const std::atomic<bool>* cancel = nullptr;
    std::string retry_after;  // of the answer whose headers came last
    // What a redirect is checked against before libcurl follows it.
    const CurlApi* api = nullptr;
    CURL* curl = nullptr;
    std::vector<RedirectHost> redirect_hosts;  // the address asked for and those the limits allow
    long status = 0;                           // of the answer whose headers are coming
    std::string refused_redirect;              // why a redirect was not followed, when one was not
};

// The value of the header `line` when it is the header `lower_name` ("location:"), trimmed as
// libcurl trims it.
std::optional<std::string_view> header_value(std::string_view line, std::string_view lower_name) {
    if (line.size() < lower_name.size()) return std::nullopt;
    for (std::size_t i = 0; i < lower_name.size(); ++i) {
        if (lower_ascii(line[i]) != lower_name[i]) return std::nullopt;
    }
    line.remove_prefix(lower_name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return line;
}

// Whether the redirect to `location`, met in an answer to the address the transfer is on now, may
// be followed; when not, the transfer keeps why.
bool may_follow(Transfer& transfer, std::string_view location) {
    const char* current = nullptr;
    if (transfer.api->easy_getinfo(transfer.curl, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK) current = nullptr;
    const std::optional<Place> target = place_of(*transfer.api, current, std::string(location));
    if (!target) {
        transfer.refused_redirect = "redirected to an address that cannot be read";
        return false;
    }
    if (allowed(transfer.redirect_hosts, *target)) return true;
    transfer.refused_redirect = "redirected to another host: " + shown(transfer.redirect_hosts, *target);
    return false;
}

// Called by libcurl for each header line of each answer, redirects included, after libcurl has
// read it and before it acts on the answer: keeps the Retry-After of the last answer, and stops the
// transfer at a redirect it may not follow, so that the other host is never asked anything.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        // A new answer begins: "HTTP/1.1 302 Found", "HTTP/2 302".
        transfer->retry_after.clear();
        transfer->status = 0;
        const std::size_t space = line.find(' ');
        for (std::size_t i = space == std::string_view::npos ? line.size() : space + 1;
             i < line.size() && line[i] >= '0' && line[i] <= '9' && transfer->status < 1000; ++i) {
            transfer->status = transfer->status * 10 + (line[i] - '0');
        }
        return bytes;
    }
    if (const std::optional<std::string_view> value = header_value(line, "retry-after:")) {
        transfer->retry_after.assign(*value);
        return bytes;
    }
    // libcurl follows the first Location of a 3xx answer; each one is checked, so that none slips
    // past whichever libcurl takes.
    if (transfer->status >= 300 && transfer->status < 400) {
        const std::optional<std::string_view> location = header_value(line, "location:");
        if (location && !location->empty() && !may_follow(*transfer, *location)) return 0;  // CURLE_WRITE_ERROR
    }
    return bytes;
}

// Called by libcurl at every chunk, so that a cancel also stops a body that keeps coming; non-zero
// stops the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<const Transfer*>(user);
    return transfer->cancel != nullptr && transfer->cancel->load() ? 1 : 0;
}

// Sets options one after the other and keeps the first one libcurl refused, by name.
struct Options {
    const CurlApi& api;
    CURL* curl;
    std::string refused;

    template <typename Value>
    void set(CURLoption option, const char* name, Value value) {
        if (!refused.empty()) return;
        const CURLcode code = api.easy_setopt(curl, option, value);
        if (code != CURLE_OK) refused = std::string(name) + " refused: " + api.easy_strerror(code);
    }
};

// Printable text and tabs only: nothing that could end the header line.
bool is_header_value(const std::string& value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    }
    return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->cap) {
        transfer->too_large = true;
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// Drives the one transfer on `multi` to its end, or until `cancel` turns true, and returns how it ended.
CURLcode run_transfer(const CurlApi& api, CURLM* multi, const std::atomic<bool>* cancel) {
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    for (;;) {
        int running = 0;
        if (api.multi_perform(multi, &running) != CURLM_OK) return CURLE_FAILED_INIT;
        if (running == 0) break;
        if (cancelled()) return CURLE_ABORTED_BY_CALLBACK;
        // Returns when the socket can move, at libcurl's next timeout, when woken, or after a while.
        if (api.multi_poll(multi, nullptr, 0, kCancelLookMilliseconds, nullptr) != CURLM_OK) return CURLE_FAILED_INIT;
        if (cancelled()) return CURLE_ABORTED_BY_CALLBACK;
    }
    int left = 0;
    while (const CURLMsg* message = api.multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return CURLE_FAILED_INIT;
}

}  // namespace

// libcurl's share handle for cookies, made by the first transfer that uses the store. libcurl
// locks each kind of shared data through these callbacks while a transfer reads or changes it.
struct CookieStore::Shared {
    std::once_flag made;
    const CurlApi* api = nullptr;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

struct CookieStoreAccess {
    // The share handle of `store`, made on first use; nullptr when libcurl refuses it.
    static CURLSH* share(CookieStore& store, const CurlApi& api) {
        CookieStore::Shared& shared = *store.shared_;
        std::call_once(shared.made, [&] {
            CURLSH* share = api.share_init();
            if (share == nullptr) return;
            if (api.share_setopt(share, CURLSHOPT_LOCKFUNC, &CookieStore::Shared::lock) != CURLSHE_OK ||
                api.share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CookieStore::Shared::unlock) != CURLSHE_OK ||
                api.share_setopt(share, CURLSHOPT_USERDATA, &shared) != CURLSHE_OK ||
                api.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
                api.share_cleanup(share);
                return;
            }
            shared.api = &api;
            shared.share = share;
        });
        return shared.share;
    }
};

CookieStore::CookieStore() : shared_(std::make_unique<Shared>()) {}

CookieStore::~CookieStore() {
    if (shared_->share != nullptr) shared_->api->share_cleanup(shared_->share);
}

void wake_cancelled_transfers(const std::atomic<bool>& cancel) {
    const std::lock_guard lock(waiting_mutex);
    for (const Waiting& entry : waiting) {
        if (entry.cancel == &cancel) entry.api->multi_wakeup(entry.multi);
    }
}

namespace {

HttpResult failed(std::string error) {
    HttpResult result;
    result.error = std::move(error);
    return result;
}

// The transfer's own record before it starts: its limits, and the redirects it may follow.
void prepare_transfer(Transfer& transfer, const CurlApi& api, CURL* curl, const std::string& url,
                      const HttpLimits& limits, const std::atomic<bool>* cancel) {
    transfer.cap = limits.max_body_bytes;
    transfer.cancel = cancel;
    transfer.api = &api;
    transfer.curl = curl;
    transfer.redirect_hosts = limits.redirect_hosts;
    // Redirects on the host and port asked for need no permission: a bot check that sets a cookie
    // and sends the client back, a page that moved on the same server.
    if (const std::optional<Place> asked = place_of(api, nullptr, url)) {
        transfer.redirect_hosts.push_back({asked->host, {asked->port}});
    }
    // A ranking page is about 56 KB: room for one up front spares the body a dozen regrowths.
    transfer.body.reserve(std::min<std::size_t>(limits.max_body_bytes, 64 * 1024));
}

// Sets the easy handle's options for `url` under `limits`, its callbacks writing into `transfer`
// (which stays where it is until the transfer ends). Returns why the transfer must not start, ""
// when it may.
std::string set_options(const CurlApi& api, CURL* curl, const std::string& url, const HttpLimits& limits,
                        Transfer& transfer) {
    Options options{api, curl, {}};
    // Each option is checked: an older libcurl refuses CURLOPT_PROTOCOLS_STR (before 7.85), and a
    // transfer without the protocol, redirect, time or size limits must not start at all.
#define KR_SET(option, value) options.set(option, #option, value)
    KR_SET(CURLOPT_URL, url.c_str());
    KR_SET(CURLOPT_HTTPGET, 1L);
    KR_SET(CURLOPT_NOSIGNAL, 1L);
    KR_SET(CURLOPT_FOLLOWLOCATION, 1L);
    KR_SET(CURLOPT_MAXREDIRS, limits.max_redirects);
    KR_SET(CURLOPT_PROTOCOLS_STR, "http,https");
    KR_SET(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    KR_SET(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    KR_SET(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    KR_SET(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
    KR_SET(CURLOPT_FAILONERROR, 1L);
    KR_SET(CURLOPT_WRITEFUNCTION, &on_body);
    KR_SET(CURLOPT_WRITEDATA, &transfer);
    KR_SET(CURLOPT_HEADERFUNCTION, &on_header);
    KR_SET(CURLOPT_HEADERDATA, &transfer);
    // The cookie engine without a file: "" reads none, and with no CURLOPT_COOKIEJAR nothing is
    // written. A cookie set by an answer goes along with the redirect that follows it.
    KR_SET(CURLOPT_COOKIEFILE, "");
    if (limits.cookies) {
        CURLSH* share = CookieStoreAccess::share(*limits.cookies, api);
        if (share == nullptr) return "cannot start the HTTP client's cookie store";
        KR_SET(CURLOPT_SHARE, share);
    }
    if (transfer.cancel != nullptr) {
        KR_SET(CURLOPT_XFERINFOFUNCTION, &on_progress);
        KR_SET(CURLOPT_XFERINFODATA, &transfer);
        KR_SET(CURLOPT_NOPROGRESS, 0L);
    }
    if (!limits.user_agent.empty()) KR_SET(CURLOPT_USERAGENT, limits.user_agent.c_str());
#undef KR_SET
    return options.refused;
}

// Runs the transfer of `curl` on a multi handle of its own, which a cancel can wake; how it ended,
// or nullopt when the multi handle cannot be had.
std::optional<CURLcode> perform(const CurlApi& api, CURL* curl, const std::atomic<bool>* cancel) {
    const std::unique_ptr<CURLM, decltype(api.multi_cleanup)> multi(api.multi_init(), api.multi_cleanup);
    if (!multi || api.multi_add_handle(multi.get(), curl) != CURLM_OK) return std::nullopt;
    // Registered before the first look at the flag: a cancel from now on wakes the wait.
    const WaitingEntry entry(cancel, multi.get(), api);
    const CURLcode code = run_transfer(api, multi.get(), cancel);
    api.multi_remove_handle(multi.get(), curl);
    return code;
}

// What the ended transfer comes to: where it ended, its last status, and its body or why it failed.
HttpResult transfer_result(const CurlApi& api, CURL* curl, CURLcode code, Transfer& transfer) {
    HttpResult result;
    // Where the redirects ended: the service's verification page shows itself by its host.
    const char* effective = nullptr;
    if (api.easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
        result.effective_url = effective;
    }
    long status = 0;
    if (api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) result.status = status;
    if (!transfer.refused_redirect.empty()) {
        result.error = std::move(transfer.refused_redirect);
        return result;
    }
    if (code != CURLE_OK) {
        if (code == CURLE_HTTP_RETURNED_ERROR) result.retry_after = std::move(transfer.retry_after);
        result.error = failure_cause(code, code == CURLE_HTTP_RETURNED_ERROR ? status : 0, transfer.too_large,
                                     api.easy_strerror(code));
        return result;
    }
    result.ok = true;
    result.body = std::move(transfer.body);
    return result;
}

}  // namespace

HttpResult http_get(const std::string& url, const HttpLimits& limits, const std::atomic<bool>* cancel) {
    if (cancel != nullptr && cancel->load()) return failed("cancelled");
    if (!is_header_value(limits.user_agent)) return failed("the User-Agent holds a control character");
    const CurlApi* api = curl_api();
    if (api == nullptr) return failed("cannot load the HTTP client (libcurl.so.4)");
    const std::unique_ptr<CURL, decltype(api->easy_cleanup)> curl(api->easy_init(), api->easy_cleanup);
    if (!curl) return failed("cannot start the HTTP client");

    Transfer transfer;
    prepare_transfer(transfer, *api, curl.get(), url, limits, cancel);
    if (std::string refused = set_options(*api, curl.get(), url, limits, transfer); !refused.empty()) {
        return failed(std::move(refused));
    }
    const std::optional<CURLcode> code = perform(*api, curl.get(), cancel);
    if (!code) return failed("cannot start the HTTP client");
    return transfer_result(*api, curl.get(), *code, transfer);
}

}  // namespace platform
