/*
 * Chooses which ranking pages to read so that the members at each level can be counted without
 * reading them all. read_ keeps the levels of each page read, ordered by page. next_page asks for
 * page 1, then the last page, then a page inside the first gap between two read pages whose
 * bordering levels differ. take stores each page and checks it against its read neighbours. After
 * the first page out of order, every unread page is asked for in turn. tally sums the cells read
 * and counts each skipped gap as full pages of its shared level.
 */
#include "walk/level_search.h"

#include <iterator>

namespace walk {

namespace {

// The first and the last level on a page that is one (a cell that is no level tells nothing).
std::optional<std::int32_t> first_level(const std::vector<std::int32_t>& levels) {
    // Cells of 0 are skipped, so a page whose cells are all 0 has no first or last level.
    for (const std::int32_t level : levels) {
        if (level != 0) return level;
    }
    return std::nullopt;
}

std::optional<std::int32_t> last_level(const std::vector<std::int32_t>& levels) {
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        if (*level != 0) return *level;
    }
    return std::nullopt;
}

// Whether the levels never rise down the page.
bool falling(const std::vector<std::int32_t>& levels) {
    std::optional<std::int32_t> above;
    for (const std::int32_t level : levels) {
        if (level == 0) continue;
        // Equal levels are allowed; zeros are skipped, so each level is compared with the last
        // nonzero level above it.
        if (above && level > *above) return false;
        above = level;
    }
    return true;
}

// Whether every page between `upper` and `lower` holds the level both show where they meet.
bool same_level_between(const std::vector<std::int32_t>& upper, const std::vector<std::int32_t>& lower) {
    const std::optional<std::int32_t> above = last_level(upper);
    // Both levels must exist and be equal, so a page without any level cells never lets a gap be
    // skipped.
    return above && above == first_level(lower);
}

}  // namespace

LevelSearch::LevelSearch(std::int32_t pages, std::int32_t per_page) : pages_(pages), per_page_(per_page) {}

std::optional<std::int32_t> LevelSearch::between(std::int32_t upper, std::int32_t lower) const {
    // Adjacent pages leave no gap to read.
    if (lower <= upper + 1) return std::nullopt;
    // Once out of order, the search reads page by page from the top of each gap.
    if (out_of_order_) return upper + 1;
    if (same_level_between(read_.at(upper), read_.at(lower))) return std::nullopt;
    // Halves the gap: for upper 1 and lower 100 it asks for page 1 + 99/2 = 50.
    return upper + (lower - upper) / 2;
}

std::optional<std::int32_t> LevelSearch::next_page() const {
    if (pages_ <= 0) return std::nullopt;
    if (!read_.contains(1)) return 1;
    if (!read_.contains(pages_)) return pages_;
    // Walks neighbouring pairs in page order and returns the first gap that wants a page, so the
    // search fills in from the top down.
    for (auto upper = read_.begin(), lower = std::next(upper); lower != read_.end(); ++upper, ++lower) {
        if (const std::optional<std::int32_t> page = between(upper->first, lower->first)) return page;
    }
    return std::nullopt;
}

bool LevelSearch::in_order(std::int32_t page, const std::vector<std::int32_t>& levels) const {
    if (!falling(levels)) return false;
    // lower is the first page read after `page`. The page before it may be `page` itself when it
    // was read already, hence the `< page` test below.
    const auto lower = read_.upper_bound(page);
    if (lower != read_.end()) {
        const std::optional<std::int32_t> last = last_level(levels);
        const std::optional<std::int32_t> below = first_level(lower->second);
        // The page read below must not start at a higher level than this page ends with.
        if (last && below && *below > *last) return false;
    }
    if (lower != read_.begin() && std::prev(lower)->first < page) {
        const std::optional<std::int32_t> above = last_level(std::prev(lower)->second);
        const std::optional<std::int32_t> first = first_level(levels);
        if (above && first && *first > *above) return false;
    }
    return true;
}

bool LevelSearch::take(std::int32_t page, const std::vector<std::int32_t>& levels) {
    const bool ordered = in_order(page, levels);
    // Only the first page found out of order is recorded; the page is stored either way.
    if (!ordered && !out_of_order_) out_of_order_ = page;
    read_[page] = levels;
    return ordered;
}

std::int32_t LevelSearch::last_read_before(std::int32_t page) const {
    const auto at = read_.lower_bound(page);
    // Returns 0 when no page before `page` has been read.
    return at == read_.begin() ? 0 : std::prev(at)->first;
}

void LevelSearch::end_at(std::int32_t page) {
    pages_ = page;
    // Forgets every page read after `page`; `page` itself is kept.
    read_.erase(read_.upper_bound(page), read_.end());
}

LevelTally LevelSearch::tally() const {
    LevelTally tally;
    tally.pages = pages_;
    tally.pages_read = static_cast<std::int32_t>(read_.size());
    tally.method = out_of_order_ ? LevelMethod::read : LevelMethod::search;
    tally.out_of_order = out_of_order_;
    for (auto page = read_.begin(); page != read_.end(); ++page) {
        for (const std::int32_t level : page->second) {
            // A level outside 1..kTopLevel counts in members[0].
            ++tally.members[level >= 1 && level <= kTopLevel ? level : 0];
            ++tally.total;
        }
        const auto lower = std::next(page);
        if (lower == read_.end() || lower->first <= page->first + 1) continue;
        // Pages left unread between two of one level: full pages of that level.
        if (!out_of_order_ && same_level_between(page->second, lower->second)) {
            // For example, pages 10 and 50 meeting at level 5 with 20 per page add 20 * 39 = 780
            // members to members[5]. The product is taken in 64 bits.
            const std::int64_t members = std::int64_t{per_page_} * (lower->first - page->first - 1);
            // last_level has a value here, because same_level_between just returned true.
            tally.members[*last_level(page->second)] += members;
            tally.total += members;
        }
    }
    return tally;
}

}  // namespace walk
