// How long an export waits before it asks for a page again: its own doubling wait, capped so
// that a page that keeps failing cannot hold an export for days, and the wait a server asks for
// with Retry-After, within a limit of its own.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace walk {

// The longest wait between two tries of a page, however many tries came before.
inline constexpr std::chrono::milliseconds kLongestRetryWait{60'000};
// The longest wait a Retry-After answer is granted.
inline constexpr std::chrono::seconds kLongestRetryAfter{600};

// The wait before retry number `retry` (1 for the first retry): `first_wait` doubled once for
// each retry before it, never more than kLongestRetryWait. A retry number below 1 is taken as 1;
// a first wait of 0 or less gives 0.
std::chrono::milliseconds retry_wait(int retry, std::chrono::milliseconds first_wait);

// The wait a Retry-After header value asks for, relative to `now`: either a number of seconds
// (decimal digits only) or an HTTP date (the IMF-fixdate that servers send, "Sun, 06 Nov 1994
// 08:49:37 GMT", and the two older forms that recipients still accept, "Sunday, 06-Nov-94
// 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994"), with white space around it allowed. A date that
// has passed asks for no wait (0 s); every wait is capped at kLongestRetryAfter. std::nullopt when
// the value is neither form (a sign, a fraction, a date that does not exist, trailing words).
std::optional<std::chrono::seconds> retry_after(std::string_view value, std::chrono::system_clock::time_point now);

}  // namespace walk
