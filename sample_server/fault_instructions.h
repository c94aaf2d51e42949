// The instructions a forum name can hold, and the answers that its failing pages ask for: which
// request for a page fails and how ("503", "429" with Retry-After, the redirect to the
// verification page, the cookie check), the bodies of those answers, and the per-page request
// counter that decides which answer a request gets.
//
// Instructions in the name. A forum name is read as parts separated by "-"; these parts (ASCII,
// lower case, numbers in decimal ASCII digits) are instructions, and every other part is just
// name (it still makes the forum what it is, so an extra word gives a fresh forum):
//   members-N     exactly N members, N from 0 to kMaximumMembers (1,000,000); the first one counts.
//   fail503-pK    every request for page K answers "503 Service Unavailable".
//   verify-pK     every request for page K answers "302 Found" to the service's verification page
//                 on the other host name of the same server: http://localhost:PORT/static/captcha/
//                 tuxing.html?... when the request came to 127.0.0.1, http://127.0.0.1:PORT/...
//                 otherwise. That page answers 200 and holds no ranking.
//   ...-pK-xN     after fail503-pK or verify-pK: only the first N requests for page K do so (N >= 1),
//                 then page K is served. The server counts the requests per name and page since it
//                 started, so a test that wants a fresh count adds a word of its own to the name.
//   moving-pK     the ranking moves after page K: from page K + 1 on, each place shows the member
//                 one place higher, so the last member of page K shows again first on page K + 1
//                 (and the forum's last member is on no page). Each moving part moves it once more.
//   overlap-pK    the ranking moves before page K, and pages show each member's own rank: from page
//                 K on, every page starts one place earlier, so page K opens with the last member of
//                 page K - 1 again, at that member's rank ((K - 1) x 20), and lists ranks (K - 1) x 20
//                 to K x 20 - 1 (the forum's last member is on no page). Each overlap part moves it
//                 once more.
//   toofast-pK    every request for page K answers "429 Too Many Requests" with "Retry-After: 1".
//   ...-pK-wN     after fail503-pK or toofast-pK: the answer says "Retry-After: N" (N seconds, 0 to
//                 86400); fail503 says none unless asked.
//   ...-pK-dN     the same, as an HTTP date N seconds after the server's clock at the answer.
//                 wN, dN and xN may follow the page in any order; the last of wN and dN counts.
//   cookie        a bot check: a request for any page without the cookie kCheckCookie is answered
//                 "302 Found" back to the very address it asked for, setting that cookie; a request
//                 that carries it is answered as usual (and only then counted for the faults above).
//   grouped       the count is written with "," between groups of three digits ("1,040").
//   empty-pK      page K lists no members (and still states the count).
//   endafter-pK   every page after K is answered with page 1, as the service does past the end of
//                 its list; the faults and page instructions then see page 1.
//   nolevel-pK    the first member of page K has no level cell: the later levels move up a row.
//   linebreak-pK  the name of the first member of page K holds a line break (before its number).
//   reversed-pK   page K lists its members lowest first: its levels rise down the page, out of the
//                 ranking's order.
//   formulas      member names begin in turn with "=", "+", "-", "@", a tab, a carriage return and
//                 "'=": what a spreadsheet would run, and a name a spreadsheet guard must keep.
//   weekly        the ranking changes from one snapshot to the next, as the service's does from one
//                 week to the next, while the forum's name stays the same. Snapshot 1 is the ranking
//                 every other forum shows; each later snapshot S is snapshot S - 1 after one week:
//                 kWeeklyLeavers members leave; kWeeklyClimbers members gain more experience than
//                 a member 3 to 12 places above them has, and climb past them (who fall);
//                 kWeeklyLevelUps members just below a level's threshold gain enough experience to
//                 reach it, and so a level; kWeeklyJoiners new members join somewhere in the list.
//                 The count grows by kWeeklyJoiners - kWeeklyLeavers. From snapshot 2 on, the rank
//                 change shows the move since the snapshot before (a member who joined shows none).
//                 The functions of forums.h take the snapshot (from 1; above kLastSnapshot counts as
//                 kLastSnapshot); the server picks it (see its --snapshot), and forums without
//                 "weekly" ignore it.
// K is a page number from 1. Instructions combine in any order, e.g. "members-4000-verify-p4-x1",
// "nocount-members-50", "members-1040-grouped-empty-p2" or "members-200000". When one page has
// several kinds of fault, its requests meet the 503 answers first, then the 429 answers, then the
// verification, then the page.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sample_forum {

// Where the service's verification page lives (on another host name).
inline constexpr std::string_view kVerificationPath = "/static/captcha/tuxing.html";
// The cookie a "cookie" forum sets and then asks for, as it goes into Set-Cookie and Cookie.
inline constexpr std::string_view kCheckCookieName = "BAIDUID";
inline constexpr std::string_view kCheckCookieValue = "KORVELRANVIKSAMPLE:FG=1";

inline constexpr std::int64_t kEveryRequest = std::numeric_limits<std::int64_t>::max();

// What a failing answer says in Retry-After: a number of seconds, or the date that many seconds on.
struct RetryAfter {
    std::int32_t seconds = 1;
    bool as_date = false;

    bool operator==(const RetryAfter&) const = default;
};

struct PageFault {
    std::int32_t page = 0;
    std::int64_t requests = kEveryRequest;                 // how many of the first requests for the page fail
    std::optional<RetryAfter> retry_after = std::nullopt;  // none: the answer has no Retry-After

    bool operator==(const PageFault&) const = default;
};

struct NameInstructions {
    std::optional<std::int32_t> members;
    std::vector<PageFault> unavailable;     // fail503-pK[-wN|-dN][-xN]
    std::vector<PageFault> verification;    // verify-pK[-xN]
    std::vector<std::int32_t> moves_after;  // moving-pK, in the order written
    // Initialised here, so that a list of the four above still names every instruction.
    std::vector<PageFault> too_fast = {};                   // toofast-pK[-wN|-dN][-xN]
    bool cookie_check = false;                              // cookie
    bool grouped_count = false;                             // grouped
    std::vector<std::int32_t> empty_pages = {};             // empty-pK
    std::optional<std::int32_t> ends_after = std::nullopt;  // endafter-pK: the smallest K written
    std::vector<std::int32_t> missing_level_pages = {};     // nolevel-pK
    std::vector<std::int32_t> line_break_pages = {};        // linebreak-pK
    std::vector<std::int32_t> reversed_pages = {};          // reversed-pK
    bool formula_names = false;                             // formulas
    bool weekly = false;                                    // weekly
    std::vector<std::int32_t> overlaps_from = {};           // overlap-pK, in the order written

    bool operator==(const NameInstructions&) const = default;
};

NameInstructions read_instructions(std::string_view forum_name);

enum class PageAnswer { ranking, unavailable, verification, too_fast };

// How many of the first requests for `page` fail, by kind (kEveryRequest: all of them). All 0
// for a page without faults, which the server then serves without counting its requests. The
// Retry-After of a kind is the first one its faults on the page ask for.
struct PageFaults {
    std::int64_t unavailable = 0;
    std::int64_t verification = 0;
    std::int64_t too_fast = 0;
    std::optional<RetryAfter> unavailable_retry_after;
    std::optional<RetryAfter> too_fast_retry_after;

    bool any() const { return unavailable > 0 || verification > 0 || too_fast > 0; }
};
// `page` is the page asked for; the faults are those of the page answered (page_answered).
PageFaults page_faults(std::string_view forum_name, std::int32_t page);

// The answer to request number `request_number` (from 1) for a page with `faults`.
PageAnswer page_answer(const PageFaults& faults, std::int64_t request_number);

// Where a verification redirect goes: the other host name of the same server ("localhost" for a
// request that came to "127.0.0.1", "127.0.0.1" for any other), with the address the client asked
// for as "backurl". `request_host` is the request's Host header.
std::string verification_address(std::string_view request_host, int port, std::string_view requested_address);

// The verification page (GBK): a whole page with no ranking and no member count on it.
std::string verification_page();

// The body of a 503 answer (GBK).
std::string unavailable_page();

// The body of a 429 answer (GBK).
std::string too_fast_page();

// The value of a Retry-After header: the seconds, or the HTTP date (IMF-fixdate, GMT) that many
// seconds after `now`.
std::string retry_after_value(const RetryAfter& retry_after, std::chrono::system_clock::time_point now);

// Whether a forum checks for the cookie (the "cookie" instruction).
bool checks_cookie(std::string_view forum_name);
// Whether a request's Cookie header ("a=b; c=d") carries kCheckCookieName=kCheckCookieValue.
bool carries_check_cookie(std::string_view cookie_header);
// The Set-Cookie value a "cookie" forum answers with.
std::string check_cookie_header();

// How many requests each page with counted faults has had, per forum name and page, since the
// counter was made. It keeps at most `capacity` pages: counting one more drops the page that was
// first counted longest ago, whose next request then counts from 1 again. So a server that is
// asked for endless distinct names keeps a bounded table (kCountedPagesKept pages, a few megabytes
// even for names of several kilobytes). Safe to use from several threads.
inline constexpr std::size_t kCountedPagesKept = 1024;
class RequestCounter {
public:
    explicit RequestCounter(std::size_t capacity = kCountedPagesKept) : capacity_(capacity > 0 ? capacity : 1) {}
    // The number of this request for the page, from 1.
    std::int64_t next(const std::string& forum_name, std::int32_t page);
    // How many requests the page has had, without counting one more: 0 when none is counted.
    std::int64_t count(const std::string& forum_name, std::int32_t page) const;
    std::size_t pages_counted() const;

private:
    using Key = std::pair<std::string, std::int32_t>;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::map<Key, std::int64_t> counts_;
    std::deque<std::map<Key, std::int64_t>::iterator> order_;  // oldest first
};

}  // namespace sample_forum
