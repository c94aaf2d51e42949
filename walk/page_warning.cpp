/*
 * Turns a page's column check into warnings, one per fault and each carrying the page's matches,
 * and turns one such warning back into a check holding only its own fault.
 */
#include "walk/page_warning.h"

namespace walk {

std::vector<PageWarning> column_page_warnings(const ranking::ColumnCheck& check,
                                              const ranking::ColumnMatches& matches) {
    std::vector<PageWarning> warnings;
    if (check.rank_changes_unaligned) {
        // The unaligned rank changes come first, then the columns in the order check.without_match
        // lists them.
        PageWarning& warning = warnings.emplace_back();
        warning.kind = PageWarning::Kind::rank_changes_unaligned;
        warning.matches = matches;
    }
    for (const ranking::RankingColumn column : check.without_match) {
        PageWarning& warning = warnings.emplace_back();
        warning.kind = PageWarning::Kind::column_empty;
        warning.column = column;
        warning.matches = matches;
    }
    return warnings;
}

ranking::ColumnCheck column_check_of(const PageWarning& warning) {
    ranking::ColumnCheck check;
    // A ranking_moved warning sets neither field, so it gives an empty check.
    if (warning.kind == PageWarning::Kind::rank_changes_unaligned) check.rank_changes_unaligned = true;
    if (warning.kind == PageWarning::Kind::column_empty) check.without_match.push_back(warning.column);
    return check;
}

}  // namespace walk
