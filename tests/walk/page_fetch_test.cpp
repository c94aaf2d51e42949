// One page of a walk (walk/page_fetch.h): a failed download retried with waits that double up to
// their cap or last as long as the server asks with Retry-After, each retry told and tallied; and
// each fetched page judged: rows, the end of the ranking, or a stop whose reason names the command.
#include "walk/page_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/http_get.h"
#include "ranking/ranking_parser.h"
#include "ranking/refresh_outcome.h"
#include "ranking/request_address.h"

namespace {

// A page the parser reads as `rows` ranks and, when given, a member count.
std::string ranking_body(int rows, const char* count) {
    // Each rank is written as a paragraph whose class ends in that rank's number, and the parser
    // reads one row from each paragraph; with `rows` of 0 the body holds no rank at all.
    std::string body;
    for (int rank = 1; rank <= rows; ++rank) {
        body += "<p class=\"drl_item_index_" + std::to_string(rank) + "\">" + std::to_string(rank) + "</p>";
    }
    // The fixed byte prefix followed by a span is what the parser takes as the member count; a
    // null `count` leaves it out, so the page has rows but no count.
    if (count) body += std::string("\xB1\xBE\xB0\xC9\xBB\xE1\xD4\xB1\xCA\xFD<span>") + count + "</span>";
    return body;
}

// The default final address is on the same host that `fetch_page` and `judge_page` are given, so a
// reply built here counts as not redirected unless a different `url` is passed.
platform::HttpResult arrived(std::string body, std::string url = "http://tieba.example/f/like/furank") {
    return {true, std::move(body), "", std::move(url), 200, ""};
}
// A failure has no status (0) and no final address; its `cause` becomes the reply's error text,
// which the tests later compare with the retry's and the stop's cause.
platform::HttpResult failed(std::string cause) { return {false, "", std::move(cause), "", 0, ""}; }

// A failed answer as http_get gives it: its status and, when sent, its Retry-After.
platform::HttpResult refused(long status, std::string retry_after = "") {
    // The error text is "HTTP <status>", as a real refused answer gives it, so the cause checks
    // match.
    platform::HttpResult result = failed("HTTP " + std::to_string(status));
    result.status = status;
    result.retry_after = std::move(retry_after);
    return result;
}

// Each case scripts the replies in order and checks the outcome kind, how many attempts were made,
// each wait in milliseconds and whether that wait was the one the server asked for.
TEST(PageFetch, RetriesAFailedDownloadWithBoundedWaitsOrTheWaitTheServerAsks) {
    const ranking::RankingParser parser("img.example");
    const auto failures = [](std::size_t count) {
        return std::vector<platform::HttpResult>(count, failed("timed out"));
    };
    // The date is formatted to the second in GMT, so the wait parsed from it is less than `later`
    // by the fraction dropped plus the time spent before the fetch reads it.
    const auto date_in = [](std::chrono::seconds later) {
        // An HTTP date `later` from now, to the second.
        const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + later);
        std::tm parts{};
        gmtime_r(&when, &parts);
        char text[64];
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        return std::string(text);
    };
    // A base of 250 ms doubles each retry: 250 x 2^7 = 32000, and the next, 64000, is held to the
    // 60000 cap, which fills the remaining 22 of the 30 waits.
    std::vector<std::int64_t> thirty_waits = {250, 500, 1000, 2000, 4000, 8000, 16000, 32000};
    thirty_waits.resize(30, 60000);
    // 31 failures are the first try plus 30 retries, so the last retry also fails.
    std::vector<platform::HttpResult> thirty_failures = failures(31);
    const struct {
        const char* title;
        std::vector<platform::HttpResult> replies;
        std::int32_t retries;
        ranking::RefreshKind kind;
        std::size_t attempts;
        std::vector<std::int64_t> waits_ms;  // empty with `date`: one wait near 20 s
        bool date = false;
    } cases[] = {
        {"at once", {arrived(ranking_body(2, "41"))}, 3, ranking::RefreshKind::shown, 1, {}},
        {"after two failures",
         {failed("timed out"), failed("HTTP 503"), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         3,
         {250, 500}},
        {"never",
         {failed("a"), failed("b"), failed("c"), failed("connection refused")},
         3,
         ranking::RefreshKind::download_failed,
         4,
         {250, 500, 1000}},
        {"no retries", {failed("connection refused")}, 0, ranking::RefreshKind::download_failed, 1, {}},
        {"a page without a ranking is no failure",
         {arrived("<html></html>")},
         3,
         ranking::RefreshKind::no_ranking,
         1,
         {}},
        {"thirty retries wait a minute at most each", thirty_failures, 30, ranking::RefreshKind::download_failed, 31,
         thirty_waits},
        {"429 with Retry-After in seconds",
         {refused(429, "7"), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         2,
         {7000}},
        {"503 with Retry-After in seconds, twice",
         {refused(503, "2"), refused(503, "3"), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         3,
         {2000, 3000}},
        {"Retry-After beyond ten minutes is held to ten",
         {refused(429, "86400"), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         2,
         {600000}},
        {"Retry-After 0",
         {refused(429, "0"), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         2,
         {0}},
        {"a Retry-After that is no wait: the export's own",
         {refused(429, "soon"), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         2,
         {250}},
        {"429 without Retry-After: the export's own",
         {refused(429), refused(429), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         3,
         {250, 500}},
        {"Retry-After on a 500 is not asked of us",
         {refused(500, "9"), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         2,
         {250}},
        {"a Retry-After wait is a retry: the retries run out",
         {refused(429, "1"), refused(429, "1"), refused(429, "1")},
         2,
         ranking::RefreshKind::download_failed,
         3,
         {1000, 1000}},
        {"an HTTP date",
         {refused(503, date_in(std::chrono::seconds(20))), arrived(ranking_body(2, nullptr))},
         3,
         ranking::RefreshKind::shown,
         2,
         {},
         true},
    };
    // The cases share nothing; each gets a fresh tally, attempt counter and record of waits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::size_t attempts = 0;
        std::vector<std::int64_t> waits;
        std::vector<std::int64_t> noticed;
        std::vector<bool> asked;
        const ranking::RankingRequest request_asked{"tieba.example", "forum", 7};
        walk::RetryTally tally;
        // The tally starts with earlier pages' 5 retries and 100 ms, which shows `fetch_page` adds
        // to a tally instead of resetting it.
        tally.retries = 5;  // from earlier pages: added to
        tally.waited = std::chrono::milliseconds(100);
        std::int64_t waited_before = 100;  // the waits that ended before the one under way
        // The arguments are the retries allowed, the base wait of 250 ms, the download function,
        // the sleep function, the shared tally and the callback that announces each retry.
        const walk::FetchedPage fetched = walk::fetch_page(
            request_asked, parser, "tieba.example", c.retries, std::chrono::milliseconds(250),
            [&](const ranking::RankingRequest& request) {
                EXPECT_EQ(request, request_asked);
                // Once the scripted replies run out, the next call returns a failure, so any extra
                // attempt shows up in both `attempts` and the outcome.
                return attempts < c.replies.size() ? c.replies[attempts++] : failed("asked once too often");
            },
            [&](std::chrono::milliseconds wait) {
                // While it waits, the wait is under way: counted as a retry, not yet as waited.
                EXPECT_EQ(tally.retries, 5 + static_cast<std::int64_t>(waits.size()) + 1);
                EXPECT_EQ(tally.waited.count(), waited_before);
                EXPECT_EQ(tally.waiting_for, wait);
                EXPECT_LE(tally.waiting_since, std::chrono::steady_clock::now());
                waits.push_back(wait.count());
                waited_before += wait.count();
            },
            tally,
            [&](const walk::RetryPause& retry) {
                // Retries are numbered from 1, and the cause given is the error of the reply that
                // just failed, which sits at index `noticed.size()` in the script.
                EXPECT_EQ(retry.retry, static_cast<std::int32_t>(noticed.size()) + 1);
                EXPECT_EQ(retry.retries, c.retries);
                EXPECT_EQ(retry.cause, c.replies[noticed.size()].error);
                noticed.push_back(retry.wait.count());
                // `asked` records whether this wait was the one the server asked for rather than
                // the export's own doubling wait.
                asked.push_back(retry.asked);
            });
        EXPECT_EQ(fetched.outcome.kind, c.kind);
        EXPECT_EQ(attempts, c.attempts);
        // With the date from `date_in(20 s)`, the wait is 20000 ms at most; the bound of 18000
        // leaves room for the second dropped in formatting and for a slow run.
        if (c.date) {
            ASSERT_EQ(waits.size(), 1u);
            EXPECT_GE(waits[0], 18000);
            EXPECT_LE(waits[0], 20000);
            EXPECT_EQ(asked, std::vector<bool>{true});
        } else {
            EXPECT_EQ(waits, c.waits_ms);
            for (std::size_t i = 0; i < asked.size(); ++i) {
                // A wait counts as asked only when Retry-After was sent, could be read as a wait
                // and came on a status other than 500, which covers the "soon" case and the 500
                // case in the table.
                EXPECT_EQ(asked[i], !c.replies[i].retry_after.empty() && c.replies[i].retry_after != "soon" &&
                                        c.replies[i].status != 500)
                    << i;
            }
        }
        // The retry notices and the waits hold the same values in the same order, so each notice
        // describes the wait that follows it.
        EXPECT_EQ(noticed, waits) << "every wait is told before it is waited";
        // Each wait adds one retry, and `waited` grows by each wait in full on top of the 100 ms
        // set at the start.
        EXPECT_EQ(tally.retries, 5 + static_cast<std::int64_t>(waits.size()));
        std::int64_t total = 100;
        for (const std::int64_t wait : waits) total += wait;
        EXPECT_EQ(tally.waited.count(), total);
        EXPECT_EQ(tally.waiting_for.count(), 0) << "no wait under way once the page is fetched";
        // A failed page keeps the error of its last reply as the cause and has no parsed rows.
        if (c.kind == ranking::RefreshKind::download_failed) {
            EXPECT_EQ(fetched.outcome.cause, c.replies.back().error);
            EXPECT_TRUE(fetched.parsed.rows.empty());
        }
    }
}

// `waited_by` adds to `waited` the part of the wait under way that has passed by `now`, clamped
// between zero and the full length of that wait.
TEST(PageFetch, TheTimeWaitedCountsThePartOfAWaitUnderWayThatHasGoneBy) {
    using std::chrono::milliseconds;
    // The start is set one hour past the clock's epoch, so the case of a clock 10 ms before the
    // start is still a valid time point.
    const std::chrono::steady_clock::time_point start{std::chrono::hours(1)};
    const struct {
        const char* title;
        // Values are given in the order retries, waited, waiting_since, waiting_for; when
        // `waiting_for` is left at zero, no wait is under way.
        walk::RetryTally tally;
        std::chrono::steady_clock::time_point now;
        milliseconds waited;
    } cases[] = {
        {"no wait under way", {2, milliseconds(1500)}, start, milliseconds(1500)},
        {"2.95 s into a wait of 600 s",
         {1, milliseconds(0), start, milliseconds(600'000)},
         start + milliseconds(2950),
         milliseconds(2950)},
        {"after earlier waits",
         {3, milliseconds(4000), start, milliseconds(60'000)},
         start + milliseconds(250),
         milliseconds(4250)},
        {"never more than the wait",
         {1, milliseconds(0), start, milliseconds(600'000)},
         start + std::chrono::hours(2),
         milliseconds(600'000)},
        {"a clock before the start is no time",
         {1, milliseconds(100), start, milliseconds(5000)},
         start - milliseconds(10),
         milliseconds(100)},
    };
    // `now` is passed in, so the results do not depend on the real clock.
    for (const auto& c : cases) {
        EXPECT_EQ(walk::waited_by(c.tally, c.now), c.waited) << c.title;
    }
}

TEST(PageFetch, EachPageIsJudgedForTheExport) {
    const ranking::RankingParser parser("img.example");
    // Each case fetches page 3 with one retry and no wait; every attempt gets the same reply, so a
    // failure is downloaded twice.
    const auto fetched = [&](platform::HttpResult reply) {
        walk::RetryTally tally;
        return walk::fetch_page(
            {"tieba.example", "forum", 3}, parser, "tieba.example", 1, std::chrono::milliseconds(0),
            [&](const ranking::RankingRequest&) { return reply; }, [](std::chrono::milliseconds) {}, tally);
    };
    using Kind = walk::WalkStop::Kind;
    const struct {
        const char* title;
        platform::HttpResult reply;
        bool count_known;
        walk::PageVerdict verdict;
        Kind stop;
        const char* cause;
        const char* redirected_to;
    } cases[] = {
        {"rows", arrived(ranking_body(20, "615")), true, walk::PageVerdict::rows, Kind::none, "", ""},
        {"a count past the last page", arrived(ranking_body(0, "615")), false, walk::PageVerdict::rows, Kind::none, "",
         ""},
        {"a failed download", failed("timed out"), false, walk::PageVerdict::stop, Kind::download_failed, "timed out",
         ""},
        {"no ranking and no count known: the end", arrived("<html></html>"), false, walk::PageVerdict::end_of_ranking,
         Kind::none, "", ""},
        {"no ranking where a count said there are more", arrived("<html></html>"), true, walk::PageVerdict::stop,
         Kind::no_ranking, "", ""},
        {"sent to another host", arrived("<html></html>", "https://wappass.example/verify"), false,
         walk::PageVerdict::stop, Kind::no_ranking, "", "wappass.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        walk::WalkStop stop;
        // The fourth argument sets the attempts the stop reports. `stop` is only filled in when
        // the verdict stops the walk; otherwise its kind stays `none`.
        EXPECT_EQ(walk::judge_page(3, fetched(c.reply), c.count_known, 1, stop), c.verdict);
        EXPECT_EQ(stop.kind, c.stop);
        // Page, cause and redirect are only checked for a stop; for the other verdicts, a kind of
        // `none` is all the test requires.
        if (c.stop == Kind::none) continue;
        EXPECT_EQ(stop.page, 3);
        EXPECT_EQ(stop.cause, c.cause);
        EXPECT_EQ(stop.redirected_to, c.redirected_to);
        if (c.stop == Kind::download_failed) {
            EXPECT_EQ(stop.attempts, 2) << "the download and its one retry";
        }
    }
    // The same twice-fetched failure judged with 0 reports one attempt, so `attempts` comes from
    // the argument to `judge_page` and not from the fetch itself.
    walk::WalkStop stop;
    walk::judge_page(3, fetched(failed("x")), false, 0, stop);
    EXPECT_EQ(stop.attempts, 1);
}

}  // namespace
