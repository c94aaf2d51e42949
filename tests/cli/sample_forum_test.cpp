// The sample forum's pages read through the real parser: what the demo, the tests and the
// benchmarks rely on when they use the sample server instead of the forum service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <string>

#include "ranking/ranking_parser.h"
#include "sample_server/sample_forum.h"

namespace {

using sample_forum::Member;
using sample_forum::RankChange;

constexpr const char* kImageHost = "static.tieba.baidu.com";

// The row the parser must find for a member.
RankingRow expected_row(const Member& member) {
    Text change;
    switch (member.change) {
    case RankChange::unchanged: change = "-"; break;
    case RankChange::up: change = "\xA1\xFC" + std::to_string(member.change_amount); break;  // ↑
    case RankChange::down: change = "\xA1\xFD" + std::to_string(member.change_amount); break;  // ↓
    }
    return {std::to_string(member.rank), sample_forum::name_as_written(member), std::to_string(member.level),
            std::to_string(member.experience), change};
}

std::vector<RankingRow> expected_rows(std::string_view forum, std::int32_t page) {
    std::vector<RankingRow> rows;
    for (const Member& member : sample_forum::members_on_page(forum, page)) rows.push_back(expected_row(member));
    return rows;
}

struct Forum {
    const char* title;
    std::string name;  // GBK bytes, as the server decodes "kw"
    bool states_count;
};

const Forum kForums[] = {
    {"ascii", "korvel", true},
    {"chinese", "\xD6\xD0\xCE\xC4", true},  // 中文
    {"spaces and signs", "a b&c=d#e", true},
    {"empty name", "", true},
    {"bytes that are not gbk", "\xFF\xFE\x80", true},
    {"nocount", "nocount", false},
    {"nocount with more after it", "nocount\xD6\xD0\xCE\xC4", false},
};

std::string test_name(const ::testing::TestParamInfo<Forum>& info) {
    std::string id;
    for (const char* p = info.param.title; *p != '\0'; ++p) id += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return id;
}

class SampleForumPages : public ::testing::TestWithParam<Forum> {
protected:
    const RankingParser parser{kImageHost};
    RankingPage read(std::int32_t page) const {
        return parser.parse(sample_forum::ranking_page(GetParam().name, page, kImageHost));
    }
    std::optional<Text> expected_count() const {
        if (!GetParam().states_count) return std::nullopt;
        return std::to_string(sample_forum::member_count(GetParam().name));
    }
};

TEST_P(SampleForumPages, TheFirstPageListsTwentyMembersAndTheCountAsDocumented) {
    const Forum& forum = GetParam();
    EXPECT_EQ(sample_forum::states_member_count(forum.name), forum.states_count);
    const RankingPage page = read(1);
    ASSERT_EQ(page.rows.size(), 20u);
    EXPECT_EQ(page.rows, expected_rows(forum.name, 1));
    EXPECT_EQ(page.member_count, expected_count());
    for (std::size_t k = 0; k < page.rows.size(); ++k) EXPECT_EQ(page.rows[k].rank, std::to_string(k + 1));
}

TEST_P(SampleForumPages, PagesFollowOnUpToAPartlyFilledLastPage) {
    const Forum& forum = GetParam();
    const std::int32_t count = sample_forum::member_count(forum.name);
    const std::int32_t pages = sample_forum::page_count(forum.name);
    ASSERT_GE(pages, 2);
    EXPECT_EQ(pages, (count + 19) / 20);

    const RankingPage second = read(2);
    ASSERT_EQ(second.rows.size(), 20u);
    EXPECT_EQ(second.rows.front().rank, "21");
    EXPECT_EQ(second.rows, expected_rows(forum.name, 2));

    const RankingPage last = read(pages);
    ASSERT_EQ(last.rows.size(), static_cast<std::size_t>(count - 20 * (pages - 1)));
    EXPECT_EQ(last.rows.back().rank, std::to_string(count));
    EXPECT_EQ(last.rows, expected_rows(forum.name, pages));
    EXPECT_EQ(last.member_count, expected_count());
}

TEST_P(SampleForumPages, PagesOutsideTheRankingHaveNoRowsButTheSameCount) {
    const std::int32_t pages = sample_forum::page_count(GetParam().name);
    for (const std::int32_t page :
         {pages + 1, pages + 1000, std::numeric_limits<std::int32_t>::max(), 0, -1, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(page);
        const std::string text = sample_forum::ranking_page(GetParam().name, page, kImageHost);
        const RankingPage parsed = parser.parse(text);
        EXPECT_TRUE(parsed.rows.empty());
        EXPECT_EQ(parsed.member_count, expected_count());
        // Still a whole page around the empty list.
        EXPECT_GT(text.size(), 20'000u);
    }
}

TEST_P(SampleForumPages, TheSameNameAndPageGiveTheSameBytes) {
    for (const std::int32_t page : {1, 2, 0}) {
        EXPECT_EQ(sample_forum::ranking_page(GetParam().name, page, kImageHost),
                  sample_forum::ranking_page(GetParam().name, page, kImageHost));
    }
}

TEST_P(SampleForumPages, RankChangesMatchOnlyUnderTheirImageHost) {
    const std::string page = sample_forum::ranking_page(GetParam().name, 1, "img.sample.test");
    const RankingPage own = RankingParser("img.sample.test").parse(page);
    EXPECT_EQ(own.rows, expected_rows(GetParam().name, 1));
    const RankingPage other = parser.parse(page);
    ASSERT_EQ(other.rows.size(), 20u);
    for (const RankingRow& row : other.rows) EXPECT_EQ(row.rank_change, "");
}

INSTANTIATE_TEST_SUITE_P(Forums, SampleForumPages, ::testing::ValuesIn(kForums), test_name);

TEST(SampleForum, EveryFullPageShowsChineseAndEscapedNames) {
    const RankingParser parser(kImageHost);
    for (const std::int32_t page : {1, 2, 7}) {
        const RankingPage parsed = parser.parse(sample_forum::ranking_page("korvel", page, kImageHost));
        ASSERT_EQ(parsed.rows.size(), 20u);
        const auto any_name = [&](auto predicate) {
            return std::any_of(parsed.rows.begin(), parsed.rows.end(),
                               [&](const RankingRow& row) { return predicate(row.member_name); });
        };
        const auto containing = [&](std::string_view part) {
            return any_name([part](const Text& name) { return name.find(part) != Text::npos; });
        };
        EXPECT_TRUE(any_name([](const Text& name) {
            return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x81; });
        })) << "page " << page << " has no Chinese name";
        EXPECT_TRUE(containing("&amp;")) << page;
        EXPECT_TRUE(containing("&lt;")) << page;
        EXPECT_TRUE(containing("&quot;")) << page;
        // An emoji or a rare ideograph: a numeric reference to a code point beyond U+FFFF.
        EXPECT_TRUE(any_name([](const Text& name) {
            for (std::size_t at = name.find("&#"); at != Text::npos; at = name.find("&#", at + 1)) {
                std::size_t end = at + 2;
                while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
                if (end > at + 2 && end < name.size() && name[end] == ';' && std::stol(name.substr(at + 2, end - at - 2)) > 0xFFFF) return true;
            }
            return false;
        })) << page;
        // Nothing the page writes raw could end a name early or start markup.
        EXPECT_FALSE(any_name([](const Text& name) { return name.find_first_of("<>\"") != Text::npos; })) << page;
    }
}

TEST(SampleForum, ExperienceFallsWithTheRankAndLevelsFollowIt) {
    for (const std::string name : {"korvel", "\xD6\xD0\xCE\xC4", "nocount"}) {
        const std::int32_t count = sample_forum::member_count(name);
        EXPECT_GE(count, sample_forum::kMinimumMembers);
        EXPECT_LT(count, sample_forum::kMinimumMembers + sample_forum::kMemberSpread);
        Member previous = sample_forum::member_at(name, 1);
        for (std::int32_t rank = 2; rank <= count; ++rank) {
            const Member member = sample_forum::member_at(name, rank);
            ASSERT_LT(member.experience, previous.experience) << name << " rank " << rank;
            ASSERT_LE(member.level, previous.level) << name << " rank " << rank;
            ASSERT_GE(member.level, 1);
            ASSERT_LE(member.level, 18);
            ASSERT_EQ(member.change_amount == 0, member.change == RankChange::unchanged) << rank;
            previous = member;
        }
    }
}

TEST(SampleForum, DifferentNamesGiveDifferentForums) {
    std::set<std::int32_t> counts;
    std::set<std::string> top_members;
    const std::string names[] = {"a", "b", "c", "korvel", "\xD6\xD0\xCE\xC4", "nocount", "nocount2", "forum 8"};
    for (const std::string& name : names) {
        counts.insert(sample_forum::member_count(name));
        top_members.insert(sample_forum::member_at(name, 1).name);
    }
    // Eight names among 4000 counts: a repeat is possible but several are not.
    EXPECT_GE(counts.size(), 6u);
    EXPECT_GE(top_members.size(), 6u);
}

TEST(SampleForum, EscapesHtmlAsTheServiceDoes) {
    const struct {
        const char* raw;
        const char* escaped;
    } cases[] = {
        {"Tom&Jerry", "Tom&amp;Jerry"},
        {"<b>", "&lt;b&gt;"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"it's", "it&#39;s"},
        {"&amp;", "&amp;amp;"},
        {"中文", "中文"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sample_forum::escape_html(c.raw), c.escaped) << c.raw;
}

TEST(SampleForum, NamesOutsideGbkAreWrittenAsNumericReferences) {
    Member member;
    member.name = "小鱼😀&<𠀀>";
    EXPECT_EQ(sample_forum::name_as_written(member), "\xD0\xA1\xD3\xE3&#128512;&amp;&lt;&#131072;&gt;");
}

}  // namespace
