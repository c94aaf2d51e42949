// The sample forum: member ranking pages shaped like the forum service's own, made up from the
// forum name alone, so that the tool, its tests, its benchmarks and its demo never need the
// internet. Everything here is pure: the same name and page always give the same bytes.
//
// What a forum looks like:
// - Its member list and member count follow from a hash of the name's GBK bytes: between
//   kMinimumMembers and kMinimumMembers + kMemberSpread - 1 members, ranked 1, 2, 3, ... with
//   strictly falling experience points. A name can ask for another count (see below).
// - Page p (1-based) lists members 20 * (p - 1) + 1 to 20 * p; the last page may hold fewer.
//   Pages past the last one, page 0 and negative pages are whole pages without any member rows.
// - Every page states "本吧会员数" with the count, except for forums whose name starts with the
//   ASCII bytes "nocount" (kNoCountPrefix): their pages list members but state no count.
// - Member names are written as the service writes them on a GBK page: HTML-escaped ("&" as
//   "&amp;", "<" as "&lt;", ...), and each character outside GBK (an emoji, a rare ideograph) as a
//   decimal numeric character reference ("&#128512;"). On every full page, ranks ending in 0 to 9
//   cycle through the kinds of name (Chinese, ASCII, "&", emoji, "<...>", quotes, ...). Within a
//   forum no two ranks share a name, as on the service, where a name is an account.
//
// How a page is marked up, as the service does it (and as scrapers of the service rely on): each
// member is one line, `<tr class="drl_list_item">` with no white space between its cells:
//   <td class="drl_item_index"><p class="drl_item_index_1">1</p></td>   (_1 _2 _3, then _nor)
//   <td class="drl_item_name"><div class="drl_item_card[ drl_item_vip]"><a href="/home/main?un=
//     NAME&fr=furank" class="drl_item_name_top|drl_item_name_nor" target="_blank" username="NAME">
//     NAME</a></div></td>
//   <td class="drl_item_title"><div class="bg_lvN">TITLE</div></td>
//   <td class="drl_item_exp"><span>POINTS</span></td>
//   <td class="drl_item_status"><img src="http://IMAGE_HOST/tb/static-member/img/furank_num_K.png"
//     title=""><span>AMOUNT</span></td>
// The count is `本吧会员数：<span class="drl_info_txt_gray">N</span>`, and the pager is
// `<ul class="p_rank_pager" data-field='{"cur_page":P,"total_num":PAGES}'>`.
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
//                 The functions below take the snapshot (from 1; above kLastSnapshot counts as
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

inline constexpr std::int32_t kMinimumMembers = 25;
inline constexpr std::int32_t kMemberSpread = 4000;
inline constexpr std::int32_t kMaximumMembers = 1'000'000;
inline constexpr std::string_view kNoCountPrefix = "nocount";
// Where the service's verification page lives (on another host name).
inline constexpr std::string_view kVerificationPath = "/static/captcha/tuxing.html";
// The cookie a "cookie" forum sets and then asks for, as it goes into Set-Cookie and Cookie.
inline constexpr std::string_view kCheckCookieName = "BAIDUID";
inline constexpr std::string_view kCheckCookieValue = "KORVELRANVIKSAMPLE:FG=1";
// What one week changes in a "weekly" forum, and the last snapshot that still changes.
inline constexpr std::int32_t kWeeklyLeavers = 2;
inline constexpr std::int32_t kWeeklyClimbers = 2;
inline constexpr std::int32_t kWeeklyLevelUps = 2;
inline constexpr std::int32_t kWeeklyJoiners = 4;
inline constexpr std::int32_t kLastSnapshot = 100;

// How the service draws the rank change: the number in the image's file name.
enum class RankChange { unchanged = 0, up = 1, down = 2 };

struct Member {
    std::int32_t rank = 0;
    std::string name;        // UTF-8, as a person reads it (not escaped)
    std::int32_t level = 0;  // 1 to 18
    std::int64_t experience = 0;
    RankChange change = RankChange::unchanged;
    std::int32_t change_amount = 0;  // 0 when unchanged (the page then shows an empty amount)
    bool vip = false;                // a paying member: the name's card also has "drl_item_vip"
    bool level_cell = true;          // false: the row has no level cell ("nolevel-pK")

    bool operator==(const Member&) const = default;
};

// `forum_name` is always the raw GBK bytes of the name, as the server decodes them from "kw".
// `snapshot`: the week of a "weekly" forum (ignored by the others).
std::int32_t member_count(std::string_view forum_name, std::int32_t snapshot = 1);
bool states_member_count(std::string_view forum_name);
std::int32_t page_count(std::string_view forum_name, std::int32_t snapshot = 1);

// The member at `rank` (1 to member_count) of the ranking as it stands before any "moving-pK".
Member member_at(std::string_view forum_name, std::int32_t rank);

// The members listed on `page`; empty outside 1 to page_count. On a moving forum, pages after the
// move list the moved ranking: each Member's rank is the place it is shown at. The page
// instructions apply: past "endafter-pK" these are page 1's members, "empty-pK" lists none, and
// "nolevel-pK" and "linebreak-pK" change page K's first member.
// On a "weekly" forum the members are those of `snapshot`.
std::vector<Member> members_on_page(std::string_view forum_name, std::int32_t page, std::int32_t snapshot = 1);

// The page the forum answers when asked for `page`: 1 past an "endafter-pK", else `page`.
std::int32_t page_answered(std::string_view forum_name, std::int32_t page);

// The member count as a page writes it: decimal digits, with "," between groups of three digits
// for a "grouped" forum.
std::string written_member_count(std::string_view forum_name, std::int32_t snapshot = 1);

// The member's name as the page writes it: HTML-escaped, then GBK with a numeric character
// reference for every character GBK lacks.
std::string name_as_written(const Member& member);

// HTML escaping of UTF-8 text: & < > " and ' become &amp; &lt; &gt; &quot; &#39;.
std::string escape_html(std::string_view utf8);

// What one ranking page shows: the forum it belongs to, where it stands in the forum's pages, its
// member rows and the member count it states.
struct PageContents {
    std::string forum_name;  // the raw GBK bytes of the name
    std::int32_t page = 1;
    std::int32_t pages = 0;  // how many pages the pager offers
    std::vector<Member> members;
    // The text after "本吧会员数" (UTF-8; digits on the service, but any text is written as given);
    // none: the page states no count.
    std::optional<std::string> member_count_text;
};

// The whole page (GBK bytes) showing `contents` in the service's markup, with the rank-change
// images under `image_host`. A page without members says there is no ranking data.
std::string page_of(const PageContents& contents, std::string_view image_host);

// The whole ranking page (GBK bytes) for `page` of `forum_name`, with the rank-change images
// under `image_host`: page_of with the forum's own members and count.
std::string ranking_page(std::string_view forum_name, std::int32_t page, std::string_view image_host,
                         std::int32_t snapshot = 1);

// ---- Instructions in the name, and the answers they ask for ----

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
    bool formula_names = false;                             // formulas
    bool weekly = false;                                    // weekly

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

// Whether a forum's ranking changes from snapshot to snapshot (the "weekly" instruction).
bool changes_weekly(std::string_view forum_name);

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
