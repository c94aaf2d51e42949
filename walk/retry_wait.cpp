#include "walk/retry_wait.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace walk {

namespace {

using std::chrono::seconds;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at the front of `text` and removes them.
std::optional<int> take_digits(std::string_view& text, std::size_t count) {
    if (text.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (!is_digit(text[k])) return std::nullopt;
        value = value * 10 + (text[k] - '0');
    }
    text.remove_prefix(count);
    return value;
}

bool take(std::string_view& text, std::string_view expected) {
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
}

constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

template <std::size_t N>
bool take_one_of(std::string_view& text, const std::array<std::string_view, N>& names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return take(text, name); });
}

std::optional<int> take_month(std::string_view& text) {
    for (std::size_t k = 0; k < kMonths.size(); ++k) {
        if (take(text, kMonths[k])) return static_cast<int>(k + 1);
    }
    return std::nullopt;
}

// "HH:MM:SS" as seconds into the day (a leap second's 60 is accepted, as the date grammar does).
std::optional<int> take_time_of_day(std::string_view& text) {
    const std::optional<int> hour = take_digits(text, 2);
    if (!hour || !take(text, ":")) return std::nullopt;
    const std::optional<int> minute = take_digits(text, 2);
    if (!minute || !take(text, ":")) return std::nullopt;
    const std::optional<int> second = take_digits(text, 2);
    if (!second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    return *hour * 3600 + *minute * 60 + *second;
}

std::optional<std::chrono::sys_seconds> moment(int year, int month, int day, int time_of_day) {
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days{date} + seconds{time_of_day};
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::chrono::sys_seconds> imf_fixdate(std::string_view text) {
    if (!take_one_of(text, kDays) || !take(text, ", ")) return std::nullopt;
    const std::optional<int> day = take_digits(text, 2);
    if (!day || !take(text, " ")) return std::nullopt;
    const std::optional<int> month = take_month(text);
    if (!month || !take(text, " ")) return std::nullopt;
    const std::optional<int> year = take_digits(text, 4);
    if (!year || !take(text, " ")) return std::nullopt;
    const std::optional<int> time = take_time_of_day(text);
    if (!time || text != " GMT") return std::nullopt;
    return moment(*year, *month, *day, *time);
}

// "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year more than 50 years ahead of `now` is the
// latest past year that ends in those digits.
std::optional<std::chrono::sys_seconds> rfc850_date(std::string_view text, std::chrono::system_clock::time_point now) {
    if (!take_one_of(text, kLongDays) || !take(text, ", ")) return std::nullopt;
    const std::optional<int> day = take_digits(text, 2);
    if (!day || !take(text, "-")) return std::nullopt;
    const std::optional<int> month = take_month(text);
    if (!month || !take(text, "-")) return std::nullopt;
    const std::optional<int> two_digits = take_digits(text, 2);
    if (!two_digits || !take(text, " ")) return std::nullopt;
    const std::optional<int> time = take_time_of_day(text);
    if (!time || text != " GMT") return std::nullopt;
    const int this_year =
        static_cast<int>(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(now)}.year());
    int year = this_year / 100 * 100 + *two_digits;
    if (year > this_year + 50) year -= 100;
    return moment(year, *month, *day, *time);
}

// "Sun Nov  6 08:49:37 1994": the day of the month is two characters, a space before one digit.
std::optional<std::chrono::sys_seconds> asctime_date(std::string_view text) {
    if (!take_one_of(text, kDays) || !take(text, " ")) return std::nullopt;
    const std::optional<int> month = take_month(text);
    if (!month || !take(text, " ")) return std::nullopt;
    take(text, " ");
    const std::optional<int> day = take_digits(text, text.size() >= 2 && is_digit(text[1]) ? 2 : 1);
    if (!day || !take(text, " ")) return std::nullopt;
    const std::optional<int> time = take_time_of_day(text);
    if (!time || !take(text, " ")) return std::nullopt;
    const std::optional<int> year = take_digits(text, 4);
    if (!year || !text.empty()) return std::nullopt;
    return moment(*year, *month, *day, *time);
}

}  // namespace

std::chrono::milliseconds retry_wait(int retry, std::chrono::milliseconds first_wait) {
    if (first_wait.count() <= 0) return std::chrono::milliseconds{0};
    std::chrono::milliseconds wait = std::min(first_wait, kLongestRetryWait);
    for (int k = 1; k < retry && wait < kLongestRetryWait; ++k) wait = std::min(wait * 2, kLongestRetryWait);
    return wait;
}

std::optional<std::chrono::seconds> retry_after(std::string_view value, std::chrono::system_clock::time_point now) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;

    if (std::all_of(value.begin(), value.end(), is_digit)) {
        // Any number of digits: past the cap, the rest of them cannot matter.
        std::int64_t delay = 0;
        for (const char c : value) {
            delay = std::min<std::int64_t>(delay * 10 + (c - '0'), kLongestRetryAfter.count());
        }
        return seconds{delay};
    }

    std::optional<std::chrono::sys_seconds> when = imf_fixdate(value);
    if (!when) when = rfc850_date(value, now);
    if (!when) when = asctime_date(value);
    if (!when) return std::nullopt;
    // In whole seconds: the clock's own ticks (nanoseconds) overflow for a date past 2262 or
    // before 1677, and "Fri, 31 Dec 9999 23:59:58 GMT" would come out as a date long past. The part
    // of a second already gone from `now` is rounded up, as the wait left is.
    const seconds left = *when - std::chrono::floor<seconds>(now);
    return std::clamp(left, seconds{0}, kLongestRetryAfter);
}

}  // namespace walk
