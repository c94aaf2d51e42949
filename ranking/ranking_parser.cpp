#include "ranking/ranking_parser.h"

#include "ranking/ranking_patterns.h"

namespace ranking {

namespace {

// The text most columns take from a match: its first group.
text::Text first_group(const platform::RegexMatch& match) { return text::Text(match.group(1)); }

// Match k of `pattern` fills `field` of row k with `cell(match)`; rows beyond the last match keep
// "". Matches beyond the last row would be dropped, so the search ends at the last row's match.
template <typename Cell>
void fill_column(const platform::Regex& pattern, std::string_view text, std::vector<RankingRow>& rows,
                 text::Text RankingRow::*field, Cell cell) {
    if (rows.empty()) return;
    std::size_t k = 0;
    pattern.for_each_match(text, [&](const platform::RegexMatch& match) {
        rows[k].*field = cell(match);
        return ++k < rows.size();
    });
}

}  // namespace

text::Text rank_change_text(std::string_view image_number, std::string_view amount) {
    std::string_view sign;
    if (image_number == "0") {
        sign = "-";
    } else if (image_number == "1") {
        sign = "\xA1\xFC";  // ↑
    } else if (image_number == "2") {
        sign = "\xA1\xFD";  // ↓
    } else {
        return text::Text();
    }
    // Built by append: GCC 12 at -O3 warns falsely (-Wrestrict) on assigning a literal here.
    text::Text text;
    text.reserve(sign.size() + amount.size());
    text.append(sign).append(amount);
    return text;
}

RankingParser::RankingParser(std::string_view image_host)
    : rank_(RANK_PATTERN),
      member_name_(MEMBER_NAME_PATTERN),
      level_(LEVEL_PATTERN),
      experience_(EXPERIENCE_PATTERN),
      rank_change_(rank_change_pattern(image_host)),
      member_count_(MEMBER_COUNT_PATTERN) {}

RankingPage RankingParser::parse(std::string_view page_text) const {
    const std::string_view text = text::text_of(page_text);
    RankingPage page;
    // The ranks first, as slices of the page: a page of very many rows then takes its rows in one
    // allocation instead of regrowing (and moving) them as they come.
    std::vector<std::string_view> ranks;
    rank_.for_each_match(text, [&](const platform::RegexMatch& match) { ranks.push_back(match.group(1)); });
    page.rows.reserve(ranks.size());
    for (const std::string_view rank : ranks) page.rows.emplace_back().rank = text::Text(rank);
    fill_column(member_name_, text, page.rows, &RankingRow::member_name, first_group);
    fill_column(level_, text, page.rows, &RankingRow::level, first_group);
    fill_column(experience_, text, page.rows, &RankingRow::experience, first_group);
    // An image number other than 0, 1 or 2 still takes its row, leaving the cell "".
    fill_column(rank_change_, text, page.rows, &RankingRow::rank_change, [](const platform::RegexMatch& match) {
        return rank_change_text(match.group(1), match.group(2));
    });

    platform::RegexMatch count(member_count_);
    if (member_count_.find(text, 0, count)) page.member_count = text::Text(count.group(1));
    return page;
}

}  // namespace ranking
