// The ranking page's pairing rules, written once for every check that holds the parser to them
// (the property test, reading the page with std::regex, and the fuzz targets, reading it with
// PCRE2 directly): one row per rank match; in row k, match k of every other pattern, or an empty
// cell when that pattern matched fewer times; the first count match as the member count (read
// whole when written with group separators: stated_count); and how many matches each column had.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ranking/ranking_page.h"
#include "ranking/ranking_parser.h"

namespace testing_support {

// What a reference search found on a page, pattern by pattern, left to right.
struct PatternMatches {
    std::vector<std::string> ranks, names, levels, experience;      // group 1 of each match
    std::vector<std::pair<std::string, std::string>> rank_changes;  // groups 1 and 2
    std::vector<std::string> counts;                                // stated_count of each match
};

// The member count as the page states it, from the text of a count match before its "</span>"
// and the pattern's digits: those digits, unless the run of digits and "," that they end is a
// number written with group separators (split at each ",": a first group of one to three digits,
// then groups of exactly three), in which case it is that number's digits.
inline std::string stated_count(std::string_view before_span, std::string_view digits) {
    const auto digit_or_separator = [](char c) { return (c >= '0' && c <= '9') || c == ','; };
    std::size_t start = before_span.size();
    while (start > 0 && digit_or_separator(before_span[start - 1])) --start;
    std::vector<std::string_view> groups;
    for (std::string_view run = before_span.substr(start);;) {
        const std::size_t comma = run.find(',');
        groups.push_back(run.substr(0, comma));
        if (comma == std::string_view::npos) break;
        run.remove_prefix(comma + 1);
    }
    bool grouped = groups.size() >= 2 && !groups[0].empty() && groups[0].size() <= 3;
    for (std::size_t k = 1; k < groups.size(); ++k) grouped = grouped && groups[k].size() == 3;
    if (!grouped) return std::string(digits);
    std::string whole;
    for (const std::string_view group : groups) whole += group;
    return whole;
}

inline ranking::RankingPage expected_ranking_page(const PatternMatches& found) {
    const auto at = [](const std::vector<std::string>& v, std::size_t k) {
        return k < v.size() ? v[k] : std::string();
    };
    ranking::RankingPage page;
    for (std::size_t k = 0; k < found.ranks.size(); ++k) {
        const text::Text change =
            k < found.rank_changes.size()
                ? ranking::rank_change_text(found.rank_changes[k].first, found.rank_changes[k].second)
                : text::Text();
        page.rows.push_back({found.ranks[k], at(found.names, k), at(found.levels, k), at(found.experience, k), change});
    }
    if (!found.counts.empty()) page.member_count = found.counts.front();
    // Each column's matches, the four after the rank counted up to one beyond the ranks and not at
    // all on a page without ranks.
    const std::size_t ranks = found.ranks.size();
    const auto counted = [ranks](std::size_t matches) { return ranks == 0 ? 0 : std::min(matches, ranks + 1); };
    page.column_matches = {ranks, counted(found.names.size()), counted(found.levels.size()),
                           counted(found.experience.size()), counted(found.rank_changes.size())};
    return page;
}

}  // namespace testing_support
