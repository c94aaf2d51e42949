// The ranking page's pairing rules, written once for every check that holds the parser to them
// (the property test, reading the page with std::regex, and the fuzz targets, reading it with
// PCRE2 directly): one row per rank match; in row k, match k of every other pattern, or an empty
// cell when that pattern matched fewer times; the first count match as the member count.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ranking/ranking_page.h"
#include "ranking/ranking_parser.h"

namespace testing_support {

// What a reference search found on a page, pattern by pattern, left to right.
struct PatternMatches {
    std::vector<std::string> ranks, names, levels, experience;           // group 1 of each match
    std::vector<std::pair<std::string, std::string>> rank_changes;      // groups 1 and 2
    std::vector<std::string> counts;                                     // group 1 of each match
};

inline ranking::RankingPage expected_ranking_page(const PatternMatches& found) {
    const auto at = [](const std::vector<std::string>& v, std::size_t k) { return k < v.size() ? v[k] : std::string(); };
    ranking::RankingPage page;
    for (std::size_t k = 0; k < found.ranks.size(); ++k) {
        const text::Text change = k < found.rank_changes.size()
                                ? ranking::rank_change_text(found.rank_changes[k].first, found.rank_changes[k].second)
                                : text::Text();
        page.rows.push_back({found.ranks[k], at(found.names, k), at(found.levels, k), at(found.experience, k), change});
    }
    if (!found.counts.empty()) page.member_count = found.counts.front();
    return page;
}

}  // namespace testing_support
