#include "ranking/ranking_parser.h"

#include "ranking/ranking_patterns.h"

namespace ranking {

namespace {

// The text most columns take from a match: its first group.
text::Text first_group(const platform::RegexMatch& match) { return text::Text(match.group(1)); }

// Match k of `pattern` fills `field` of row k with `cell(match)`; rows beyond the last match keep
// "". Matches beyond the last row are dropped; the search goes on to one such match only, so that
// the count it returns tells a column with more matches than ranks from one that lines up.
template <typename Cell>
std::size_t fill_column(const platform::Regex& pattern, std::string_view text, std::vector<RankingRow>& rows,
                        text::Text RankingRow::*field, Cell cell) {
    if (rows.empty()) return 0;
    std::size_t k = 0;
    pattern.for_each_match(text, [&](const platform::RegexMatch& match) {
        if (k < rows.size()) rows[k].*field = cell(match);
        return ++k <= rows.size();
    });
    return k;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The member count as the page states it. The count pattern takes the digits right before
// "</span>", which for a count written with group separators ("1,040") are only its last group.
// When those digits are three and follow whole groups of three, each after a ",", back to a first
// group of one to three digits, the count is all of them without the separators ("1040"). Any
// other form ("1,04", "1234,567", ",040") stays as the pattern reads it.
text::Text stated_member_count(std::string_view text, std::string_view digits) {
    if (digits.size() != 3) return text::Text(digits);
    std::size_t begin = static_cast<std::size_t>(digits.data() - text.data());
    std::size_t groups_begin = begin;
    for (;;) {
        if (groups_begin == 0 || text[groups_begin - 1] != ',') break;
        std::size_t group = groups_begin - 1;
        std::size_t length = 0;
        while (group > 0 && is_digit(text[group - 1]) && length < 4) {
            --group;
            ++length;
        }
        if (length == 0 || length > 3) return text::Text(digits);
        groups_begin = group;
        if (length < 3) break;  // a first group of one or two digits
    }
    if (groups_begin == begin) return text::Text(digits);
    // The first group: nothing but a separator-free start may come before it.
    if (groups_begin > 0 && (text[groups_begin - 1] == ',' || is_digit(text[groups_begin - 1])))
        return text::Text(digits);
    text::Text count;
    count.reserve(begin + digits.size() - groups_begin);
    for (std::size_t at = groups_begin; at < begin + digits.size(); ++at) {
        if (text[at] != ',') count += text[at];
    }
    return count;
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
    ColumnMatches& matches = page.column_matches;
    matches.rank = page.rows.size();
    matches.member_name = fill_column(member_name_, text, page.rows, &RankingRow::member_name, first_group);
    matches.level = fill_column(level_, text, page.rows, &RankingRow::level, first_group);
    matches.experience = fill_column(experience_, text, page.rows, &RankingRow::experience, first_group);
    // An image number other than 0, 1 or 2 still takes its row, leaving the cell "".
    matches.rank_change =
        fill_column(rank_change_, text, page.rows, &RankingRow::rank_change,
                    [](const platform::RegexMatch& match) { return rank_change_text(match.group(1), match.group(2)); });

    platform::RegexMatch count(member_count_);
    if (member_count_.find(text, 0, count)) page.member_count = stated_member_count(text, count.group(1));
    return page;
}

}  // namespace ranking
