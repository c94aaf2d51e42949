// What a walk keeps of the pages it has seen, apart from the network: the member count a page
// states, the last page it gives, the ranks that appeared (to tell which never did), and the pace.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace walk {

// The member count a page states, read as a whole decimal number; std::nullopt for anything else.
std::optional<std::int64_t> member_count_value(std::string_view text);

// The last page to ask for: the page quotient of the count (ranking::page_quotient) rounded up when
// a count is known, capped by `to`; std::nullopt when neither is known (go on until a page shows no
// rows).
std::optional<std::int32_t> last_page(std::optional<std::int64_t> member_count, std::optional<std::int32_t> to);

// The ranks written, to tell how many of a range never appeared.
class RankTally {
public:
    // Counts `rank` (a captured text) when it is a whole number from 1 to `limit`; a rank beyond
    // the pages asked for is not counted (a hostile page cannot make the tally large).
    void add(std::string_view rank, std::int64_t limit);
    // How many ranks from `first` to `last` were never added.
    std::int64_t missing(std::int64_t first, std::int64_t last) const;
    std::int64_t highest() const { return highest_; }

private:
    std::vector<bool> seen_;
    std::int64_t highest_ = 0;
};

// Pages a second over `elapsed_seconds` (0 before any time has passed), and the seconds the pages
// from `page` to `last` will take at that pace.
double pages_per_second(std::int64_t pages_done, double elapsed_seconds);
double seconds_left(std::int32_t page, std::int32_t last, double pages_per_second);

}  // namespace walk
