// The sample forum's pages read through the real parser: what the demo, the tests and the
// benchmarks rely on when they use the sample server instead of the forum service.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ranking/ranking_parser.h"
#include "ranking/request_address.h"
#include "sample_server/sample_forum.h"
#include "tests/support/test_names.h"
#include "text/gbk.h"
#include "text/percent_encoding.h"

namespace {

using sample_forum::kEveryRequest;
using sample_forum::Member;
using sample_forum::NameInstructions;
using sample_forum::PageAnswer;
using sample_forum::PageFault;
using sample_forum::RankChange;

// Tests the sample forum by rendering its pages from a forum name and reading them back through
// ranking::RankingParser. Each parsed row must equal the row built from the sample_forum model by
// expected_row. A parameterised fixture runs the same page checks over kForums, a table of names
// that mix plain forums with instructions written into the name: members-N sizes, nocount, faults,
// moving and weekly parts. Further suites test the name instruction reader, the answer schedule
// for each request, the exact row markup, the request counter and weekly snapshots. kImageHost is
// the host that the rank-change images are written under, and the parser only recognises a change
// under that same host.
constexpr const char* kImageHost = "static.tieba.baidu.com";

// The row the parser must find for a member.
ranking::RankingRow expected_row(const Member& member) {
    // Builds the change cell as the parser returns it. An unchanged member gives "-". A move gives
    // a two-byte arrow followed by the decimal amount, so moving up by 3 gives the up-arrow bytes
    // and then "3".
    text::Text change;
    // The switch has no default, so a RankChange value not listed here would leave change empty
    // and the row would not match the page.
    switch (member.change) {
    case RankChange::unchanged: change = "-"; break;
    case RankChange::up: change = "\xA1\xFC" + std::to_string(member.change_amount); break;    // ↑
    case RankChange::down: change = "\xA1\xFD" + std::to_string(member.change_amount); break;  // ↓
    }
    // The fields follow RankingRow's order and are all text, because that is what the parser
    // returns. The name goes through name_as_written, so it is compared in the escaped GBK form
    // the page carries, not as the raw UTF-8 in Member.
    return {std::to_string(member.rank), sample_forum::name_as_written(member), std::to_string(member.level),
            std::to_string(member.experience), change};
}

// Follows members_on_page rather than ranks 20*(page-1)+1 onward, so pages of moving or
// overlapping forums are expected exactly as the model lays them out, repeated member included.
std::vector<ranking::RankingRow> expected_rows(std::string_view forum, std::int32_t page) {
    std::vector<ranking::RankingRow> rows;
    for (const Member& member : sample_forum::members_on_page(forum, page)) rows.push_back(expected_row(member));
    return rows;
}

// One case of the parameterised suite. title becomes the generated test's name, and states_count
// says whether pages of this name carry the member count at all.
struct Forum {
    const char* title;
    std::string name;  // GBK bytes, as the server decodes "kw"
    bool states_count;
};

// Every name here is used by PagesFollowOnUpToAPartlyFilledLastPage, which asserts at least two
// pages, so each forum must have at least 21 members. members-47, for example, gives pages of 20,
// 20 and 7. The fault parts in "size and faults" are expected not to change what ranking_page
// renders, because faults are applied per request through page_faults and page_answer.
const Forum kForums[] = {
    {"ascii", "korvel", true},
    {"chinese", "\xD6\xD0\xCE\xC4", true},  // 中文
    {"spaces and signs", "a b&c=d#e", true},
    {"empty name", "", true},
    {"bytes that are not gbk", "\xFF\xFE\x80", true},
    {"nocount", "nocount", false},
    {"nocount with more after it", "nocount\xD6\xD0\xCE\xC4", false},
    {"size asked for", "members-4000", true},
    {"size with a partly filled last page", "members-47", true},
    {"nocount with a size", "nocount-members-61", false},
    {"size and faults", "members-45-verify-p2-x1-fail503-p1", true},
    {"moving ranking", "members-100-moving-p2", true},
    {"moving twice", "moving-p1-moving-p3-members-90", true},
};

// The parser is built once per test with kImageHost, so pages rendered under kImageHost have their
// rank changes recognised.
class SampleForumPages : public ::testing::TestWithParam<Forum> {
protected:
    const ranking::RankingParser parser{kImageHost};
    ranking::RankingPage read(std::int32_t page) const {
        // Renders the current parameter's page and parses it in one step. The raw text is not
        // kept, so tests that check page bytes or size call ranking_page themselves.
        return parser.parse(sample_forum::ranking_page(GetParam().name, page, kImageHost));
    }
    // nullopt stands for a page without the count. Otherwise the count is the model's member_count
    // as decimal text, which is the form the parser gives back for these ungrouped names.
    std::optional<text::Text> expected_count() const {
        if (!GetParam().states_count) return std::nullopt;
        return std::to_string(sample_forum::member_count(GetParam().name));
    }
};

// Page 1 of every table forum is full. The name-level flag states_member_count has to agree with
// the table, because expected_count relies on the table's flag.
TEST_P(SampleForumPages, TheFirstPageListsTwentyMembersAndTheForumsCount) {
    const Forum& forum = GetParam();
    EXPECT_EQ(sample_forum::states_member_count(forum.name), forum.states_count);
    const ranking::RankingPage page = read(1);
    ASSERT_EQ(page.rows.size(), 20u);
    EXPECT_EQ(page.rows, expected_rows(forum.name, 1));
    EXPECT_EQ(page.member_count, expected_count());
    // The ranks on page 1 run 1 to 20 in row order, which ties each row's index to its printed
    // rank.
    for (std::size_t k = 0; k < page.rows.size(); ++k) EXPECT_EQ(page.rows[k].rank, std::to_string(k + 1));
}

// The page count is the member count divided by 20, rounded up. members-47 gives (47+19)/20 = 3
// pages.
TEST_P(SampleForumPages, PagesFollowOnUpToAPartlyFilledLastPage) {
    const Forum& forum = GetParam();
    const std::int32_t count = sample_forum::member_count(forum.name);
    const std::int32_t pages = sample_forum::page_count(forum.name);
    // Asserted rather than expected: with fewer than two pages, page 2 below would be outside the
    // ranking and the row checks would fail for the wrong reason.
    ASSERT_GE(pages, 2);
    EXPECT_EQ(pages, (count + 19) / 20);

    const ranking::RankingPage second = read(2);
    ASSERT_EQ(second.rows.size(), 20u);
    // Rank 21 opening page 2 shows that page numbering is 1-based with 20 rows per page.
    EXPECT_EQ(second.rows.front().rank, "21");
    EXPECT_EQ(second.rows, expected_rows(forum.name, 2));

    const ranking::RankingPage last = read(pages);
    // The last page holds whatever is left after the full pages. members-47 with 3 pages leaves 47
    // - 40 = 7 rows, the last ranked "47".
    ASSERT_EQ(last.rows.size(), static_cast<std::size_t>(count - 20 * (pages - 1)));
    EXPECT_EQ(last.rows.back().rank, std::to_string(count));
    EXPECT_EQ(last.rows, expected_rows(forum.name, pages));
    EXPECT_EQ(last.member_count, expected_count());
}

// Pages before the first or after the last must parse to no rows, yet still carry the same count
// as real pages.
TEST_P(SampleForumPages, PagesOutsideTheRankingHaveNoRowsButTheSameCount) {
    const std::int32_t pages = sample_forum::page_count(GetParam().name);
    // The int32 extremes and pages 0 and -1 are included so that page arithmetic near the limits
    // of the type is exercised. pages + 1000 checks pages far past the end, not just the next one.
    for (const std::int32_t page : {pages + 1, pages + 1000, std::numeric_limits<std::int32_t>::max(), 0, -1,
                                    std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(page);
        // The text is kept to check its size as well as what it parses to.
        const std::string text = sample_forum::ranking_page(GetParam().name, page, kImageHost);
        const ranking::RankingPage parsed = parser.parse(text);
        EXPECT_TRUE(parsed.rows.empty());
        EXPECT_EQ(parsed.member_count, expected_count());
        // Still a whole page around the empty list.
        EXPECT_GT(text.size(), 20'000u);
    }
}

// The page of a name in another process, which first built every other forum's pages in the
// opposite order: the bytes must not depend on what was built before, nor on the process.
std::string page_from_another_process(const std::string& name, std::int32_t page) {
    // A pipe carries the child's page bytes back. The parent reads until end of file and only then
    // checks how the child exited.
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    // fork copies this process. In the child, only the page functions run, after the other forums'
    // pages have been built.
    const pid_t child = fork();
    // The child builds pages 3, 2 and 1 of every forum, going through kForums backwards. Any state
    // that an earlier build left behind would show as different bytes for the page asked for.
    if (child == 0) {
        // The child only writes, so it closes the read end it does not use.
        close(fds[0]);
        for (auto other = std::rbegin(kForums); other != std::rend(kForums); ++other) {
            for (const std::int32_t p : {3, 2, 1})
                static_cast<void>(sample_forum::ranking_page(other->name, p, kImageHost));
        }
        const std::string bytes = sample_forum::ranking_page(name, page, kImageHost);
        std::string_view rest = bytes;
        // write may accept fewer bytes than asked, so the loop keeps writing the remainder. A
        // failed or zero write exits with status 1, which the parent turns into an exception.
        while (!rest.empty()) {
            const ssize_t written = write(fds[1], rest.data(), rest.size());
            if (written <= 0) _exit(1);
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        // _exit ends the forked copy without running exit handlers or the test framework's
        // teardown, which belong to the parent.
        _exit(0);
    }
    // The parent closes its copy of the write end. Otherwise read would never see end of file
    // after the child exits.
    close(fds[1]);
    std::string bytes;
    char buffer[4096];
    // The loop reads in 4 KB pieces until read returns 0 at end of file, or a negative value on
    // error.
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    // waitpid reaps the child and fetches its exit status.
    waitpid(child, &status, 0);
    // A child killed by a signal, or one that exited non-zero, makes the comparison meaningless,
    // so the function throws instead of returning partial bytes.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the child process failed");
    return bytes;
}

// The pages checked are pages 1 and 2 and page 0, which lies outside the ranking. Each must be
// byte-identical whether it was built here or in a fresh process after other forums.
TEST_P(SampleForumPages, TheSameNameAndPageGiveTheSameBytes) {
    for (const std::int32_t page : {1, 2, 0}) {
        const std::string here = sample_forum::ranking_page(GetParam().name, page, kImageHost);
        EXPECT_EQ(page_from_another_process(GetParam().name, page), here) << "page " << page;
    }
    // And a page is the name's own: another name's first page differs.
    for (const auto& other : kForums) {
        // The parameter itself is skipped. Every other table forum's first page must differ, which
        // also covers pairs such as "nocount" and "nocount" with more bytes after it.
        if (std::string_view(other.name) == GetParam().name) continue;
        EXPECT_NE(sample_forum::ranking_page(other.name, 1, kImageHost),
                  sample_forum::ranking_page(GetParam().name, 1, kImageHost))
            << other.name;
    }
}

// Every page of the forum is parsed, and the total number of rows has to equal member_count. A
// page that dropped or added a row would break the sum even if each page looked right on its own.
TEST_P(SampleForumPages, EveryPageParsesToExactlyTheMembersOfTheModel) {
    const std::int32_t pages = sample_forum::page_count(GetParam().name);
    std::int64_t rows = 0;
    for (std::int32_t page = 1; page <= pages; ++page) {
        const ranking::RankingPage parsed = read(page);
        ASSERT_EQ(parsed.rows, expected_rows(GetParam().name, page)) << "page " << page;
        ASSERT_EQ(parsed.member_count, expected_count()) << "page " << page;
        rows += static_cast<std::int64_t>(parsed.rows.size());
    }
    EXPECT_EQ(rows, sample_forum::member_count(GetParam().name));
}

// The page is rendered under a second host. The parser built with that host reads the changes in
// full. The kImageHost parser still finds all 20 rows but leaves every rank_change empty, so a
// change is recognised only by its image address.
TEST_P(SampleForumPages, RankChangesMatchOnlyUnderTheirImageHost) {
    const std::string page = sample_forum::ranking_page(GetParam().name, 1, "img.sample.test");
    const ranking::RankingPage own = ranking::RankingParser("img.sample.test").parse(page);
    EXPECT_EQ(own.rows, expected_rows(GetParam().name, 1));
    const ranking::RankingPage other = parser.parse(page);
    ASSERT_EQ(other.rows.size(), 20u);
    for (const ranking::RankingRow& row : other.rows) EXPECT_EQ(row.rank_change, "");
}

// Each instantiated test is named from the Forum's title through title_as_test_name.
INSTANTIATE_TEST_SUITE_P(Forums, SampleForumPages, ::testing::ValuesIn(kForums),
                         testing_support::title_as_test_name<Forum>);

// Pages 1, 2 and 7 of one forum must each show a name with GBK bytes, names that needed escaping,
// and a numeric reference beyond the basic plane. This keeps these cases on every page rather than
// only somewhere in the forum.
TEST(SampleForum, EveryFullPageShowsChineseAndEscapedNames) {
    const ranking::RankingParser parser(kImageHost);
    for (const std::int32_t page : {1, 2, 7}) {
        const ranking::RankingPage parsed = parser.parse(sample_forum::ranking_page("korvel", page, kImageHost));
        ASSERT_EQ(parsed.rows.size(), 20u);
        const auto any_name = [&](auto predicate) {
            return std::any_of(parsed.rows.begin(), parsed.rows.end(),
                               [&](const ranking::RankingRow& row) { return predicate(row.member_name); });
        };
        const auto containing = [&](std::string_view part) {
            return any_name([part](const text::Text& name) { return name.find(part) != text::Text::npos; });
        };
        EXPECT_TRUE(any_name([](const text::Text& name) {
            // A byte of 0x81 or above can only come from a GBK multi-byte character, since ASCII
            // stays below 0x80.
            return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x81; });
        })) << "page "
            << page << " has no Chinese name";
        // The presence of these entities shows the names went through escape_html before being
        // written.
        EXPECT_TRUE(containing("&amp;")) << page;
        EXPECT_TRUE(containing("&lt;")) << page;
        EXPECT_TRUE(containing("&quot;")) << page;
        // An emoji or a rare ideograph: a numeric reference to a code point beyond U+FFFF.
        EXPECT_TRUE(any_name([](const text::Text& name) {
            // Scans each "&#" and collects the digits after it. A match needs at least one digit,
            // a closing ';' and a value above 0xFFFF. For "&#128512;" the digits give 128512,
            // which is above 65535, so the name counts.
            for (std::size_t at = name.find("&#"); at != text::Text::npos; at = name.find("&#", at + 1)) {
                std::size_t end = at + 2;
                while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
                if (end > at + 2 && end < name.size() && name[end] == ';' &&
                    std::stol(name.substr(at + 2, end - at - 2)) > 0xFFFF)
                    return true;
            }
            return false;
        })) << page;
        // Nothing the page writes raw could end a name early or start markup.
        EXPECT_FALSE(any_name([](const text::Text& name) { return name.find_first_of("<>\"") != text::Text::npos; }))
            << page;
    }
}

// Three names whose size comes from a hash must stay in the hashed range. Across all ranks,
// experience must fall strictly, with no ties. Levels may not rise down the list and stay within 1
// to 18. change_amount is zero exactly when the change is unchanged.
TEST(SampleForum, ExperienceFallsWithTheRankAndLevelsFollowIt) {
    // None of these names has a members-N part, so their counts come from the hash bounds checked
    // below.
    for (const std::string name : {"korvel", "\xD6\xD0\xCE\xC4", "nocount"}) {
        const std::int32_t count = sample_forum::member_count(name);
        EXPECT_GE(count, sample_forum::kMinimumMembers);
        EXPECT_LT(count, sample_forum::kMinimumMembers + sample_forum::kMemberSpread);
        Member previous = sample_forum::member_at(name, 1);
        for (std::int32_t rank = 2; rank <= count; ++rank) {
            const Member member = sample_forum::member_at(name, rank);
            // ASSERT stops at the first bad rank, so a broken forum reports one failure instead of
            // thousands.
            ASSERT_LT(member.experience, previous.experience) << name << " rank " << rank;
            ASSERT_LE(member.level, previous.level) << name << " rank " << rank;
            ASSERT_GE(member.level, 1);
            ASSERT_LE(member.level, 18);
            // This equality ties the two fields together: an up or down move must have a non-zero
            // amount, and an unchanged member must have a zero amount.
            ASSERT_EQ(member.change_amount == 0, member.change == RankChange::unchanged) << rank;
            previous = member;
        }
    }
}

// Different names must give different forums, judged by member count and by the name of the
// top-ranked member.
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
    // Top names are compared as well as counts, because two forums could share a count by chance
    // while still being built from different hashes.
    EXPECT_GE(top_members.size(), 6u);
}

// The five characters & < > " ' become entities, with the apostrophe as a numeric reference. An
// existing entity is escaped again, so "&amp;" becomes "&amp;amp;". Non-ASCII bytes and the empty
// string pass through unchanged.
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
    // The raw input is streamed with each failure so the case can be identified.
    for (const auto& c : cases) EXPECT_EQ(sample_forum::escape_html(c.raw), c.escaped) << c.raw;
}

// name_as_written turns the UTF-8 name into GBK. Characters GBK lacks become decimal references:
// the emoji becomes &#128512; and the ideograph &#131072;. The raw & < > are escaped, while the &
// that opens each reference is left as it is.
TEST(SampleForum, NamesOutsideGbkAreWrittenAsNumericReferences) {
    Member member;
    member.name = "小鱼😀&<𠀀>";
    EXPECT_EQ(sample_forum::name_as_written(member), "\xD0\xA1\xD3\xE3&#128512;&amp;&lt;&#131072;&gt;");
}

// ---- Forums of a chosen size ----

// page_of writes whatever rows and count it is given (the tests' page builder relies on it), in
// the same markup as the forum's own pages: the parser reads back exactly what went in.
TEST(SampleForumPageOf, WritesTheMembersAndTheCountItIsGiven) {
    // The page is given members out of model order: ranks 7 to 9 with levels 3, 18 and 1, one VIP
    // member, and names that need escaping or have no GBK form. The test shows that page_of writes
    // whatever it is given without checking it.
    const std::vector<Member> chosen = {
        {7, "Tom&Jerry", 3, 500, RankChange::up, 2, true},
        {8, "小鱼\xF0\x9F\x98\x80", 18, 499, RankChange::unchanged, 0, false},
        {9, "<王五>", 1, 0, RankChange::down, 4, false},
    };
    // The cases separate a present count, an absent count, a present but empty count, and a page
    // with a count but no rows.
    const struct {
        const char* title;
        std::vector<Member> members;
        std::optional<std::string> count_text;
    } cases[] = {
        {"members and a count", chosen, "615"},
        {"members and no count", chosen, std::nullopt},
        {"members and an empty count", chosen, ""},
        {"no members, a count", {}, "3"},
    };
    const ranking::RankingParser parser(kImageHost);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // PageContents is filled by hand. The forum name, page and pages values are arbitrary
        // here, because only the rows and the count are read back.
        sample_forum::PageContents contents;
        contents.forum_name = "korvel";
        contents.page = 1;
        contents.pages = 1;
        contents.members = c.members;
        contents.member_count_text = c.count_text;
        const ranking::RankingPage parsed = parser.parse(sample_forum::page_of(contents, kImageHost));
        std::vector<ranking::RankingRow> expected;
        for (const Member& member : c.members) expected.push_back(expected_row(member));
        EXPECT_EQ(parsed.rows, expected);
        // An empty count_text must parse back as "" rather than nullopt. The parser keeps a
        // present but empty count apart from a missing one.
        EXPECT_EQ(parsed.member_count, c.count_text);
    }
}

// The members-N part fixes the size: 0 up to 1,000,000, leading zeros allowed, after any prefix,
// and the first size part wins. Past 1,000,000, eight digits, no digits, a sign, a capital letter
// or a missing dash leave the part as plain name text, and the size then comes from the hash.
TEST(SampleForumSize, MembersNGivesExactlyNMembers) {
    const struct {
        const char* title;
        std::string name;
        std::optional<std::int32_t> members;  // std::nullopt: the size follows from the name's hash
        bool states_count;
    } cases[] = {
        {"no members", "members-0", 0, true},
        {"one member", "members-1", 1, true},
        {"one full page", "members-20", 20, true},
        {"one more than a page", "members-21", 21, true},
        {"a big forum", "members-200000", 200000, true},
        {"the largest", "members-1000000", 1000000, true},
        {"leading zeros", "members-0042", 42, true},
        {"with a nocount prefix", "nocount-members-50", 50, false},
        {"after a Chinese word", "\xD6\xD0\xCE\xC4-members-30", 30, true},  // 中文-members-30
        {"the first size counts", "members-30-members-40", 30, true},
        {"past the largest", "members-1000001", std::nullopt, true},
        {"eight digits", "members-12345678", std::nullopt, true},
        {"no number", "members-", std::nullopt, true},
        {"not a number", "members-x", std::nullopt, true},
        {"a sign", "members-+5", std::nullopt, true},
        {"a negative number", "members--5", std::nullopt, true},
        {"upper case", "Members-30", std::nullopt, true},
        {"no separator", "members30", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::int32_t count = sample_forum::member_count(c.name);
        // A fixed size must be exact. Otherwise the count has to fall in the same hashed range as
        // a plain name.
        if (c.members) {
            EXPECT_EQ(count, *c.members);
        } else {
            EXPECT_GE(count, sample_forum::kMinimumMembers);
            EXPECT_LT(count, sample_forum::kMinimumMembers + sample_forum::kMemberSpread);
        }
        // The page count follows the same rounding for every size, so members-0 gives 0 pages and
        // members-21 gives 2.
        EXPECT_EQ(sample_forum::page_count(c.name), (count + 19) / 20);
        EXPECT_EQ(sample_forum::states_member_count(c.name), c.states_count);
        // read_instructions must report the size only when the name fixed it, and nullopt when the
        // count came from the hash.
        EXPECT_EQ(sample_forum::read_instructions(c.name).members, c.members);
    }
}

// With zero members there are zero pages, so even page 1 lies outside the ranking. Every page
// still states the count "0".
TEST(SampleForumSize, AForumWithoutMembersStatesZeroAndListsNobody) {
    const ranking::RankingParser parser(kImageHost);
    for (const std::int32_t page : {1, 0, 2}) {
        const ranking::RankingPage parsed = parser.parse(sample_forum::ranking_page("members-0", page, kImageHost));
        EXPECT_TRUE(parsed.rows.empty()) << page;
        EXPECT_EQ(parsed.member_count, "0") << page;
    }
}

// Deep pages start at rank 20*(page-1)+1: page 10000 gives 199981, and page 50000 gives 999981.
// For members-199990, page 10000 is the last and holds 199990 - 199980 = 10 rows.
TEST(SampleForumSize, PagesDeepInABigForumHoldTheirOwnRanks) {
    const ranking::RankingParser parser(kImageHost);
    const struct {
        std::string name;
        std::int32_t page;
        std::int32_t first_rank;
        std::size_t rows;
    } cases[] = {
        {"members-200000", 10000, 199981, 20},
        {"members-200000", 5000, 99981, 20},
        {"members-1000000", 50000, 999981, 20},
        {"members-199990", 10000, 199981, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " page " + std::to_string(c.page));
        const ranking::RankingPage parsed = parser.parse(sample_forum::ranking_page(c.name, c.page, kImageHost));
        ASSERT_EQ(parsed.rows.size(), c.rows);
        EXPECT_EQ(parsed.rows.front().rank, std::to_string(c.first_rank));
        EXPECT_EQ(parsed.rows, expected_rows(c.name, c.page));
        EXPECT_EQ(parsed.member_count, std::to_string(sample_forum::member_count(c.name)));
        // The page after the one asked for is parsed as well, to check where the list ends.
        const std::size_t next_rows =
            parser.parse(sample_forum::ranking_page(c.name, c.page + 1, kImageHost)).rows.size();
        // The next page has no rows exactly when this page is the last one, so the end of the list
        // matches page_count.
        EXPECT_EQ(next_rows == 0, c.page == sample_forum::page_count(c.name));
    }
}

// Every rank up to the count is asked for, including all 20,000 of members-20000. The set of names
// must grow by one each time.
TEST(SampleForumSize, NoTwoRanksOfAForumShareAName) {
    // Tools that keep each member once go by the name, as the service's names are accounts.
    for (const std::string name : {"members-20000", "korvel"}) {
        std::set<std::string> names;
        const std::int32_t count = sample_forum::member_count(name);
        for (std::int32_t rank = 1; rank <= count; ++rank) names.insert(sample_forum::member_at(name, rank).name);
        EXPECT_EQ(names.size(), static_cast<std::size_t>(count)) << name;
    }
}

// ---- Instructions in the name ----

TEST(SampleForumInstructions, AreReadFromTheNamesParts) {
    const struct {
        const char* name;
        NameInstructions expected;
    } cases[] = {
        {"korvel", {}},
        {"fail503-p3", {std::nullopt, {{3, kEveryRequest}}, {}, {}}},
        {"fail503-p3-x2", {std::nullopt, {{3, 2}}, {}, {}}},
        {"verify-p4-x1-members-4000", {4000, {}, {{4, 1}}, {}}},
        {"members-4000-verify-p4", {4000, {}, {{4, kEveryRequest}}, {}}},
        {"moving-p2-moving-p5", {std::nullopt, {}, {}, {2, 5}}},
        {"run7-fail503-p2-x2-verify-p2-x1-moving-p9", {std::nullopt, {{2, 2}}, {{2, 1}}, {9}}},
        {"fail503-p1-fail503-p6", {std::nullopt, {{1, kEveryRequest}, {6, kEveryRequest}}, {}, {}}},
        // Parts that are not instructions stay name.
        {"fail503-p0", {}},
        {"fail503-3", {}},
        {"fail503p3", {}},
        {"verify-p", {}},
        {"verify-p-1", {}},
        {"moving-px", {}},
        {"fail503-p3-x0", {std::nullopt, {{3, kEveryRequest}}, {}, {}}},
        {"verify-p2-xx", {std::nullopt, {}, {{2, kEveryRequest}}, {}}},
        {"verify-p99999999999", {}},
        {"FAIL503-p3", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The four fields are compared one by one, so a failure shows which kind of instruction
        // was read wrongly.
        const NameInstructions read = sample_forum::read_instructions(c.name);
        EXPECT_EQ(read.members, c.expected.members);
        EXPECT_EQ(read.unavailable, c.expected.unavailable);
        EXPECT_EQ(read.verification, c.expected.verification);
        EXPECT_EQ(read.moves_after, c.expected.moves_after);
    }
}

// page_faults gathers one page's faults, and page_answer gives the answer to the nth request for
// that page. 503s come first, then 429s, then verifications, then the ranking.
// "verify-p2-x1-fail503-p2-x2" gives 503 on requests 1 and 2, verification on 3 and the ranking on
// 4. A fault with no count never ends, so the faults queued behind it are never reached.
TEST(SampleForumInstructions, FaultsTakeThePagesRequestsInTurn) {
    const struct {
        const char* title;
        std::string name;
        std::int32_t page;
        std::vector<PageAnswer> answers;  // to requests 1, 2, 3, ...
    } cases[] = {
        {"no fault", "members-100", 2, {PageAnswer::ranking, PageAnswer::ranking}},
        {"another page's fault", "members-100-fail503-p3", 2, {PageAnswer::ranking}},
        {"503 for ever", "fail503-p3", 3, {PageAnswer::unavailable, PageAnswer::unavailable, PageAnswer::unavailable}},
        {"503 twice", "fail503-p3-x2", 3, {PageAnswer::unavailable, PageAnswer::unavailable, PageAnswer::ranking}},
        {"verification once", "verify-p4-x1", 4, {PageAnswer::verification, PageAnswer::ranking, PageAnswer::ranking}},
        {"verification for ever", "verify-p4", 4, {PageAnswer::verification, PageAnswer::verification}},
        {"503s first, then the verification",
         "verify-p2-x1-fail503-p2-x2",
         2,
         {PageAnswer::unavailable, PageAnswer::unavailable, PageAnswer::verification, PageAnswer::ranking}},
        {"two 503 parts add up",
         "fail503-p2-x1-fail503-p2-x2",
         2,
         {PageAnswer::unavailable, PageAnswer::unavailable, PageAnswer::unavailable, PageAnswer::ranking}},
        {"503 for ever hides the verification",
         "fail503-p2-verify-p2-x1",
         2,
         {PageAnswer::unavailable, PageAnswer::unavailable}},
        // 429s come after the 503s and before the verification.
        {"429 for ever", "toofast-p2", 2, {PageAnswer::too_fast, PageAnswer::too_fast, PageAnswer::too_fast}},
        {"429 twice", "toofast-p2-x2", 2, {PageAnswer::too_fast, PageAnswer::too_fast, PageAnswer::ranking}},
        {"another page", "toofast-p2", 3, {PageAnswer::ranking}},
        {"503, 429, verification, page",
         "verify-p1-x1-toofast-p1-x1-fail503-p1-x1",
         1,
         {PageAnswer::unavailable, PageAnswer::too_fast, PageAnswer::verification, PageAnswer::ranking}},
        {"429 for ever hides the verification",
         "verify-p1-x1-toofast-p1",
         1,
         {PageAnswer::too_fast, PageAnswer::too_fast}},
        {"past the end of the list, page 1's faults",
         "members-100-endafter-p2-toofast-p1-x1",
         7,
         {PageAnswer::too_fast, PageAnswer::ranking}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const sample_forum::PageFaults faults = sample_forum::page_faults(c.name, c.page);
        // any() has to agree with the first answer: a page has faults exactly when its first
        // request is not answered with the ranking.
        EXPECT_EQ(faults.any(), c.answers.front() != PageAnswer::ranking);
        for (std::size_t k = 0; k < c.answers.size(); ++k) {
            // Requests are counted from 1. Each case lists answers far enough to show where its
            // faults end.
            EXPECT_EQ(sample_forum::page_answer(faults, static_cast<std::int64_t>(k + 1)), c.answers[k])
                << "request " << k + 1;
        }
    }
    // A fault for ever stays after very many requests.
    EXPECT_EQ(sample_forum::page_answer(sample_forum::page_faults("fail503-p3", 3), std::int64_t{1} << 40),
              PageAnswer::unavailable);
}

// The verification address goes to the other name of the same loopback server: the numeric host
// maps to the named one and the reverse. An empty host and the IPv6 loopback go to the numeric
// one. A host without a port takes the port given, 8080 here.
TEST(SampleForumInstructions, VerificationGoesToTheOtherHostNameOfTheSameServer) {
    const struct {
        const char* request_host;
        const char* expected_start;
    } cases[] = {
        {"127.0.0.1:8080", "http://localhost:8080/static/captcha/tuxing.html?"},
        {"127.0.0.1", "http://localhost:8080/static/captcha/tuxing.html?"},
        {"localhost:8080", "http://127.0.0.1:8080/static/captcha/tuxing.html?"},
        {"[::1]:8080", "http://127.0.0.1:8080/static/captcha/tuxing.html?"},
        {"", "http://127.0.0.1:8080/static/captcha/tuxing.html?"},
    };
    const std::string requested = "http://127.0.0.1:8080/f/like/furank?kw=verify-p4&pn=4";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request_host);
        // The address asked for is passed in so that it can return as backurl after the
        // verification.
        const std::string address = sample_forum::verification_address(c.request_host, 8080, requested);
        EXPECT_TRUE(address.starts_with(c.expected_start)) << address;
        // The address asked for goes along, encoded so it adds no parameters of its own.
        EXPECT_TRUE(address.ends_with("backurl=" + text::percent_encode(requested))) << address;
        // No '&' after backurl= means every '&' in the address asked for was percent-encoded.
        // Otherwise its pn would appear as a parameter of the verification address itself.
        EXPECT_EQ(address.find('&', address.find("backurl=")), std::string::npos) << address;
    }
}

// Both fault pages are real HTML documents but carry no rows and no count, so reading them as a
// ranking yields nothing.
TEST(SampleForumInstructions, TheVerificationAndUnavailablePagesHoldNoRanking) {
    const ranking::RankingParser parser(kImageHost);
    for (const std::string& page : {sample_forum::verification_page(), sample_forum::unavailable_page()}) {
        const ranking::RankingPage parsed = parser.parse(page);
        EXPECT_TRUE(parsed.rows.empty());
        EXPECT_EQ(parsed.member_count, std::nullopt);
        EXPECT_NE(page.find("<html>"), std::string::npos);
    }
}

// With moving-p2, the ranking moves after page 2 is served. Page 3 opens with the member last
// shown at rank 40, and everyone after shifts one place down. The model's member 100 is then shown
// on no page.
TEST(SampleForumInstructions, AMovingRankingShowsTheLastMemberOfPageKAgainOnPageKPlusOne) {
    const std::string name = "members-100-moving-p2";
    std::vector<Member> shown;
    for (std::int32_t page = 1; page <= sample_forum::page_count(name); ++page) {
        const std::vector<Member> members = sample_forum::members_on_page(name, page);
        shown.insert(shown.end(), members.begin(), members.end());
    }
    ASSERT_EQ(shown.size(), 100u);
    // The printed ranks still run 1 to 100 in order. Only the names behind them have shifted.
    for (std::size_t k = 0; k < shown.size(); ++k) EXPECT_EQ(shown[k].rank, static_cast<std::int32_t>(k + 1));
    // Rank 40 closes page 2 and opens page 3; everyone after it moved one place down.
    EXPECT_EQ(shown[40].name, shown[39].name);
    // The repeated member is the one at rank 40, which closed page 2. Later rows show the name the
    // model puts one rank higher, so row 100 shows member 99.
    EXPECT_EQ(shown[40].name, sample_forum::member_at(name, 40).name);
    EXPECT_EQ(shown[99].name, sample_forum::member_at(name, 99).name);
    std::set<std::string> names;
    for (const Member& member : shown) names.insert(member.name);
    // 100 rows with one name repeated leave 99 distinct names.
    EXPECT_EQ(names.size(), 99u);
    EXPECT_EQ(names.count(sample_forum::member_at(name, 100).name), 0u);  // the last member is on no page
    // Pages up to the move are the ranking as it stood.
    for (std::size_t k = 0; k < 40; ++k)
        EXPECT_EQ(shown[k], sample_forum::member_at(name, static_cast<std::int32_t>(k + 1)));
}

// Overlap parts are read like the others. A word in between such as "x" is left as name text, and
// pages px and p0 give no overlap.
TEST(SampleForumInstructions, AnOverlappingRankingOpensPageKWithTheLastMemberOfPageKMinusOneAtItsRank) {
    EXPECT_EQ(sample_forum::read_instructions("members-100-overlap-p3").overlaps_from, std::vector<std::int32_t>{3});
    EXPECT_EQ(sample_forum::read_instructions("overlap-p2-x-overlap-p4").overlaps_from,
              (std::vector<std::int32_t>{2, 4}));
    EXPECT_TRUE(sample_forum::read_instructions("overlap-px").overlaps_from.empty());
    EXPECT_TRUE(sample_forum::read_instructions("overlap-p0").overlaps_from.empty());

    // With overlap-p3, pages from 3 on each begin one place earlier. Each member keeps its own
    // printed rank, so rank 40 ends page 2 and opens page 3.
    const std::string name = "members-100-overlap-p3";
    std::vector<Member> shown;
    for (std::int32_t page = 1; page <= sample_forum::page_count(name); ++page) {
        const std::vector<Member> members = sample_forum::members_on_page(name, page);
        ASSERT_EQ(members.size(), 20u) << page;
        shown.insert(shown.end(), members.begin(), members.end());
    }
    ASSERT_EQ(shown.size(), 100u);
    // Pages 1 and 2 as the ranking stood; from page 3 on every page starts a place earlier, and each
    // member shows at its own rank: rank 40 closes page 2 and opens page 3.
    for (std::size_t k = 0; k < shown.size(); ++k) {
        // Row index k shows rank k+1 up to index 39, then rank k. Index 40 shows rank 40, and
        // index 99 shows rank 99.
        const auto rank = static_cast<std::int32_t>(k < 40 ? k + 1 : k);
        EXPECT_EQ(shown[k], sample_forum::member_at(name, rank)) << k;
    }
    EXPECT_EQ(shown[40].rank, 40);
    // Unlike the moving ranking, the repeated row is identical in every field, rank included.
    EXPECT_EQ(shown[40], shown[39]);
    std::set<std::string> names;
    for (const Member& member : shown) names.insert(member.name);
    EXPECT_EQ(names.size(), 99u);
    EXPECT_EQ(names.count(sample_forum::member_at(name, 100).name), 0u);  // the last member is on no page

    // Page 1 has no page before it to overlap.
    EXPECT_EQ(sample_forum::members_on_page("members-30-overlap-p1", 1).front(),
              sample_forum::member_at("members-30-overlap-p1", 1));
}

// ---- The markup, as the service writes it ----

std::string gbk(std::string_view utf8) { return text::utf8_to_gbk(utf8); }

// Each member row sits on a line of its own, so a row can be found by its opening class on one
// line.
std::vector<std::string> row_lines(const std::string& page) {
    std::vector<std::string> rows;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("<tr class=\"drl_list_item\"") != std::string::npos) rows.push_back(line);
    }
    return rows;
}

// Each row must match the service's markup exactly, with no white space between cells. The groups
// capture the index class and rank, the optional VIP class, the un= link value, the name class,
// the username attribute, the link text, the level, the experience, the change image number and
// the change amount.
TEST(SampleForumMarkup, EachMemberIsOneRowInTheServicesOwnMarkup) {
    // One line per member, no white space between the cells.
    static const std::regex kRow(
        R"re(<tr class="drl_list_item"><td class="drl_item_index"><p class="drl_item_index_(1|2|3|nor)">(\d+)</p></td>)re"
        R"re(<td class="drl_item_name"><div class="drl_item_card( drl_item_vip)?"><a href="/home/main\?un=([^"&]*)&fr=furank" )re"
        R"re(class="(drl_item_name_top|drl_item_name_nor)" target="_blank" username="([^"]*)">([^<]*)</a></div></td>)re"
        R"re(<td class="drl_item_title"><div class="bg_lv(\d+)">[^<]*</div></td>)re"
        R"re(<td class="drl_item_exp"><span>(\d+)</span></td>)re"
        R"re(<td class="drl_item_status"><img src="http://img\.sample\.test/tb/static-member/img/furank_num_([012])\.png" title=""><span>(\d*)</span></td></tr>)re");
    // Flags that the sampled pages include both VIP and plain rows, so group 3 is checked in both
    // states.
    bool vip_seen = false;
    bool plain_seen = false;
    for (const auto& [name, page] : std::vector<std::pair<std::string, std::int32_t>>{
             {"korvel", 1}, {"korvel", 2}, {"members-200000", 7}, {"members-45", 3}}) {
        SCOPED_TRACE(name + " page " + std::to_string(page));
        const std::vector<std::string> rows = row_lines(sample_forum::ranking_page(name, page, "img.sample.test"));
        const std::vector<Member> members = sample_forum::members_on_page(name, page);
        ASSERT_EQ(rows.size(), members.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const Member& member = members[k];
            std::smatch match;
            ASSERT_TRUE(std::regex_match(rows[k], match, kRow)) << rows[k];
            // Only ranks 1 to 3 get their own index class and the top name class. Every other rank
            // uses "nor".
            const bool top = member.rank <= 3;
            EXPECT_EQ(match[1], top ? std::to_string(member.rank) : "nor");
            EXPECT_EQ(match[2], std::to_string(member.rank));
            EXPECT_EQ(match[3].matched, member.vip);
            // The link carries the raw name as GBK, percent-encoded. The username attribute and
            // the link text carry the escaped, written form instead.
            EXPECT_EQ(match[4], text::percent_encode(gbk(member.name)));
            EXPECT_EQ(match[5], top ? "drl_item_name_top" : "drl_item_name_nor");
            EXPECT_EQ(match[6], sample_forum::name_as_written(member));
            EXPECT_EQ(match[7], sample_forum::name_as_written(member));
            EXPECT_EQ(match[8], std::to_string(member.level));
            EXPECT_EQ(match[9], std::to_string(member.experience));
            // The change image is numbered by the RankChange enum's integer value.
            EXPECT_EQ(match[10], std::to_string(static_cast<int>(member.change)));
            // The amount span is empty for an unchanged member and holds the decimal amount
            // otherwise.
            EXPECT_EQ(match[11], member.change == RankChange::unchanged ? "" : std::to_string(member.change_amount));
            (member.vip ? vip_seen : plain_seen) = true;
        }
    }
    EXPECT_TRUE(vip_seen);
    EXPECT_TRUE(plain_seen);
}

// The count appears as a GBK label followed by a gray span holding the number, and it must be the
// first mention of the label. No gray span may come before it. The pager's data-field echoes the
// page asked for, even 0 or 201 outside the ranking, together with page_count.
TEST(SampleForumMarkup, TheCountAndThePagerAreWhereScrapersLookForThem) {
    const struct {
        std::string name;
        std::int32_t page;
        bool count;
    } cases[] = {{"korvel", 1, true},       {"korvel", 3, true},         {"members-4000", 200, true},
                 {"members-4000", 0, true}, {"members-4000", 201, true}, {"nocount-members-60", 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " page " + std::to_string(c.page));
        const std::string page = sample_forum::ranking_page(c.name, c.page, kImageHost);
        const std::string count_text = gbk("本吧会员数：<span class=\"drl_info_txt_gray\">") +
                                       std::to_string(sample_forum::member_count(c.name)) + "</span>";
        const std::size_t count_at = page.find(count_text);
        if (c.count) {
            ASSERT_NE(count_at, std::string::npos);
            // Finding the label first at count_at means a scraper that searches for the label
            // lands on the count and not on some earlier mention.
            EXPECT_EQ(page.find(gbk("本吧会员数")), count_at);  // the first mention of it
            // The first gray span in the page must be the count's, so a scraper taking the first
            // gray span gets the number.
            EXPECT_EQ(page.find("\"drl_info_txt_gray\">"), page.find("\"drl_info_txt_gray\">", count_at));
        } else {
            EXPECT_EQ(page.find(gbk("本吧会员数")), std::string::npos);
        }
        const std::string pager = "<ul class=\"p_rank_pager\" data-field='{\"cur_page\":" + std::to_string(c.page) +
                                  ",\"total_num\":" + std::to_string(sample_forum::page_count(c.name)) + "}'>";
        EXPECT_NE(page.find(pager), std::string::npos);
        // The page's old names for these places are gone.
        for (const char* old : {"drl_item_index_normal", "drl_member_num", "drl_item_rank", "drl_item_name_wrap"}) {
            EXPECT_EQ(page.find(old), std::string::npos) << old;
        }
    }
}

// A full first page must be between 45,000 and 70,000 bytes, for a forum sized by the hash and for
// a very large fixed one.
TEST(SampleForumMarkup, AFullPageIsAboutAsBigAsTheServicesOwn) {
    // The service's pages are about 56 KB with the surrounding HTML; the demo and the benchmarks
    // should parse as much text around the ranking as the tool meets on the service.
    for (const std::string name : {"korvel", "members-200000"}) {
        const std::size_t size = sample_forum::ranking_page(name, 1, kImageHost).size();
        EXPECT_GT(size, 45'000u) << name;
        EXPECT_LT(size, 70'000u) << name;
    }
}

// ---- Forums whose pages an export must not trust blindly ----

TEST(SampleForumTrustInstructions, AreReadFromTheNamesParts) {
    using sample_forum::RetryAfter;
    // with starts from a default NameInstructions and applies the lambda. Each case therefore
    // states only the fields it sets, and the whole-struct comparison requires every other field
    // to stay at its default.
    const auto with = [](auto change) {
        NameInstructions instructions;
        change(instructions);
        return instructions;
    };
    const struct {
        const char* name;
        NameInstructions expected;
    } cases[] = {
        {"toofast-p2", with([](NameInstructions& i) {
             // toofast without a w part waits 1 second, given in seconds.
             i.too_fast = {{2, kEveryRequest, RetryAfter{1, false}}};
         })},
        {"toofast-p2-w5-x2", with([](NameInstructions& i) {
             // w5 sets the wait to 5 seconds, and x2 limits the fault to two requests, whichever
             // order the parts come in.
             i.too_fast = {{2, 2, RetryAfter{5, false}}};
         })},
        {"toofast-p2-x2-d30", with([](NameInstructions& i) {
             // d30 asks for the same 30 seconds written as an HTTP date instead of a number.
             i.too_fast = {{2, 2, RetryAfter{30, true}}};
         })},
        {"toofast-p2-w0", with([](NameInstructions& i) {
             // w0 is kept as a zero wait, not dropped.
             i.too_fast = {{2, kEveryRequest, RetryAfter{0, false}}};
         })},
        {"fail503-p3-w7", with([](NameInstructions& i) {
             i.unavailable = {{3, kEveryRequest, RetryAfter{7, false}}};
         })},
        {"fail503-p3-d86400", with([](NameInstructions& i) {
             i.unavailable = {{3, kEveryRequest, RetryAfter{86400, true}}};
         })},
        // A wait past a day, or for a verification, stays name.
        {"fail503-p3-w86401", with([](NameInstructions& i) {
             // A wait above 86,400 seconds drops the wait to nullopt but keeps the fault itself.
             i.unavailable = {{3, kEveryRequest, std::nullopt}};
         })},
        {"verify-p2-w5", with([](NameInstructions& i) {
             // Verification takes no wait, so w5 is ignored there.
             i.verification = {{2, kEveryRequest, std::nullopt}};
         })},
        {"cookie", with([](NameInstructions& i) { i.cookie_check = true; })},
        {"members-1040-grouped", with([](NameInstructions& i) {
             i.members = 1040;
             i.grouped_count = true;
         })},
        {"empty-p2-empty-p5", with([](NameInstructions& i) {
             i.empty_pages = {2, 5};
         })},
        {"endafter-p5-endafter-p3", with([](NameInstructions& i) { i.ends_after = 3; })},
        {"nolevel-p1", with([](NameInstructions& i) { i.missing_level_pages = {1}; })},
        {"linebreak-p4", with([](NameInstructions& i) { i.line_break_pages = {4}; })},
        {"reversed-p2", with([](NameInstructions& i) { i.reversed_pages = {2}; })},
        {"formulas", with([](NameInstructions& i) { i.formula_names = true; })},
        // Words without their page, or in another case, are name.
        {"empty-p0-endafter-nolevel-px-linebreak-Cookie-GROUPED", {}},
        {"cookies-formula-toofast", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(sample_forum::read_instructions(c.name), c.expected) << c.name;
}

// The seconds form writes the number itself. The date form writes now plus the wait as an HTTP
// date in GMT. A fraction of a second rounds up, so now plus 1 ms with a wait of 2 gives a date 3
// seconds after the whole second. 23 seconds from the last second of a leap day lands 22 seconds
// into the next month.
TEST(SampleForumTrustInstructions, RetryAfterIsSecondsOrAnHttpDate) {
    // Sun, 06 Nov 1994 08:49:37 GMT, and a moment after it (a date never comes before the wait).
    const std::chrono::sys_seconds now = std::chrono::sys_days{std::chrono::year{1994} / 11 / 6} +
                                         std::chrono::hours{8} + std::chrono::minutes{49} + std::chrono::seconds{37};
    const struct {
        sample_forum::RetryAfter asked;
        std::chrono::system_clock::time_point now;
        const char* value;
    } cases[] = {
        {{5, false}, now, "5"},
        {{0, false}, now, "0"},
        {{30, true}, now, "Sun, 06 Nov 1994 08:50:07 GMT"},
        {{0, true}, now, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {{86400, true}, now, "Mon, 07 Nov 1994 08:49:37 GMT"},
        {{2, true}, now + std::chrono::milliseconds{1}, "Sun, 06 Nov 1994 08:49:40 GMT"},
        {{23, true},
         std::chrono::sys_days{std::chrono::year{2000} / 2 / 29} + std::chrono::seconds{86399},
         "Wed, 01 Mar 2000 00:00:22 GMT"},
    };
    // retry_after_value takes now as a parameter, so each case fixes the clock instead of reading
    // it.
    for (const auto& c : cases) EXPECT_EQ(sample_forum::retry_after_value(c.asked, c.now), c.value);
}

// Only names with a cookie part check for the cookie. carries_check_cookie looks for the exact
// name=value pair of check_cookie_header, without its Path, as one cookie in a header. Surrounding
// spaces and other cookies around it are allowed. A longer name or value sharing the prefix, or
// the value alone, does not count.
TEST(SampleForumTrustInstructions, TheCookieCheckLooksForItsOwnCookie) {
    EXPECT_TRUE(sample_forum::checks_cookie("members-60-cookie"));
    EXPECT_FALSE(sample_forum::checks_cookie("members-60"));
    EXPECT_EQ(sample_forum::check_cookie_header(), "BAIDUID=KORVELRANVIKSAMPLE:FG=1; Path=/");
    const struct {
        const char* header;
        bool carries;
    } cases[] = {
        {"BAIDUID=KORVELRANVIKSAMPLE:FG=1", true},
        {"a=b; BAIDUID=KORVELRANVIKSAMPLE:FG=1", true},
        {"BAIDUID=KORVELRANVIKSAMPLE:FG=1;x=y", true},
        {"  BAIDUID=KORVELRANVIKSAMPLE:FG=1  ", true},
        {"", false},
        {"BAIDUID=other", false},
        {"XBAIDUID=KORVELRANVIKSAMPLE:FG=1", false},
        {"BAIDUID=KORVELRANVIKSAMPLE:FG=12", false},
        {"KORVELRANVIKSAMPLE:FG=1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sample_forum::carries_check_cookie(c.header), c.carries) << c.header;
}

// Each fault in the trust suite is read through the parser, to show what a reader of these pages
// meets.
TEST(SampleForumTrustInstructions, PagesReadThroughTheParserShowEachFault) {
    const ranking::RankingParser parser(kImageHost);
    const auto read = [&](const std::string& name, std::int32_t page) {
        return parser.parse(sample_forum::ranking_page(name, page, kImageHost));
    };

    // A count written with group separators, read whole.
    const std::string grouped = "members-1040-grouped";
    // Group separators are inserted every three digits from the right: 1040 becomes "1,040" and
    // 1000000 becomes "1,000,000". 999 needs none. The parser returns the count without its
    // commas.
    EXPECT_EQ(sample_forum::written_member_count(grouped), "1,040");
    EXPECT_EQ(sample_forum::written_member_count("members-1000000-grouped"), "1,000,000");
    EXPECT_EQ(sample_forum::written_member_count("members-999-grouped"), "999");
    EXPECT_EQ(sample_forum::written_member_count("members-1040"), "1040");
    EXPECT_NE(sample_forum::ranking_page(grouped, 1, kImageHost).find(">1,040</span>"), std::string::npos);
    EXPECT_EQ(read(grouped, 1).member_count, "1040");
    EXPECT_EQ(read(grouped, 1).rows, expected_rows(grouped, 1));

    // An empty page in the middle, the pages around it whole.
    const std::string empty = "members-60-empty-p2";
    // The empty page keeps the count. The pages on either side keep their members, so rank 60
    // still ends page 3.
    EXPECT_TRUE(read(empty, 2).rows.empty());
    EXPECT_EQ(read(empty, 2).member_count, "60");
    EXPECT_EQ(read(empty, 1).rows, expected_rows(empty, 1));
    EXPECT_EQ(read(empty, 3).rows.back().rank, "60");

    // Past page 2, page 1 again, also past the count's last page; the pager says page 1.
    const std::string ends = "members-100-endafter-p2";
    // With endafter-p2, page 2 is the real one. Any later page, even page 501 far past the count's
    // 5 pages, is byte for byte page 1. page_answered reports which page was actually served.
    EXPECT_EQ(read(ends, 2).rows.front().rank, "21");
    for (const std::int32_t page : {3, 5, 6, 501}) {
        EXPECT_EQ(read(ends, page).rows, read(ends, 1).rows) << page;
        EXPECT_EQ(sample_forum::ranking_page(ends, page, kImageHost), sample_forum::ranking_page(ends, 1, kImageHost));
    }
    EXPECT_EQ(sample_forum::page_answered(ends, 2), 2);
    EXPECT_EQ(sample_forum::page_answered(ends, 3), 1);

    // One level cell missing: every later level one row up, the last row without one.
    const std::string no_level = "members-60-nolevel-p2";
    // nolevel-p2 drops one level cell. The parser pairs levels by position, so row k gets row
    // k+1's level and the last row gets none. Only 19 of the 20 level cells match, while page 1
    // still matches all 20.
    const ranking::RankingPage shifted = read(no_level, 2);
    const std::vector<ranking::RankingRow> whole = expected_rows(no_level, 2);
    ASSERT_EQ(shifted.rows.size(), 20u);
    EXPECT_EQ(shifted.column_matches.level, 19u);
    for (std::size_t k = 0; k + 1 < 20; ++k) EXPECT_EQ(shifted.rows[k].level, whole[k + 1].level) << k;
    EXPECT_EQ(shifted.rows.back().level, "");
    EXPECT_EQ(read(no_level, 1).column_matches.level, 20u);

    // A name with a line break is not matched: one name short.
    const std::string line_break = "members-60-linebreak-p2";
    // The first member of page 2 carries a line break in the name. The parser's name match does
    // not cross it, so page 2 finds 19 names while page 3 finds all 20.
    const std::vector<Member> members = sample_forum::members_on_page(line_break, 2);
    EXPECT_NE(members.front().name.find('\n'), std::string::npos);
    EXPECT_EQ(read(line_break, 2).column_matches.member_name, 19u);
    EXPECT_EQ(read(line_break, 3).column_matches.member_name, 20u);

    // A page lowest first: the same members, turned round.
    std::vector<Member> turned = sample_forum::members_on_page("members-60-reversed-p2", 2);
    // reversed-p2 makes members_on_page return page 2 lowest first. Turned back round, it runs
    // from rank 21 to rank 40, and page 3 is unaffected and still starts at 41.
    std::reverse(turned.begin(), turned.end());
    ASSERT_EQ(turned.size(), 20u);
    EXPECT_EQ(turned.front().name, sample_forum::member_at("members-60-reversed-p2", 21).name);
    EXPECT_EQ(turned.back().name, sample_forum::member_at("members-60-reversed-p2", 40).name);
    EXPECT_EQ(sample_forum::members_on_page("members-60-reversed-p2", 3).front().rank, 41);

    // Names a spreadsheet would run, in turn.
    const std::string formulas = "members-40-formulas";
    // The first eight names start with these prefixes in order, the eighth repeating "=". The
    // parser gives names in escaped GBK form, so each prefix is compared after the same escaping.
    const char* const starts[] = {"=", "+", "-", "@", "\t", "\r", "'=", "="};
    const ranking::RankingPage page = read(formulas, 1);
    EXPECT_EQ(page.rows, expected_rows(formulas, 1));
    for (std::size_t k = 0; k < std::size(starts); ++k) {
        EXPECT_TRUE(sample_forum::member_at(formulas, static_cast<std::int32_t>(k + 1)).name.starts_with(starts[k]))
            << k;
        EXPECT_TRUE(page.rows[k].member_name.starts_with(gbk(sample_forum::escape_html(starts[k])))) << k;
    }
}

// The counter numbers each page's requests from 1, per name and page, and keeps at most 3 pages.
// Eviction follows first insertion, not last use. "c" drops "a" page 1 even though it was just
// requested. "a" page 1 then starts again at 1 and drops "a" page 2, which restarts later.
TEST(SampleForumRequestCounter, CountsEachPageAndForgetsTheOldestBeyondItsCapacity) {
    sample_forum::RequestCounter counter(3);
    const struct {
        const char* name;
        std::int32_t page;
        std::int64_t number;
        std::size_t pages_counted;
    } steps[] = {
        {"a", 1, 1, 1},
        {"a", 1, 2, 1},
        {"a", 2, 1, 2},
        {"b", 1, 1, 3},
        {"a", 1, 3, 3},
        // A fourth page drops the oldest ("a" page 1), which then counts afresh and drops "a" page 2.
        {"c", 1, 1, 3},
        {"a", 1, 1, 3},
        {"b", 1, 2, 3},
        {"a", 2, 1, 3},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(counter.next(step.name, step.page), step.number) << step.name << " page " << step.page;
        EXPECT_EQ(counter.pages_counted(), step.pages_counted);
    }
    // Many distinct names keep the table at its capacity.
    sample_forum::RequestCounter bounded;
    // 3,000 distinct names of about 2,000 bytes each must leave the default counter at its
    // kCountedPagesKept capacity.
    for (int k = 0; k < 3000; ++k) bounded.next(std::string(2000, 'n') + std::to_string(k), 1);
    EXPECT_EQ(bounded.pages_counted(), sample_forum::kCountedPagesKept);
}

// ---- A weekly forum: the same name, a ranking that changes from snapshot to snapshot ----

// Every member of `forum` at `snapshot`, by name.
std::map<std::string, Member> ranking_at(const std::string& forum, std::int32_t snapshot) {
    // Gathers every page of one snapshot, using that snapshot's own page count. A name that
    // appears twice fails the test, since names identify members.
    std::map<std::string, Member> members;
    for (std::int32_t page = 1; page <= sample_forum::page_count(forum, snapshot); ++page) {
        for (const Member& member : sample_forum::members_on_page(forum, page, snapshot)) {
            EXPECT_TRUE(members.emplace(member.name, member).second) << "a name twice: " << member.name;
        }
    }
    return members;
}

// Comparing snapshot s with snapshot s-1 must show a fixed number of joiners and leavers. Joiners
// appear as unchanged, and moves match the rank difference. Experience never falls, some members
// gain experience, a level or a place, and some fall. Over 90% of members stay, and the order by
// experience holds.
TEST(SampleForumWeekly, EachSnapshotIsTheOneBeforeAfterAWeekOfVisibleChanges) {
    // Members leave from anywhere in the list, not only from its end (where a count that merely
    // shrank would cut them off).
    int left_above_the_end = 0;
    // One name uses grouped counts, which the count check below has to read through.
    for (const std::string forum : {"members-200-weekly", "members-1040-weekly-grouped", "weekly-reading"}) {
        for (const std::int32_t snapshot : {2, 3, 7}) {
            SCOPED_TRACE(forum + " snapshot " + std::to_string(snapshot));
            const std::map<std::string, Member> before = ranking_at(forum, snapshot - 1);
            const std::map<std::string, Member> after = ranking_at(forum, snapshot);
            ASSERT_EQ(before.size(), static_cast<std::size_t>(sample_forum::member_count(forum, snapshot - 1)));
            ASSERT_EQ(after.size(), static_cast<std::size_t>(sample_forum::member_count(forum, snapshot)));
            // The new count is the old count plus kWeeklyJoiners minus kWeeklyLeavers, applied
            // once per snapshot.
            EXPECT_EQ(after.size(), before.size() + sample_forum::kWeeklyJoiners - sample_forum::kWeeklyLeavers);
            int left = 0, joined = 0, climbed = 0, fell = 0, gained = 0, gained_a_level = 0, gained_and_climbed = 0;
            for (const auto& [name, member] : before) {
                if (after.contains(name)) continue;
                ++left;
                // A leaver counts as leaving above the end when more than ten places remained
                // below them. This separates real removals from a count that merely shrank.
                if (member.rank + 10 < static_cast<std::int32_t>(before.size())) ++left_above_the_end;
            }
            for (const auto& [name, member] : after) {
                const auto was = before.find(name);
                if (was == before.end()) {
                    ++joined;
                    EXPECT_EQ(member.change, sample_forum::RankChange::unchanged) << name;
                    continue;
                }
                const Member& old = was->second;
                // The rank change is the move since the snapshot before.
                const std::int32_t moved = old.rank - member.rank;
                // The move is the old rank minus the new one. Rank 50 becoming 47 gives 3, so the
                // change is up with amount 3.
                EXPECT_EQ(member.change, moved > 0   ? sample_forum::RankChange::up
                                         : moved < 0 ? sample_forum::RankChange::down
                                                     : sample_forum::RankChange::unchanged)
                    << name;
                EXPECT_EQ(member.change_amount, std::abs(moved)) << name;
                climbed += moved > 0 ? 1 : 0;
                fell += moved < 0 ? 1 : 0;
                EXPECT_GE(member.experience, old.experience) << name;
                if (member.experience > old.experience) {
                    ++gained;
                    gained_a_level += member.level > old.level ? 1 : 0;
                    gained_and_climbed += moved >= 1 ? 1 : 0;
                }
                EXPECT_EQ(member.name, old.name);
                EXPECT_EQ(member.vip, old.vip) << name;
            }
            EXPECT_EQ(left, sample_forum::kWeeklyLeavers);
            EXPECT_EQ(joined, sample_forum::kWeeklyJoiners);
            // At least two members gain experience, but no more than the climbers and level-ups
            // the model plans.
            EXPECT_GE(gained, 2);
            EXPECT_LE(gained, sample_forum::kWeeklyClimbers + sample_forum::kWeeklyLevelUps);
            EXPECT_GE(gained_a_level, 1);
            EXPECT_GE(gained_and_climbed, 1);
            // Everyone who gained experience and climbed is also counted as climbing, so climbed
            // can be no smaller.
            EXPECT_GE(climbed, gained_and_climbed);
            EXPECT_GE(fell, 1);
            // A handful of visible changes, not a new forum: most members keep their name and place.
            EXPECT_GT(after.size() - static_cast<std::size_t>(joined), before.size() * 9 / 10);
            // The ranking stays ordered by experience, and the count on every page is the new one.
            std::vector<Member> places;
            // The map orders members by name, so they are re-sorted by rank to check that ranks
            // are consecutive and experience does not rise.
            for (const auto& [name, member] : after) places.push_back(member);
            std::sort(places.begin(), places.end(), [](const Member& a, const Member& b) { return a.rank < b.rank; });
            for (std::size_t i = 1; i < places.size(); ++i) {
                EXPECT_EQ(places[i].rank, places[i - 1].rank + 1);
                EXPECT_LE(places[i].experience, places[i - 1].experience) << places[i].name;
            }
            // Page 1 of the snapshot is parsed to read its stated count, which may be grouped.
            const ranking::RankingPage first =
                ranking::RankingParser("static.tieba.baidu.com")
                    .parse(sample_forum::ranking_page(forum, 1, "static.tieba.baidu.com", snapshot));
            ASSERT_TRUE(first.member_count.has_value());
            // The count comes back as GBK text. It is converted and its commas removed before
            // comparing it with the decimal size.
            std::string count = text::gbk_to_utf8(*first.member_count);
            count.erase(std::remove(count.begin(), count.end(), ','), count.end());
            EXPECT_EQ(count, std::to_string(after.size()));
        }
    }
    // Across all nine comparisons, at least nine leavers came from above the last ten places.
    EXPECT_GE(left_above_the_end, 9);
}

// The same snapshot and page always render the same bytes. Snapshot 1 is the ranking with no
// snapshot given. Each later snapshot differs, and any snapshot past kLastSnapshot renders as the
// last one.
TEST(SampleForumWeekly, TheSameSnapshotAlwaysGivesTheSameBytes) {
    const std::string forum = "members-300-weekly";
    const std::string host = "static.tieba.baidu.com";
    for (const std::int32_t snapshot : {1, 2, 5, sample_forum::kLastSnapshot}) {
        for (const std::int32_t page : {1, 8, 15, 16}) {
            EXPECT_EQ(sample_forum::ranking_page(forum, page, host, snapshot),
                      sample_forum::ranking_page(forum, page, host, snapshot))
                << snapshot << " " << page;
        }
    }
    // Snapshot 1 is the ranking the name gives; each later one differs; past the last, the last.
    EXPECT_EQ(sample_forum::ranking_page(forum, 3, host, 1), sample_forum::ranking_page(forum, 3, host));
    // Snapshots 2 and 3 must differ, so weekly changes are not applied only once.
    EXPECT_NE(sample_forum::ranking_page(forum, 1, host, 2), sample_forum::ranking_page(forum, 1, host, 3));
    EXPECT_EQ(sample_forum::ranking_page(forum, 1, host, sample_forum::kLastSnapshot + 5),
              sample_forum::ranking_page(forum, 1, host, sample_forum::kLastSnapshot));
}

// Without the exact "weekly" part, a snapshot argument changes neither the count nor the bytes.
// This holds for a near miss ("weekl"), a moving forum and a nocount forum.
TEST(SampleForumWeekly, ForumsWithoutTheInstructionIgnoreTheSnapshot) {
    for (const std::string forum :
         {"members-300", "members-300-weekl", "members-300-moving-p2", "nocount-members-50"}) {
        SCOPED_TRACE(forum);
        EXPECT_EQ(sample_forum::member_count(forum, 4), sample_forum::member_count(forum));
        for (const std::int32_t page : {1, 2, 3}) {
            EXPECT_EQ(sample_forum::ranking_page(forum, page, "h", 4), sample_forum::ranking_page(forum, page, "h"));
        }
    }
    // The flag itself is read only from the full word.
    EXPECT_TRUE(sample_forum::read_instructions("members-300-weekly").weekly);
    EXPECT_FALSE(sample_forum::read_instructions("members-300-weekl").weekly);
}

}  // namespace
