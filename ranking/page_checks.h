// What a parsed page can be trusted for before its rows are written: whether it is the page that
// was asked for, whether its columns line up with its ranks, and what an export does next after
// it. Pure decisions over the parser's result, for the export, `fetch`, `parse` and the window;
// each prints or shows what they return in its own way.
//
// The patterns pair cells by match order alone, so one missing cell shifts a whole column against
// the members, and the service answers a page past the end of its list with another page (page 1)
// rather than with an error. A ranking also moves between two requests: a page then lists ranks a
// little before or after its own, some of them new. Nothing here reads the network or a widget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ranking/ranking_page.h"

namespace ranking {

// ---- Is this the page asked for? ----

struct ListedRanks {
    bool page_asked = true;    // no rank shown in digits lies outside the page's ranks
    std::int64_t highest = 0;  // the highest rank shown in digits; 0 when none is
    std::int64_t lowest = 0;   // the lowest rank shown in digits; 0 when none is

    bool operator==(const ListedRanks&) const = default;
};

// Page P (from 1) lists ranks (P - 1) x 20 + 1 to P x 20. Ranks shown without digits (the top
// three may be drawn as pictures alone) are skipped, and a page with no rank in digits is taken as
// the page asked: nothing on it says otherwise. A rank too large for 64 bits lies outside every
// page (its `highest` is INT64_MAX).
ListedRanks listed_ranks(std::int32_t page, const std::vector<RankingRow>& rows);

// The ranks of the pages before page P, 1 to (P - 1) x 20: what a page shown on its own is judged
// against, as if every page before it had been read.
std::int64_t ranks_before(std::int32_t page);

// ---- Do the columns line up? ----

enum class RankingColumn { rank, member_name, level, experience, rank_change };

// "rank", "name", "level", "experience", "rank change": as messages name the columns.
std::string_view column_name(RankingColumn column);

struct ColumnCheck {
    // The first of name, level and experience whose matches are neither none nor one per rank: its
    // cells would sit beside the wrong members, so no row of the page can be written.
    std::optional<RankingColumn> shifted;
    // The rank changes are matched, but not once per rank. Their markup is the least certain of the
    // page's, so this does not make the page unusable: its rank changes are written empty.
    bool rank_changes_unaligned = false;
    // Columns with no match at all on a page with ranks, in column order: their cells are empty.
    std::vector<RankingColumn> without_match;

    bool usable() const { return !shifted; }
    bool operator==(const ColumnCheck&) const = default;
};

// Checks a page's column_matches. A page without ranks has nothing to misalign: it passes with
// no warning.
ColumnCheck check_columns(const ColumnMatches& matches);

// Why a page with a shifted column cannot be used, e.g. "19 names for 20 ranks: the name column
// would shift against the members"; "" when `check` is usable.
std::string shifted_column_reason(const ColumnCheck& check, const ColumnMatches& matches);

// The warnings of a usable page, one line each and in column order: the rank changes that do not
// line up (with how many there were), then each column without a match.
std::vector<std::string> column_warnings(const ColumnCheck& check, const ColumnMatches& matches);

// Empties every rank change of `rows` when they do not line up with the ranks.
void drop_unaligned_rank_changes(const ColumnCheck& check, std::vector<RankingRow>& rows);

// The column warnings of a run of pages, each kind given once: an export warns on the first page
// that shows a fault and then keeps quiet about it.
class ColumnWarnings {
public:
    // The faults of `check` that this run has not told yet (its unaligned rank changes and columns
    // without a match), noted as told.
    ColumnCheck untold(const ColumnCheck& check);
    // column_warnings of `check` that this run has not given yet.
    std::vector<std::string> first_time(const ColumnCheck& check, const ColumnMatches& matches);

private:
    bool rank_changes_unaligned_ = false;
    std::vector<RankingColumn> without_match_;
};

// ---- What an export does after a page ----

enum class PageStep {
    write_and_continue,  // write the page's rows and ask for the next page
    write_and_finish,    // write the page's rows (there may be none): the export is complete
    failed_page,         // no members where the count says there are: retry it as a failed page
    end_of_list,         // the service answered an earlier page again: write nothing, ask nothing
                         // further, and end as complete (there is nothing to resume)
};

struct PageFacts {
    std::int32_t page = 1;                         // the page asked for
    std::size_t rows = 0;                          // rank rows on it
    std::optional<std::int64_t> member_count;      // the forum's count, when a page stated one
    bool page_asked = true;                        // listed_ranks(page, rows).page_asked
    std::optional<std::int32_t> last_page_wanted;  // the last page the user asked for, if any
    std::int64_t highest_listed = 0;               // listed_ranks(page, rows).highest
    std::int64_t highest_written = 0;              // the highest rank of the pages written before it
};

// The count's last page is ceil(count / 20). A page that lists ranks other than its own and none
// beyond those already written is the service answering an earlier page (page 1) past the end of
// its list: the list ends there. One that lists ranks other than its own with some beyond those
// written is the ranking moving between two requests (ranking_moved): it is a page like any other,
// whose members already written are left out. A page without members before the count's last page
// is a failed page; at or after it, the list is over. A page with members goes on before the
// count's last page; from it on, the export asks one page more while pages are full (a count the
// pages contradict never ends an export on its own); without a count it goes on until a page
// without members. The user's last page ends it in any case.
PageStep next_page_step(const PageFacts& facts);

// Whether the page lists ranks other than its own, some of them beyond those already written: the
// ranking moved between the request for the page before and this one.
bool ranking_moved(const PageFacts& facts);

}  // namespace ranking
