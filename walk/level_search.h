// The members at each level of a forum without reading every page of its ranking.
//
// The service lists a forum's members by experience, highest first, and a member's level follows
// from experience by fixed thresholds, so down the ranking the levels never rise: each level's
// members stand together. Between two pages read, when the last level of the upper one is the first
// of the lower one, every page between them holds that level only and need not be read; otherwise
// the page halfway between is read, and so on. About 18 x log2(pages) pages tell every boundary,
// and each page read serves every boundary it holds.
//
// The counts are exact for a ranking in level order (the members of a page not read count at the
// level of the pages around it, whatever their cells say). Each page read is checked: its levels never
// rise down the page, nor from the page read above it to the one read below it. A page out of order
// makes the search no longer trustworthy: from then on every page not yet read is read, and the
// counts are those of the pages themselves.
//
// No network here: the caller reads the pages the search asks for (walk/level_walk.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace walk {

inline constexpr std::int32_t kTopLevel = 18;

// How the counts were made.
enum class LevelMethod {
    search,  // boundaries found by the search, the pages between them counted as full
    read,    // a page was out of order: every page was read
};

struct LevelTally {
    // members[L] for L from 1 to 18; members[0]: those whose level cell is no level.
    std::array<std::int64_t, kTopLevel + 1> members{};
    std::int64_t total = 0;
    std::int32_t pages_read = 0;
    std::int32_t pages = 0;
    LevelMethod method = LevelMethod::search;
    std::optional<std::int32_t> out_of_order;  // the first page found out of order
};

class LevelSearch {
public:
    // A ranking of `pages` pages of `per_page` members each but the last.
    LevelSearch(std::int32_t pages, std::int32_t per_page);

    // The next page to read; none once the counts are known.
    std::optional<std::int32_t> next_page() const;
    // Takes page `page` as read: its members' levels in rank order (0 for a cell that is no level
    // from 1 to 18). Returns false when the page is out of order (then every page is read).
    bool take(std::int32_t page, const std::vector<std::int32_t>& levels);

    // The highest page read before `page` (0 when none is).
    std::int32_t last_read_before(std::int32_t page) const;
    // The service's list ends at `page`, before the count's last page: pages past it are not the
    // forum's, and those read are forgotten.
    void end_at(std::int32_t page);

    // The counts; complete once next_page() says none.
    LevelTally tally() const;
    std::int32_t pages() const { return pages_; }

private:
    bool in_order(std::int32_t page, const std::vector<std::int32_t>& levels) const;
    // The page between two pages read that the search wants next, if any.
    std::optional<std::int32_t> between(std::int32_t upper, std::int32_t lower) const;

    std::int32_t pages_;
    std::int32_t per_page_;
    std::map<std::int32_t, std::vector<std::int32_t>> read_;
    std::optional<std::int32_t> out_of_order_;
};

}  // namespace walk
