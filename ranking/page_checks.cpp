/*
 * Turns a parsed page's ranks, column match counts and page facts into decisions: whether the
 * ranks fit the page asked for, which columns are shifted, missing or unaligned, the text of the
 * warnings about them, and the export's next step. check_columns produces the ColumnCheck that
 * shifted_column_reason, column_warnings and drop_unaligned_rank_changes read. ColumnWarnings
 * remembers, across a run, which faults it has already reported. next_page_step reads the outcome
 * of listed_ranks through PageFacts.
 */
#include "ranking/page_checks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ranking/ranking_query.h"

namespace ranking {

namespace {

// A rank in digits as a number; INT64_MAX when it has more digits than 64 bits hold, none when it
// is not all digits (or empty).
std::optional<std::int64_t> rank_value(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Stops before value * 10 + digit could pass INT64_MAX, so an over-long rank saturates
        // instead of overflowing.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::numeric_limits<std::int64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

std::size_t matches_of(const ColumnMatches& matches, RankingColumn column) {
    switch (column) {
    case RankingColumn::rank: return matches.rank;
    case RankingColumn::member_name: return matches.member_name;
    case RankingColumn::level: return matches.level;
    case RankingColumn::experience: return matches.experience;
    case RankingColumn::rank_change: return matches.rank_change;
    }
    return 0;
}

// "19 names for 20 ranks", or "more names than the 20 ranks" (matches are counted to one beyond).
std::string matches_for_ranks(const ColumnMatches& matches, RankingColumn column) {
    const std::size_t found = matches_of(matches, column);
    const std::string ranks = std::to_string(matches.rank);
    const std::string what =
        column == RankingColumn::member_name ? std::string("names") : std::string(column_name(column)) + " matches";
    // With 20 ranks and 21 names, this gives "more names than the 20 ranks".
    if (found > matches.rank) return "more " + what + " than the " + ranks + " ranks";
    return std::to_string(found) + " " + what + " for " + ranks + " ranks";
}

}  // namespace

ListedRanks listed_ranks(std::int32_t page, const std::vector<RankingRow>& rows) {
    // Computed in 64 bits so that a large page number cannot overflow; with a PAGE_SIZE of 20,
    // page 3 spans ranks 41 to 60.
    const std::int64_t first = (std::int64_t{page} - 1) * PAGE_SIZE + 1;
    const std::int64_t last = std::int64_t{page} * PAGE_SIZE;
    ListedRanks listed;
    for (const RankingRow& row : rows) {
        const std::optional<std::int64_t> rank = rank_value(row.rank);
        if (!rank) continue;
        listed.highest = std::max(listed.highest, *rank);
        // Zero marks lowest as not yet set, so the first rank in digits seeds it.
        listed.lowest = listed.lowest == 0 ? *rank : std::min(listed.lowest, *rank);
        if (*rank < first || *rank > last) listed.page_asked = false;
    }
    return listed;
}

// A page of 1 or less clamps to zero ranks before it; page 3 gives 2 x PAGE_SIZE.
std::int64_t ranks_before(std::int32_t page) { return std::max<std::int64_t>(std::int64_t{page} - 1, 0) * PAGE_SIZE; }

std::string_view column_name(RankingColumn column) {
    switch (column) {
    case RankingColumn::rank: return "rank";
    case RankingColumn::member_name: return "name";
    case RankingColumn::level: return "level";
    case RankingColumn::experience: return "experience";
    case RankingColumn::rank_change: return "rank change";
    }
    return "";
}

ColumnCheck check_columns(const ColumnMatches& matches) {
    ColumnCheck check;
    // Every other column is counted against the ranks, so with none the default check stands:
    // usable, with no faults.
    if (matches.rank == 0) return check;
    for (const RankingColumn column :
         {RankingColumn::member_name, RankingColumn::level, RankingColumn::experience, RankingColumn::rank_change}) {
        const std::size_t found = matches_of(matches, column);
        // A column with no match is only empty, not shifted, because none of its cells can sit
        // beside the wrong member.
        if (found == 0) {
            check.without_match.push_back(column);
        } else if (found != matches.rank) {
            if (column == RankingColumn::rank_change) {
                check.rank_changes_unaligned = true;
            } else if (!check.shifted) {
                // Only the first shifted column in loop order is kept; with 20 ranks, 19 names and
                // 18 levels, it is the name column.
                check.shifted = column;
            }
        }
    }
    return check;
}

std::string shifted_column_reason(const ColumnCheck& check, const ColumnMatches& matches) {
    if (!check.shifted) return {};
    return matches_for_ranks(matches, *check.shifted) + ": the " + std::string(column_name(*check.shifted)) +
           " column would shift against the members";
}

std::vector<std::string> column_warnings(const ColumnCheck& check, const ColumnMatches& matches) {
    std::vector<std::string> warnings;
    // A shifted column gets no warning here; shifted_column_reason describes it instead.
    if (check.rank_changes_unaligned) {
        warnings.push_back(matches_for_ranks(matches, RankingColumn::rank_change) +
                           ": the rank changes do not line up with the members and are left empty");
    }
    for (const RankingColumn column : check.without_match) {
        warnings.push_back("no " + std::string(column_name(column)) + " on the page: the " +
                           std::string(column_name(column)) + " column is empty");
    }
    return warnings;
}

void drop_unaligned_rank_changes(const ColumnCheck& check, std::vector<RankingRow>& rows) {
    if (!check.rank_changes_unaligned) return;
    for (RankingRow& row : rows) row.rank_change.clear();
}

std::vector<std::string> ColumnWarnings::first_time(const ColumnCheck& check, const ColumnMatches& matches) {
    // untold marks what it returns as told, so calling it on the same check before this would
    // leave nothing to warn of.
    return column_warnings(untold(check), matches);
}

ColumnCheck ColumnWarnings::untold(const ColumnCheck& check) {
    ColumnCheck untold;
    if (check.rank_changes_unaligned && !rank_changes_unaligned_) {
        untold.rank_changes_unaligned = true;
        rank_changes_unaligned_ = true;
    }
    for (const RankingColumn column : check.without_match) {
        // Skips columns already told, including a column repeated within this check, because each
        // one is noted as soon as it is added.
        if (std::find(without_match_.begin(), without_match_.end(), column) != without_match_.end()) continue;
        untold.without_match.push_back(column);
        without_match_.push_back(column);
    }
    return untold;
}

namespace {

// Ranks other than the page's own: the rows are no usual page.
bool other_ranks(const PageFacts& facts) { return facts.rows > 0 && !facts.page_asked; }

}  // namespace

bool ranking_moved(const PageFacts& facts) {
    // A rank above every one already written means new members reached this page; otherwise the
    // page only repeats ranks already written.
    return other_ranks(facts) && facts.highest_listed > facts.highest_written;
}

PageStep next_page_step(const PageFacts& facts) {
    // Nothing new: the service answers page 1 (or another page already read) for a page past its list.
    if (other_ranks(facts) && !ranking_moved(facts)) return PageStep::end_of_list;
    const std::int64_t page = facts.page;
    std::optional<std::int64_t> count_last_page;
    if (facts.member_count) {
        // A negative count is taken as zero.
        const std::int64_t count = std::max<std::int64_t>(*facts.member_count, 0);
        count_last_page = static_cast<std::int64_t>(std::ceil(page_quotient(count)));
    }
    if (facts.rows == 0) {
        // Without a count, an empty page ends the export; with a count, an empty page before its
        // last page is a failure to retry.
        return count_last_page && page < *count_last_page ? PageStep::failed_page : PageStep::write_and_finish;
    }
    // Checked after the empty case, so an empty page before the count's last page stays a failed
    // page even when it is past the user's last page.
    if (facts.last_page_wanted && page >= *facts.last_page_wanted) return PageStep::write_and_finish;
    if (!count_last_page || page < *count_last_page) return PageStep::write_and_continue;
    // At or past the count's last page, a full page suggests more members than the count says, so
    // one more page is asked for; a partial page ends the list.
    return facts.rows >= static_cast<std::size_t>(PAGE_SIZE) ? PageStep::write_and_continue
                                                             : PageStep::write_and_finish;
}

}  // namespace ranking
