// A refresh through the window's controls, in the order that matters: the list cleared before the
// download, a page's rows handed over whole and before the count, what the refresh found last.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ranking/ranking_query.h"
#include "tests/support/page_builder.h"

namespace {

// Records every call it gets, in order, as one line each.
class RecordingControls : public ranking::RankingControls {
public:
    std::vector<std::string> calls;
    std::vector<ranking::RankingRow> shown_rows;

    void clear_ranking_rows() override { calls.push_back("clear"); }
    void show_ranking_rows(const std::vector<ranking::RankingRow>& rows) override {
        calls.push_back("rows " + std::to_string(rows.size()));
        shown_rows = rows;
    }
    text::Text forum_name_content() override { return "a"; }
    text::Text page_number_content() override { return "1"; }
    void set_page_number_content(const text::Text& text) override { calls.push_back("page box " + text); }
    void set_member_count_caption(const text::Text&) override { calls.push_back("count"); }
    void enable_paging_buttons() override { calls.push_back("enable paging"); }
    void show_message(const text::Text&, const text::Text&) override { calls.push_back("message"); }
    void show_refresh_outcome(const ranking::RefreshOutcome&, const text::Text&) override {
        calls.push_back("outcome");
    }
};

struct RefreshCase {
    const char* name;
    ranking::PageDownload download;
    std::vector<std::string> calls;
    std::size_t rows;
    const char* first_rank;      // of the rows shown, when there are any
    bool other_page = false;     // the outcome says the page lists an earlier page's ranks (page 3 is asked)
    bool ranking_moved = false;  // the outcome says the page lists other ranks, some beyond pages 1 and 2
};

TEST(RefreshRanking, ClearsFirstHandsOverTheRowsWholeThenTheCount) {
    const auto arrived = [](const std::string& body) {
        return ranking::PageDownload{true, body, "", "http://web.test/x"};
    };
    const RefreshCase cases[] = {
        {"rows and a count",
         arrived(testing_support::ranking_page(41, 5, std::string("45"))),
         {"clear", "download", "rows 5", "count", "outcome"},
         5,
         "41"},
        {"page 1 where page 3 was asked: the end of the service's list",
         arrived(testing_support::ranking_page(1, 20, std::string("45"))),
         {"clear", "download", "rows 20", "count", "outcome"},
         20,
         "1",
         true},
        {"ranks 40 to 59 where page 3 was asked: the ranking moved",
         arrived(testing_support::ranking_page(40, 20, std::string("90"))),
         {"clear", "download", "rows 20", "count", "outcome"},
         20,
         "40",
         false,
         true},
        {"page 2's ranks where page 3 was asked: the end of the service's list",
         arrived(testing_support::ranking_page(21, 20, std::string("90"))),
         {"clear", "download", "rows 20", "count", "outcome"},
         20,
         "21",
         true},
        {"rows without a count",
         arrived(testing_support::ranking_page(41, 5, std::nullopt)),
         {"clear", "download", "rows 5", "outcome"},
         5,
         "41"},
        {"a count without rows",
         arrived(testing_support::ranking_page(1, 0, std::string("45"))),
         {"clear", "download", "count", "outcome"},
         0,
         ""},
        {"a failed download",
         ranking::PageDownload{false, "", "timed out", ""},
         {"clear", "download", "outcome"},
         0,
         ""},
    };
    const ranking::RankingParser parser(testing_support::kTestImageHost);
    for (const RefreshCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingControls controls;
        ranking::Ranking ranking{ranking::RankingState{},
                                 controls,
                                 parser,
                                 [&](const ranking::RankingRequest&) {
                                     controls.calls.push_back("download");
                                     return c.download;
                                 },
                                 "web.test",
                                 {}};
        ranking.state.current_page = 3;
        const ranking::RefreshOutcome outcome = ranking::refresh_ranking(ranking, "a");
        EXPECT_EQ(controls.calls, c.calls);
        EXPECT_EQ(outcome.other_page, c.other_page);
        EXPECT_EQ(outcome.ranking_moved, c.ranking_moved);
        EXPECT_FALSE(outcome.layout_changed);
        // The rows as the parser reads them from the page, in page order.
        EXPECT_EQ(controls.shown_rows, parser.parse(c.download.ok ? c.download.body : std::string()).rows);
        ASSERT_EQ(controls.shown_rows.size(), c.rows);
        if (c.rows > 0) {
            EXPECT_EQ(controls.shown_rows.front().rank, c.first_rank);
            EXPECT_NE(controls.shown_rows.front().member_name, controls.shown_rows.back().member_name);
        }
    }
}

TEST(RunQuery, ShowsPageOneThenWritesThePageBoxAndEnablesPaging) {
    const ranking::RankingParser parser(testing_support::kTestImageHost);
    RecordingControls controls;
    ranking::Ranking ranking{ranking::RankingState{},
                             controls,
                             parser,
                             [&](const ranking::RankingRequest& request) {
                                 controls.calls.push_back("download " + std::to_string(request.page));
                                 return ranking::PageDownload{true,
                                                              testing_support::ranking_page(1, 20, std::string("45")),
                                                              "", "http://web.test/x"};
                             },
                             "web.test",
                             {}};
    ranking::run_query(ranking);
    EXPECT_EQ(controls.calls, (std::vector<std::string>{"clear", "download 1", "rows 20", "count", "outcome",
                                                        "page box 1", "enable paging"}));
}

}  // namespace
