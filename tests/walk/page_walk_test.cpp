// The walk through a forum's ranking pages (walk/page_walk.h), driven by a fetch function of the
// test's own over pages built by the sample forum's page writer and a pause that only notes its
// wait: where the walk ends (the count's last page, the end of the service's list, a download that
// keeps failing, the taker wanting no more) and what it hands on, tells and counts on the way.
#include "walk/page_walk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/config.h"
#include "platform/http_get.h"
#include "ranking/request_address.h"
#include "tests/support/page_builder.h"
#include "tests/support/test_names.h"

namespace {

constexpr const char* kWebHost = "tieba.test";
constexpr const char* kForum = "forum";

// Page `page` of a forum of `members` members whose pages state the count.
std::string page_of(int members, int page) {
    return testing_support::forum_page(testing_support::TestForum(members), "f", page);
}

// A page of a ranking that moved: `rows` members from rank `first_rank` on (not a page's first
// rank), the count `members`.
std::string ranks_from(int first_rank, int rows, int members) {
    return testing_support::ranking_page(first_rank, rows, std::to_string(members));
}

// The walk's warning of a ranking that moved at page `page`, listing ranks `lowest` to `highest`
// rather than the page's own from `first_rank`, as the test notes it.
std::string moved_note(std::int32_t page, std::int64_t lowest, std::int64_t highest, std::int64_t first_rank) {
    return "page " + std::to_string(page) + ": ranks " + std::to_string(lowest) + " to " + std::to_string(highest) +
           " rather than from " + std::to_string(first_rank);
}

// What the walk warns of a ranking that moved at page `page`, listing ranks `lowest` to `highest`.
std::string moved_warning(std::int32_t page, int lowest, int highest) {
    return moved_note(page, lowest, highest, (page - 1) * 20 + 1);
}

// A walk's stop as the cases below note it: "page 2: download failed after 3 attempts: timed out".
std::string stop_note(const walk::WalkStop& stop) {
    switch (stop.kind) {
    case walk::WalkStop::Kind::none: return "";
    case walk::WalkStop::Kind::download_failed:
        return "page " + std::to_string(stop.page) + ": download failed after " + std::to_string(stop.attempts) +
               " attempts: " + stop.cause;
    default: return "page " + std::to_string(stop.page) + ": stopped otherwise";
    }
}

struct WalkCase {
    const char* title;
    // What each page answers; none: the download fails ("timed out").
    std::map<std::int32_t, std::optional<std::string>> pages = {};
    std::int32_t first = 1;          // the first page asked for
    std::int32_t taker_ends_at = 0;  // the taker wants no more after this page
    int status = walk::kComplete;
    std::string stop_reason = "";
    std::vector<std::int32_t> asked = {};            // in order
    std::map<std::int32_t, std::size_t> taken = {};  // page -> its rows, as handed to the taker
    std::optional<std::int32_t> last = {};           // the last page the taker is told on every page
    std::optional<std::int64_t> member_count = {};   // as the walk's figures hold it in the end
    bool list_ended = false;
    std::vector<std::int64_t> waits_ms = {};       // every pause, in order
    std::vector<std::int32_t> retried_pages = {};  // each wait before a retry, told with its page
    std::vector<std::string> warnings = {};        // "page N: WARNING", in order
};

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.title; }

std::vector<WalkCase> walk_cases() {
    return {
        {.title = "a count of 45: the walk ends on its last page, partly filled",
         .pages = {{1, page_of(45, 1)}, {2, page_of(45, 2)}, {3, page_of(45, 3)}},
         .asked = {1, 2, 3},
         .taken = {{1, 20}, {2, 20}, {3, 5}},
         .last = 3,
         .member_count = 45,
         .waits_ms = {1000, 1000}},
        {.title = "a count of 40: a full last page asks one page more, which lists nobody",
         .pages = {{1, page_of(40, 1)}, {2, page_of(40, 2)}, {3, page_of(40, 3)}},
         .asked = {1, 2, 3},
         .taken = {{1, 20}, {2, 20}},
         .last = 2,
         .member_count = 40,
         .waits_ms = {1000, 1000}},
        {.title = "the end of the service's list: a page answered with page 1's ranks ends the walk complete",
         .pages = {{1, page_of(90, 1)}, {2, page_of(90, 2)}, {3, page_of(90, 1)}},
         .asked = {1, 2, 3},
         .taken = {{1, 20}, {2, 20}},
         .last = 5,
         .member_count = 90,
         .list_ended = true,
         .waits_ms = {1000, 1000}},
        {.title = "a download that keeps failing stops the walk at its page after its retries",
         .pages = {{1, page_of(90, 1)}, {2, std::nullopt}},
         .status = walk::kStopped,
         .stop_reason = "page 2: download failed after 3 attempts: timed out",
         .asked = {1, 2, 2, 2},
         .taken = {{1, 20}},
         .last = 5,
         .member_count = 90,
         .waits_ms = {1000, 250, 500},
         .retried_pages = {2, 2}},
        {.title = "a ranking that moved: a page that lists new ranks among others is taken and the walk goes on",
         .pages = {{1, page_of(60, 1)},
                   {2, ranks_from(20, 20, 60)},
                   {3, ranks_from(40, 20, 60)},
                   {4, ranks_from(60, 1, 60)}},
         .asked = {1, 2, 3, 4},
         .taken = {{1, 20}, {2, 20}, {3, 20}, {4, 1}},
         .last = 3,
         .member_count = 60,
         .waits_ms = {1000, 1000, 1000},
         .warnings = {moved_warning(2, 20, 39)}},
        {.title = "page 1 again after a ranking that moved ends the list",
         .pages = {{1, page_of(90, 1)}, {2, ranks_from(20, 20, 90)}, {3, page_of(90, 1)}},
         .asked = {1, 2, 3},
         .taken = {{1, 20}, {2, 20}},
         .last = 5,
         .member_count = 90,
         .list_ended = true,
         .waits_ms = {1000, 1000},
         .warnings = {moved_warning(2, 20, 39)}},
        {.title = "the ranks of the page before again end the list: nothing beyond the ranks taken",
         .pages = {{1, page_of(90, 1)}, {2, page_of(90, 2)}, {3, page_of(90, 2)}},
         .asked = {1, 2, 3},
         .taken = {{1, 20}, {2, 20}},
         .last = 5,
         .member_count = 90,
         .list_ended = true,
         .waits_ms = {1000, 1000}},
        {.title = "from page 3, page 1 answered ends the list: the pages before the first count as taken",
         .pages = {{3, page_of(90, 1)}},
         .first = 3,
         .asked = {3},
         .member_count = 90,
         .list_ended = true},
        {.title = "from page 3, a ranking that moved by a place is taken",
         .pages = {{3, ranks_from(40, 20, 90)}, {4, page_of(90, 4)}, {5, page_of(90, 5)}},
         .first = 3,
         .asked = {3, 4, 5},
         .taken = {{3, 20}, {4, 20}, {5, 10}},
         .last = 5,
         .member_count = 90,
         .waits_ms = {1000, 1000},
         .warnings = {moved_warning(3, 40, 59)}},
        {.title = "the taker wants no more: the walk ends complete after its page",
         .pages = {{1, page_of(90, 1)}, {2, page_of(90, 2)}, {3, page_of(90, 3)}},
         .taker_ends_at = 2,
         .asked = {1, 2},
         .taken = {{1, 20}, {2, 20}},
         .last = 5,
         .member_count = 90,
         .waits_ms = {1000}},
    };
}

class PageWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(PageWalk, EndsWhereItsPagesSayAndTellsWhatItSaw) {
    const WalkCase& c = GetParam();
    platform::Config config;
    config.web_host = kWebHost;
    config.image_host = std::string(testing_support::kTestImageHost);
    walk::WalkPlan plan;
    plan.forum_gbk = kForum;
    plan.first = c.first;
    plan.delay_ms = 1000;
    plan.retries = 2;
    plan.retry_wait_ms = 250;

    std::vector<std::int32_t> asked;
    std::vector<std::int64_t> waits;
    const walk::WalkServices services{[&](const ranking::RankingRequest& request) {
                                          EXPECT_EQ(request.web_host, kWebHost);
                                          EXPECT_EQ(request.forum_name, kForum);
                                          asked.push_back(request.page);
                                          const auto answer = c.pages.find(request.page);
                                          if (answer == c.pages.end() || !answer->second) {
                                              return platform::HttpResult{false, "", "timed out", "", 0, ""};
                                          }
                                          return platform::HttpResult{
                                              true, *answer->second, "", ranking::request_address(request), 200, ""};
                                      },
                                      [&](std::chrono::milliseconds wait) { waits.push_back(wait.count()); }};
    std::vector<std::int32_t> retried;
    walk::WalkEvents events;
    events.retrying = [&](std::int32_t page, const walk::RetryPause& retry) {
        EXPECT_EQ(retry.cause, "timed out");
        retried.push_back(page);
    };
    std::vector<std::string> warnings;
    events.warning = [&](std::int32_t page, const walk::PageWarning& warning) {
        ASSERT_EQ(warning.kind, walk::PageWarning::Kind::ranking_moved);
        warnings.push_back(moved_note(page, warning.lowest, warning.highest, warning.first_rank));
    };

    std::map<std::int32_t, std::size_t> taken;
    walk::WalkFigures figures;
    const walk::WalkEnd end = walk::walk_pages(
        plan, config, services, events, figures,
        [&](std::int32_t page, std::vector<ranking::RankingRow>& rows, std::optional<std::int32_t> last, std::string&) {
            taken[page] = rows.size();
            EXPECT_EQ(last, c.last) << "page " << page;
            return walk::PageTaken{walk::kComplete, page != c.taker_ends_at};
        });

    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(stop_note(end.stop), c.stop_reason);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(figures.member_count, c.member_count);
    EXPECT_EQ(figures.list_ended, c.list_ended);
    EXPECT_EQ(waits, c.waits_ms);
    EXPECT_EQ(retried, c.retried_pages);
    EXPECT_EQ(warnings, c.warnings);
    // The retries counted are those waited for, and their waits added up.
    EXPECT_EQ(figures.retried.retries, static_cast<std::int64_t>(c.retried_pages.size()));
    std::int64_t retry_waits = 0;
    for (std::size_t i = c.waits_ms.size() - c.retried_pages.size(); i < c.waits_ms.size(); ++i) {
        retry_waits += c.waits_ms[i];
    }
    EXPECT_EQ(figures.retried.waited.count(), retry_waits);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageWalk, ::testing::ValuesIn(walk_cases()),
                         testing_support::title_as_test_name<WalkCase>);

}  // namespace
