// The parser against an independent reading of its rules: random pages built from the page's
// fragments (whole, broken, shuffled, with line breaks, zero bytes and high bytes in between) are
// parsed, and the result must be exactly what std::regex finds with the same six patterns: one row
// per rank match, match k of every other pattern in row k, five cells in every row, and the first
// count match as the member count (read whole when written with group separators).
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ranking/ranking_parser.h"
#include "ranking/ranking_patterns.h"
#include "tests/support/parser_oracle.h"
#include "tests/support/seeded_random.h"

namespace {

constexpr const char* kImageHost = "img.test";

// All group-n texts of `pattern` over `text`, left to right, non-overlapping.
std::vector<std::string> all_groups(const std::regex& pattern, const std::string& text, int n) {
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[n].str());
    }
    return found;
}

// The rules, read with another engine. std::regex's "." also stops at "\r", so the generated pages
// carry none.
ranking::RankingPage expected_page(const std::string& page) {
    const std::string text = page.substr(0, page.find('\0'));  // a zero byte ends the text
    const auto compile = [](std::string_view pattern) { return std::regex(pattern.begin(), pattern.end()); };
    testing_support::PatternMatches found;
    found.ranks = all_groups(compile(ranking::RANK_PATTERN), text, 1);
    found.names = all_groups(compile(ranking::MEMBER_NAME_PATTERN), text, 1);
    found.levels = all_groups(compile(ranking::LEVEL_PATTERN), text, 1);
    found.experience = all_groups(compile(ranking::EXPERIENCE_PATTERN), text, 1);
    const std::regex change = compile(ranking::rank_change_pattern(kImageHost));
    const std::vector<std::string> images = all_groups(change, text, 1);
    const std::vector<std::string> amounts = all_groups(change, text, 2);
    for (std::size_t k = 0; k < images.size(); ++k) found.rank_changes.emplace_back(images[k], amounts[k]);
    const std::regex count = compile(ranking::MEMBER_COUNT_PATTERN);
    const std::vector<std::string> count_matches = all_groups(count, text, 0);
    const std::vector<std::string> count_digits = all_groups(count, text, 1);
    for (std::size_t k = 0; k < count_matches.size(); ++k) {
        const std::string_view match = count_matches[k];
        found.counts.push_back(testing_support::stated_count(match.substr(0, match.size() - 7), count_digits[k]));
    }
    return testing_support::expected_ranking_page(found);
}

class PageGenerator {
public:
    explicit PageGenerator(unsigned seed) : random_(seed * 2654435761u + 1) {}

    std::string page() {
        std::string out;
        const int pieces = pick(0, 30);
        for (int i = 0; i < pieces; ++i) out += piece();
        return out;
    }

private:
    int pick(int low, int high) { return random_.between(low, high); }
    bool chance(int percent) { return random_.chance(percent); }

    std::string digits(int max_length) {
        std::string out(static_cast<std::size_t>(pick(0, max_length)), '0');
        for (char& c : out) c = static_cast<char>('0' + pick(0, 9));
        return out;
    }
    std::string name() {
        static const char* const names[] = {"Tom", "\xD5\xC5\xC8\xFD", "a&amp;b", "x>y", "", "\xA1\xFC", "1</a"};
        return names[pick(0, 6)];
    }
    std::string noise() {
        static const char alphabet[] =
            "ab <>\"/=_\n\x00"
            "0123456789\xB1\xBE\xA1\xFC\xFF";
        std::string out(static_cast<std::size_t>(pick(1, 12)), ' ');
        for (char& c : out) {
            c = alphabet[pick(0, sizeof alphabet - 2)];
            if (c == '\0' && !chance(10)) c = '.';  // a zero byte now and then
        }
        return out;
    }
    std::string image_number() {
        static const char* const numbers[] = {"0", "1", "2", "3", "00", "01", ""};
        return numbers[pick(0, 6)];
    }
    // One fragment; now and then cut short or split by a line break.
    std::string piece() {
        std::string out;
        switch (pick(0, 7)) {
        case 0: out = "<p class=\"drl_item_index_" + digits(2) + "\">" + digits(3) + "</p>"; break;
        case 1: out = "<a username=\"u\" href=\"/h\">" + name() + "</a>"; break;
        case 2: out = "<div class=\"bg_lv" + digits(3) + "\"></div>"; break;
        case 3: out = "<div class=\"drl_item_exp\"><span>" + digits(6) + "</span></div>"; break;
        case 4:
            out = "<img src=\"http://" + std::string(chance(80) ? kImageHost : "img-test") +
                  "/tb/static-member/img/furank_num_" + image_number() + ".png\">" + noise() + "<span>" + digits(2) +
                  "</span>";
            break;
        case 5:
            // Now and then with a group separator, in the right place or not.
            out = "<span>\xB1\xBE\xB0\xC9\xBB\xE1\xD4\xB1\xCA\xFD\xA3\xBA" + digits(5);
            if (chance(30)) out += "," + digits(4);
            out += "</span>";
            break;
        default: return noise();
        }
        if (chance(10)) out.resize(static_cast<std::size_t>(pick(0, static_cast<int>(out.size()))));
        if (chance(5)) out.insert(static_cast<std::size_t>(pick(0, static_cast<int>(out.size()))), "\n");
        return out + (chance(50) ? "\n" : "");
    }

    testing_support::SeededRandom random_;
};

TEST(ParserProperties, RandomPagesGiveTheRowsAndCountThatStdRegexFinds) {
    const ranking::RankingParser parser(kImageHost);
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        const std::string page = PageGenerator(seed).page();
        const ranking::RankingPage got = ranking::parse_ranking_page(parser, page);
        const ranking::RankingPage expected = expected_page(page);
        ASSERT_EQ(got.rows.size(), expected.rows.size()) << "seed " << seed;
        for (std::size_t k = 0; k < got.rows.size(); ++k) {
            for (int column = 0; column < ranking::kRankingColumns; ++column) {
                ASSERT_EQ(ranking::row_cell(got.rows[k], column), ranking::row_cell(expected.rows[k], column))
                    << "seed " << seed << " row " << k << " column " << column;
            }
        }
        ASSERT_EQ(got.member_count, expected.member_count) << "seed " << seed;
        ASSERT_EQ(got.column_matches, expected.column_matches) << "seed " << seed;
    }
}

TEST(ParserProperties, TheGeneratedPagesReachEveryRule) {
    // The random pages must actually exercise the rules above: full and short columns, extra
    // matches, counts, and pages with nothing at all.
    const ranking::RankingParser parser(kImageHost);
    int empty = 0, with_rows = 0, short_names = 0, extra_names = 0, with_count = 0, arrows = 0, grouped_counts = 0;
    const std::regex name_pattern(ranking::MEMBER_NAME_PATTERN.begin(), ranking::MEMBER_NAME_PATTERN.end());
    const std::regex count_pattern(ranking::MEMBER_COUNT_PATTERN.begin(), ranking::MEMBER_COUNT_PATTERN.end());
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        const std::string page = PageGenerator(seed).page();
        const ranking::RankingPage expected = expected_page(page);
        const std::size_t names = all_groups(name_pattern, page.substr(0, page.find('\0')), 1).size();
        empty += expected.rows.empty();
        with_rows += expected.rows.size() >= 3;
        short_names += names < expected.rows.size();
        extra_names += names > expected.rows.size() && !expected.rows.empty();
        with_count += expected.member_count.has_value();
        if (expected.member_count) {
            // A count read whole from its groups differs from the pattern's last group.
            grouped_counts +=
                all_groups(count_pattern, page.substr(0, page.find('\0')), 1).front() != *expected.member_count;
        }
        for (const ranking::RankingRow& row : expected.rows) arrows += row.rank_change.size() > 2;
    }
    EXPECT_GT(empty, 100);
    EXPECT_GT(with_rows, 100);
    EXPECT_GT(short_names, 100);
    EXPECT_GT(extra_names, 100);
    EXPECT_GT(with_count, 100);
    EXPECT_GT(arrows, 100);
    EXPECT_GT(grouped_counts, 20);
}

}  // namespace
