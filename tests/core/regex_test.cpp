// platform::Regex against PCRE2 itself: whatever the wrapper does to search faster (it skips to
// the pattern's literal prefix first), every match, its place and its groups must be the ones
// that PCRE2's own left-to-right search finds.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/regex.h"
#include "ranking/ranking_patterns.h"
#include "tests/support/reference_search.h"
#include "tests/support/seeded_random.h"
#include "tests/support/test_names.h"

namespace {

using Found = testing_support::ReferenceMatch;

// PCRE2 with nothing in front: the interpreter, default options, the same stepping past matches.
std::vector<Found> reference_matches(const std::string& pattern, const std::string& subject) {
    return testing_support::ReferenceSearch(pattern).matches(subject).value();
}

int capture_count(const std::string& pattern) { return testing_support::ReferenceSearch(pattern).capture_count(); }

std::vector<Found> wrapper_matches(const platform::Regex& regex, const std::string& subject, int groups) {
    std::vector<Found> found;
    regex.for_each_match(subject, [&](const platform::RegexMatch& match) {
        Found f{match.begin(), match.end(), {}};
        for (int n = 1; n <= groups; ++n) f.groups.emplace_back(match.group(n));
        found.push_back(f);
    });
    return found;
}

struct PatternCase {
    const char* title;
    std::string pattern;
    std::string literal_prefix;          // what the wrapper skips to
    std::vector<std::string> fragments;  // subjects are random strings of these
};

std::vector<PatternCase> pattern_cases() {
    const std::vector<std::string> page = {
        "drl_item_index_", "drl_item_index_x\">", "\">", "12", "7", "</p>", "</P>", "\n", "username=\"u\" ", ">",
        "name", "</a>", "bg_lv", "123", "\"", "drl_item_exp\"><span>", "</span>", "<span>", "<img src=\"http://",
        "img.test", "imgXtest", "/tb/static-member/img/furank_num_", ".png", "xpng",
        "\xB1\xBE\xB0\xC9\xBB\xE1\xD4\xB1\xCA\xFD", " ", "d", "u", "b", "<", "_", "\xCA\xFD",
        // whole elements, so that the subjects hold matches as well as near-misses
        "<p class=\"drl_item_index_1\">12</p>", "<a username=\"x\" href=\"/h\">x</a>", "bg_lv7\"", "bg_lv12\"",
        "drl_item_exp\"><span>55</span>",
        "<img src=\"http://img.test/tb/static-member/img/furank_num_1.png\"><span>3</span>",
        "<img src=\"http://img.test/tb/static-member/img/furank_num_2.png\">",
        "\xB1\xBE\xB0\xC9\xBB\xE1\xD4\xB1\xCA\xFD: 40</span>"};
    return {
        {"rank", std::string(ranking::RANK_PATTERN), "drl_item_index_", page},
        {"member name", std::string(ranking::MEMBER_NAME_PATTERN), "username=", page},
        {"level", std::string(ranking::LEVEL_PATTERN), "bg_lv", page},
        {"experience", std::string(ranking::EXPERIENCE_PATTERN), "drl_item_exp\"><span>", page},
        {"rank change", ranking::rank_change_pattern("img.test"), "<img src=\"http://img", page},
        {"member count", std::string(ranking::MEMBER_COUNT_PATTERN), "\xB1\xBE\xB0\xC9\xBB\xE1\xD4\xB1\xCA\xFD", page},
        {"a quantified last letter is not part of the prefix", "abc*d", "ab", {"a", "b", "c", "d", "ab", "abd", "x"}},
        {"an optional last letter is not part of the prefix", "abc?d", "ab", {"a", "b", "c", "d", "ab", "abcd", "x"}},
        {"a counted last letter is not part of the prefix", "xyz{2}", "xy", {"x", "y", "z", "xyz", "zz"}},
        {"an alternative may begin otherwise", "ab|cd", "", {"a", "b", "c", "d", "ab", "cd", "x"}},
        {"an alternative inside a group too", "ab(c|d)e", "", {"a", "b", "c", "d", "e", "abc", "abde"}},
        {"an escape ends the prefix", "ab\\.c", "ab", {"a", "b", "c", ".", "ab.", "abx"}},
        {"a class ends the prefix", "ab[cd]+e", "ab", {"a", "b", "c", "d", "e", "ab"}},
        {"one literal byte is too short to skip to", "a\\d", "", {"a", "1", "b", "a1"}},
        {"no literal start", "\\d+x", "", {"1", "x", "12", "y"}},
    };
}

class RegexAgainstPcre2 : public ::testing::TestWithParam<PatternCase> {};

TEST_P(RegexAgainstPcre2, FindsTheSameMatchesAsThePlainEngine) {
    const PatternCase& c = GetParam();
    const platform::Regex regex(c.pattern);
    EXPECT_EQ(regex.literal_prefix(), c.literal_prefix);
    const int group_count = capture_count(c.pattern);

    // A fixed generator, so a failure names a subject that can be rebuilt.
    testing_support::SeededRandom random(7 * 2654435761u + 1);
    std::size_t compared_matches = 0;
    for (int round = 0; round < 1500; ++round) {
        // Lengths up to a few hundred bytes, so that the literal falls across every position of a
        // 16- and 32-byte step and into the tail after the last whole step.
        std::string subject;
        const std::uint32_t pieces = random.below(round < 300 ? 12 : 60);
        for (std::uint32_t i = 0; i < pieces; ++i) subject += c.fragments[random.below(c.fragments.size())];
        const std::vector<Found> expected = reference_matches(c.pattern, subject);
        ASSERT_EQ(wrapper_matches(regex, subject, group_count), expected) << "round " << round << ": " << subject;
        compared_matches += expected.size();
    }
    EXPECT_GT(compared_matches, 100u) << "the subjects should hold matches to compare";
}

INSTANTIATE_TEST_SUITE_P(Patterns, RegexAgainstPcre2, ::testing::ValuesIn(pattern_cases()),
                         testing_support::title_as_test_name<PatternCase>);

TEST(Regex, ALiteralAtTheVeryEndOfALongSubjectIsFound) {
    // The last bytes are searched after the vector steps end.
    const platform::Regex regex("needle(\\d)");
    for (std::size_t filler = 0; filler < 80; ++filler) {
        const std::string subject = std::string(filler, 'n') + "needle7";
        platform::RegexMatch match(regex);
        ASSERT_TRUE(regex.find(subject, 0, match)) << filler;
        EXPECT_EQ(match.begin(), filler);
        EXPECT_EQ(match.group(1), "7");
        EXPECT_FALSE(regex.find(subject.substr(0, subject.size() - 1), 0, match)) << filler;
    }
}

TEST(Regex, AStopReturnedByTheCallbackEndsTheSearch) {
    const platform::Regex regex("ab");
    int calls = 0;
    regex.for_each_match(std::string("ab ab ab ab"), [&](const platform::RegexMatch&) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);
}

}  // namespace
