#include "walk/page_walk.h"

#include <algorithm>

#include "platform/message_writer.h"
#include "ranking/page_checks.h"
#include "ranking/ranking_parser.h"
#include "text/gbk.h"
#include "walk/retry_wait.h"

namespace walk {

using platform::MessageWriter;

std::optional<std::int32_t> take_member_count(WalkFigures& figures, const ranking::RankingPage& parsed,
                                              std::optional<std::int32_t> last, std::optional<std::int32_t> to) {
    if (figures.member_count || !parsed.member_count) return last;
    figures.member_count = member_count_value(text::gbk_to_utf8(*parsed.member_count));
    return figures.member_count ? last_page(figures.member_count, to) : last;
}

WalkEnd walk_pages(const WalkPlan& plan, const platform::Config& config, const WalkServices& services,
                   const WalkEvents& events, WalkFigures& figures, const PageTaker& take) {
    const ranking::RankingParser parser(config.image_host);
    std::int32_t page = plan.first;
    const RetryNotice notice = [&](const RetryPause& retry) {
        if (events.retrying) events.retrying(page, retry);
    };

    WalkEnd end;
    std::optional<std::int32_t> last = plan.to;
    ranking::ColumnWarnings warnings;
    bool told_moved = false;       // the ranking moved, and the caller has been told
    std::int32_t empty_tries = 0;  // how often the page asked for came without members
    // The highest rank of the pages taken; the pages before the first are the caller's (written by
    // an earlier run, or left out on purpose), so a page that lists none beyond them is no news.
    std::int64_t highest_taken = ranking::ranks_before(plan.first);
    while (!plan.to || page <= *plan.to) {
        if (empty_tries > 0) {
            services.pause(retry_wait(empty_tries, std::chrono::milliseconds(plan.retry_wait_ms)));
        } else if (page != plan.first) {
            services.pause(std::chrono::milliseconds(plan.delay_ms));
        }

        FetchedPage fetched = fetch_page({config.web_host, plan.forum_gbk, page}, parser, config.web_host, plan.retries,
                                         std::chrono::milliseconds(plan.retry_wait_ms), services.fetch, services.pause,
                                         figures.retried, notice);
        const PageVerdict verdict =
            judge_page(page, fetched, figures.member_count.has_value(), plan.retries, end.stop_reason, plan.command);
        if (verdict == PageVerdict::stop) end.status = kStopped;
        if (verdict != PageVerdict::rows) break;
        last = take_member_count(figures, fetched.parsed, last, plan.to);

        std::vector<ranking::RankingRow>& rows = fetched.parsed.rows;
        const ranking::ListedRanks listed = ranking::listed_ranks(page, rows);
        const ranking::PageFacts facts{page,    rows.size(),    figures.member_count, listed.page_asked,
                                       plan.to, listed.highest, highest_taken};
        const ranking::PageStep step = ranking::next_page_step(facts);
        if (step == ranking::PageStep::end_of_list) {
            // The service answered a page already read: its list ends before the count does.
            figures.list_ended = true;
            break;
        }
        if (step == ranking::PageStep::failed_page) {
            if (empty_tries < plan.retries) {
                ++empty_tries;
                continue;
            }
            MessageWriter reason(end.stop_reason);
            reason << plan.command << " stopped at page " << std::int64_t{page}
                   << ": the page lists no members though the count of " << *figures.member_count
                   << " members goes on past it (";
            reason.count(std::int64_t{plan.retries} + 1, "attempt", "attempts") << ")";
            end.status = kStopped;
            break;
        }
        empty_tries = 0;
        if (rows.empty()) break;  // past the last page

        const ranking::ColumnCheck columns = ranking::check_columns(fetched.parsed.column_matches);
        if (!columns.usable()) {
            MessageWriter(end.stop_reason)
                << plan.command << " stopped at page " << std::int64_t{page} << ": "
                << ranking::shifted_column_reason(columns, fetched.parsed.column_matches) << "; nothing of the page is "
                << (plan.command == "export" ? "written" : "used") << " (its layout may have changed)";
            end.status = kStopped;
            break;
        }
        for (const PageWarning& warning :
             column_page_warnings(warnings.untold(columns), fetched.parsed.column_matches)) {
            if (events.warning) events.warning(page, warning);
        }
        ranking::drop_unaligned_rank_changes(columns, rows);
        if (ranking::ranking_moved(facts) && !told_moved) {
            // Told once: a member who left shifts every page after it, and each would say the same.
            told_moved = true;
            if (events.warning) {
                PageWarning moved;
                moved.kind = PageWarning::Kind::ranking_moved;
                moved.lowest = listed.lowest;
                moved.highest = listed.highest;
                moved.first_rank = ranking::ranks_before(page) + 1;
                events.warning(page, moved);
            }
        }

        const PageTaken taken = take(page, rows, last, end.stop_reason);
        if (taken.status != kComplete) {
            end.status = taken.status;
            break;
        }
        highest_taken = std::max(highest_taken, listed.highest);
        if (!taken.go_on || step == ranking::PageStep::write_and_finish) break;
        ++page;
    }
    return end;
}

}  // namespace walk
