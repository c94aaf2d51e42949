// The instructions in a forum name, read from its parts, and the failing answers they ask for:
// which of a page's requests fail and how, their bodies, Retry-After, the cookie check and the
// request counter.
#include "sample_server/fault_instructions.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>

#include "sample_server/forums.h"
#include "sample_server/page_markup.h"
#include "text/decimal.h"
#include "text/percent_encoding.h"

namespace sample_forum {

namespace {

// At most `max_digits` decimal digits.
std::optional<std::int64_t> decimal(std::string_view text, int max_digits) {
    // The ceiling is the largest number with max_digits digits: 5 gives 99999, and 18 gives
    // eighteen nines, which still fits in std::int64_t. So the cast at the end keeps the value as
    // long as decimal_value returns nothing above that ceiling.
    std::uint64_t most = 9;
    for (int i = 1; i < max_digits; ++i) most = most * 10 + 9;
    const std::optional<std::uint64_t> value = text::decimal_value(text, most);
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

// The longest Retry-After a name can ask for: a day.
constexpr std::int64_t kLongestRetryAfter = 86400;

// "pK": a page number K from 1.
std::optional<std::int32_t> page_part(std::string_view text) {
    // Only a lower-case "p" opens a page, and an empty part from part_at fails here too.
    if (!text.starts_with('p')) return std::nullopt;
    const std::optional<std::int64_t> page = decimal(text.substr(1), 10);
    // "p0" and anything above the std::int32_t maximum are refused even when the digits parse, so
    // a page is always at least 1.
    if (!page || *page < 1 || *page > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(*page);
}

using Parts = std::vector<std::string_view>;

// The parts between "-" (a byte GBK never uses inside a character).
Parts name_parts(std::string_view forum_name) {
    // Every "-" ends a part, so "a--b" gives "a", "", "b", and an empty name gives one empty part.
    // An empty part is never an instruction, so it is just name.
    Parts parts;
    for (std::size_t begin = 0;;) {
        const std::size_t end = forum_name.find('-', begin);
        // With no "-" left, npos takes the rest of the name as the last part.
        parts.push_back(forum_name.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    return parts;
}

// The part at `index`, or an empty one past the last.
std::string_view part_at(const Parts& parts, std::size_t index) {
    // Looking ahead past the end thus needs no bounds check at each caller: the empty view matches
    // no instruction, page or suffix.
    return index < parts.size() ? parts[index] : std::string_view();
}

// The fault that "fail503", "verify" or "toofast" at parts[i] asks for, with the parts after it
// that it reads (`i` is left on the last of them); none, with `i` as it was, when no page follows.
std::optional<PageFault> read_page_fault(const Parts& parts, std::size_t& i) {
    const std::string_view word = parts[i];
    // When no valid page follows the word, `i` has not moved. The caller then reads the next part
    // as a word of its own, which is plain name unless it is another instruction.
    const std::optional<std::int32_t> page = page_part(part_at(parts, i + 1));
    if (!page) return std::nullopt;
    PageFault fault{*page, kEveryRequest, std::nullopt};
    // toofast always has a Retry-After, by default RetryAfter{}: 1 second, not a date. fail503
    // gets one only from a wN or dN.
    if (word == "toofast") fault.retry_after = RetryAfter{};
    // `i` now stands on the page part. Each suffix the loop accepts moves it one further, so the
    // caller's own ++i steps past the last part read.
    ++i;
    // Then xN, and for the answers that may say when to come back wN or dN, in any order.
    for (;;) {
        const std::string_view next = part_at(parts, i + 1);
        if (next.starts_with('x')) {
            const std::optional<std::int64_t> requests = decimal(next.substr(1), 18);
            // An unreadable or zero xN ends the suffixes without being consumed. For example,
            // "fail503-p2-x0" fails every request for page 2, and "x0" is then plain name.
            if (!requests || *requests < 1) break;
            fault.requests = *requests;
        } else if (word != "verify" && (next.starts_with('w') || next.starts_with('d'))) {
            const std::optional<std::int64_t> seconds = decimal(next.substr(1), 5);
            // kLongestRetryAfter (86400) fits in std::int32_t, so the cast below cannot overflow.
            if (!seconds || *seconds > kLongestRetryAfter) break;
            fault.retry_after = RetryAfter{static_cast<std::int32_t>(*seconds), next.starts_with('d')};
        } else {
            break;
        }
        ++i;
    }
    return fault;
}

// Where a page instruction ("moving", "overlap", "empty", "endafter", "nolevel", "reversed" or "linebreak") for
// `page` goes.
void add_page_instruction(std::string_view word, std::int32_t page, NameInstructions& instructions) {
    if (word == "moving") {
        instructions.moves_after.push_back(page);
    } else if (word == "overlap") {
        instructions.overlaps_from.push_back(page);
    } else if (word == "empty") {
        instructions.empty_pages.push_back(page);
    } else if (word == "endafter") {
        // value_or(page) makes the first endafter keep its own page. A later one lowers it only if
        // smaller: "endafter-p5-endafter-p3" gives 3.
        instructions.ends_after = std::min(instructions.ends_after.value_or(page), page);
    } else if (word == "nolevel") {
        instructions.missing_level_pages.push_back(page);
    } else if (word == "reversed") {
        instructions.reversed_pages.push_back(page);
    } else {
        instructions.line_break_pages.push_back(page);
    }
}

}  // namespace

NameInstructions read_instructions(std::string_view forum_name) {
    const Parts parts = name_parts(forum_name);
    NameInstructions instructions;
    // Each part is read in order, and a word that matches no instruction is passed over as name.
    // An instruction that takes a number advances `i` past it only when that number is valid.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view word = parts[i];
        if (word == "members") {
            // Up to 7 digits keeps the count within the std::int32_t cast while still reaching
            // 1,000,000.
            const std::optional<std::int64_t> count = decimal(part_at(parts, i + 1), 7);
            if (count && *count <= kMaximumMembers) {
                // Only the first valid members part sets the count. A later one still consumes its
                // number, so that number is not read again as a word.
                if (!instructions.members) instructions.members = static_cast<std::int32_t>(*count);
                ++i;
            }
        } else if (word == "fail503" || word == "verify" || word == "toofast") {
            const std::optional<PageFault> fault = read_page_fault(parts, i);
            // `i` was left unchanged, so the next turn reads the part that was expected to be the
            // page.
            if (!fault) continue;
            (word == "verify"    ? instructions.verification
             : word == "toofast" ? instructions.too_fast
                                 : instructions.unavailable)
                .push_back(*fault);
        } else if (word == "moving" || word == "overlap" || word == "empty" || word == "endafter" ||
                   word == "nolevel" || word == "reversed" || word == "linebreak") {
            const std::optional<std::int32_t> page = page_part(part_at(parts, i + 1));
            if (!page) continue;
            ++i;
            add_page_instruction(word, *page, instructions);
        } else if (word == "cookie") {
            instructions.cookie_check = true;
        } else if (word == "grouped") {
            instructions.grouped_count = true;
        } else if (word == "formulas") {
            instructions.formula_names = true;
        } else if (word == "weekly") {
            instructions.weekly = true;
        }
    }
    return instructions;
}

PageFaults page_faults(std::string_view forum_name, std::int32_t page) {
    // The whole name is parsed again on each call. The page is then mapped through page_answered,
    // so faults written for the page served apply, not those for the page asked for.
    const NameInstructions instructions = read_instructions(forum_name);
    page = page_answered(forum_name, page);
    const auto total = [page](const std::vector<PageFault>& faults) {
        std::int64_t requests = 0;
        for (const PageFault& fault : faults) {
            if (fault.page != page) continue;
            // Faults of one kind on the same page add up, saturating at kEveryRequest. For
            // example, x2 and x3 give 5, and any fault without xN makes the total "every request".
            // The check subtracts before adding, so the sum never overflows.
            requests = fault.requests > kEveryRequest - requests ? kEveryRequest : requests + fault.requests;
        }
        return requests;
    };
    const auto retry_after = [page](const std::vector<PageFault>& faults) -> std::optional<RetryAfter> {
        for (const PageFault& fault : faults) {
            // Only the first fault on the page that names a Retry-After counts. The verification
            // kind has none.
            if (fault.page == page && fault.retry_after) return fault.retry_after;
        }
        return std::nullopt;
    };
    PageFaults faults;
    faults.unavailable = total(instructions.unavailable);
    faults.verification = total(instructions.verification);
    faults.too_fast = total(instructions.too_fast);
    faults.unavailable_retry_after = retry_after(instructions.unavailable);
    faults.too_fast_retry_after = retry_after(instructions.too_fast);
    return faults;
}

PageAnswer page_answer(const PageFaults& faults, std::int64_t request_number) {
    // Each kind takes the requests after the kinds before it; "for ever" hides what comes after.
    std::int64_t before = 0;
    // The order of this list is the order a request meets the kinds in. Example: unavailable 2,
    // too_fast 1, verification 0. Requests 1 and 2 get unavailable, request 3 (3 - 2 = 1 ≤ 1) gets
    // too_fast, and request 4 onward gets the ranking.
    const std::pair<std::int64_t, PageAnswer> kinds[] = {{faults.unavailable, PageAnswer::unavailable},
                                                         {faults.too_fast, PageAnswer::too_fast},
                                                         {faults.verification, PageAnswer::verification}};
    for (const auto& [requests, answer] : kinds) {
        // A kind with 0 requests never matches, since request_number is already past `before`. If
        // an earlier kind covers every request, it has already returned.
        if (request_number - before <= requests) return answer;
        // The running total saturates like total in page_faults, so a kEveryRequest kind cannot
        // overflow `before`.
        before = requests > kEveryRequest - before ? kEveryRequest : before + requests;
    }
    return PageAnswer::ranking;
}

std::string verification_address(std::string_view request_host, int port, std::string_view requested_address) {
    // The host name without its port ("[::1]:8080" keeps its brackets).
    std::string_view host = request_host;
    const std::size_t colon = host.rfind(':');
    // The last colon is a port separator only if no "]" follows it. So "localhost:8080" becomes
    // "localhost", and "[::1]:8080" becomes "[::1]", while a bare "[::1]" keeps all its colons.
    if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos)
        host = host.substr(0, colon);
    std::string address = "http://";
    // The redirect always changes the host name, so the client must send a request to a different
    // host. The port comes from the argument, not from the Host header.
    address += host == "127.0.0.1" ? "localhost" : "127.0.0.1";
    address += ':';
    address += std::to_string(port);
    address += kVerificationPath;
    address += "?ak=korvel-ranvik-sample&backurl=";
    // The address asked for is percent-encoded so that its own "?", "&" and "=" stay inside the
    // backurl value.
    address += text::percent_encode(requested_address);
    return address;
}

std::string verification_page() {
    PageWriter page;
    // The meta charset names GBK to match the bytes produced by PageWriter::gbk below.
    page << "<!DOCTYPE html>\n<html>\n<head>\n"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">\n"
            "<title>百度安全验证</title>\n</head>\n<body>\n"
            "<div class=\"timeout\"><div class=\"timeout-img\"></div>\n"
            "<p class=\"timeout-title\">网络不给力，请稍后重试</p>\n"
            "<p class=\"timeout-tip\">请完成下方验证后继续操作</p>\n"
            "<div id=\"captcha\" class=\"vcode-body\"><div class=\"vcode-spin\"></div>"
            "<p class=\"vcode-tip\">请拖动下方滑块完成拼图</p></div>\n"
            "<a class=\"timeout-button\" href=\"javascript:location.reload()\">返回首页</a>\n"
            "</div>\n</body>\n</html>\n";
    return page.gbk();
}

std::string unavailable_page() {
    PageWriter page;
    page << "<!DOCTYPE html>\n<html>\n<head>\n"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">\n"
            "<title>503 Service Unavailable</title>\n</head>\n<body>\n"
            "<h1>503 Service Unavailable</h1>\n<p>服务暂时不可用，请稍后再试。</p>\n</body>\n</html>\n";
    return page.gbk();
}

std::string too_fast_page() {
    PageWriter page;
    page << "<!DOCTYPE html>\n<html>\n<head>\n"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">\n"
            "<title>429 Too Many Requests</title>\n</head>\n<body>\n"
            "<h1>429 Too Many Requests</h1>\n<p>访问过于频繁，请稍后再试。</p>\n</body>\n</html>\n";
    return page.gbk();
}

std::string retry_after_value(const RetryAfter& retry_after, std::chrono::system_clock::time_point now) {
    // Seconds are written as a bare number, for example "30".
    if (!retry_after.as_date) return std::to_string(retry_after.seconds);
    static constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Whole seconds, rounded up, so that the date is never before the wait it stands for.
    const auto when = std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::seconds(retry_after.seconds);
    // Flooring to whole days gives both the calendar date and, by subtraction, the time within
    // that day, always under 24 hours.
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(when - day);
    // The leading zero goes in as one character: GCC 12 takes "0" + a string here for an
    // overlapping copy and warns (-Wrestrict).
    const auto two = [](long value) {
        std::string digits = std::to_string(value);
        if (value < 10) digits.insert(digits.begin(), '0');
        return digits;
    };
    // c_encoding counts from 0 for Sunday, which matches the order of kDays. The month below
    // counts from 1, hence the -1.
    std::string text(kDays[std::chrono::weekday(day).c_encoding()]);
    text += ", ";
    text += two(static_cast<unsigned>(date.day()));
    text += ' ';
    text += kMonths[static_cast<unsigned>(date.month()) - 1];
    text += ' ';
    // The year is written without padding.
    text += std::to_string(static_cast<int>(date.year()));
    text += ' ';
    text += two(time.hours().count());
    text += ':';
    text += two(time.minutes().count());
    text += ':';
    text += two(static_cast<long>(time.seconds().count()));
    text += " GMT";
    return text;
}

bool checks_cookie(std::string_view forum_name) { return read_instructions(forum_name).cookie_check; }

bool carries_check_cookie(std::string_view cookie_header) {
    // "name=value" pairs separated by ";" and optional spaces.
    while (!cookie_header.empty()) {
        // With no ";" left, npos takes the rest of the header as the last pair.
        const std::size_t end = cookie_header.find(';');
        std::string_view pair = cookie_header.substr(0, end);
        while (pair.starts_with(' ')) pair.remove_prefix(1);
        while (pair.ends_with(' ')) pair.remove_suffix(1);
        const std::size_t equals = pair.find('=');
        // The name and value must match exactly, case included. The first "=" splits the pair, so
        // a value that itself holds "=" still compares whole. An empty header has no pairs and
        // gives false.
        if (equals != std::string_view::npos && pair.substr(0, equals) == kCheckCookieName &&
            pair.substr(equals + 1) == kCheckCookieValue) {
            return true;
        }
        if (end == std::string_view::npos) break;
        cookie_header.remove_prefix(end + 1);
    }
    return false;
}

std::string check_cookie_header() {
    std::string header(kCheckCookieName);
    header += '=';
    header += kCheckCookieValue;
    // With Path=/ the client sends the cookie back for every path on the host, so the redirect
    // target carries it.
    header += "; Path=/";
    return header;
}

std::int64_t RequestCounter::next(const std::string& forum_name, std::int32_t page) {
    const std::lock_guard lock(mutex_);
    // A new page starts at 0, so the ++ below makes its first request number 1.
    const auto [at, inserted] = counts_.try_emplace({forum_name, page}, 0);
    if (inserted) {
        // std::map iterators stay valid while other entries are inserted or erased, so the deque
        // can hold them. An entry is recorded only when first counted: a page counted again keeps
        // its place, and the oldest is dropped first whatever its use since.
        order_.push_back(at);
        // Since capacity_ is at least 1, the front here is never the entry just inserted.
        if (order_.size() > capacity_) {
            counts_.erase(order_.front());
            order_.pop_front();
        }
    }
    return ++at->second;
}

std::int64_t RequestCounter::count(const std::string& forum_name, std::int32_t page) const {
    const std::lock_guard lock(mutex_);
    const auto at = counts_.find({forum_name, page});
    // A page never counted, or already dropped, reads 0, and the lookup adds nothing to the table.
    return at == counts_.end() ? 0 : at->second;
}

std::size_t RequestCounter::pages_counted() const {
    const std::lock_guard lock(mutex_);
    // This stays at or below capacity_, since next erases as soon as an insertion goes past it.
    return counts_.size();
}

}  // namespace sample_forum
