/*
 * Runs a LevelSearch against the service: it reads page 1 for the member count, sizes the search
 * from that count, then downloads each page the search asks for, with the plan's pause and
 * retries. Each page's rows become levels through levels_of before the search takes them. Signs
 * that the ranking moved are reported once through tell_moved: a page listing other ranks than its
 * own, or a member name already seen. A page answering with rank 1 instead of its own lies past
 * the service's list end, which find_list_end locates by halving before it shortens the search.
 * end_ carries the outcome, and figures_ is updated after each page taken.
 */
#include "walk/level_walk.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "ranking/page_checks.h"
#include "ranking/ranking_parser.h"
#include "text/decimal.h"

namespace walk {

namespace {

// The service's ranking pages hold 20 members each but the last.
constexpr std::int32_t kMembersPerPage = 20;

// A level cell that decimal_value gives no value for, or gives as 0, becomes 0 ("no level").
std::vector<std::int32_t> levels_of(const std::vector<ranking::RankingRow>& rows) {
    std::vector<std::int32_t> levels;
    levels.reserve(rows.size());
    for (const ranking::RankingRow& row : rows) {
        const std::optional<std::uint64_t> level = text::decimal_value(row.level, kTopLevel);
        levels.push_back(level && *level >= 1 ? static_cast<std::int32_t>(*level) : 0);
    }
    return levels;
}

class LevelWalk {
public:
    // Keeps references to its arguments, so they must outlive the walk; walk_levels uses the walk
    // only within one expression.
    LevelWalk(const WalkPlan& plan, const platform::Config& config, const WalkServices& services,
              const LevelEvents& events, LevelFigures& figures)
        : plan_(plan),
          config_(config),
          services_(services),
          events_(events),
          figures_(figures),
          parser_(config.image_host) {}

    LevelEnd run() {
        std::optional<FetchedPage> first = read(1);
        // read has already set end_ to say why it stopped.
        if (!first) return end_;
        take_member_count(figures_.walk, first->parsed, std::nullopt, std::nullopt);
        // Without a count there is no last page for the search to aim at.
        if (!figures_.walk.member_count) {
            end_.no_member_count = true;
            end_.status = kStopped;
            return end_;
        }
        // A forum without members still has its page 1.
        search_.emplace(std::max(1, last_page(figures_.walk.member_count, std::nullopt).value_or(1)), kMembersPerPage);
        // Page 1 is taken only now, because take needs search_ to exist.
        take(1, first->parsed.rows);
        while (const std::optional<std::int32_t> page = search_->next_page()) {
            std::optional<FetchedPage> fetched = read(*page);
            if (!fetched) return end_;
            const ranking::ListedRanks listed = ranking::listed_ranks(*page, fetched->parsed.rows);
            // A page that does not list its own ranks but starts at rank 1 is the service wrapping
            // back to page 1.
            if (!listed.page_asked && listed.lowest == 1) {
                // Past the end of the service's list, which answers with page 1 again.
                if (!find_list_end(*page)) return end_;
                // next_page is asked again, now against the search that end_at has shortened.
                continue;
            }
            // Other ranks that do not start at 1 mean the ranking moved; the page's levels are
            // still counted.
            if (!listed.page_asked) tell_moved(*page);
            take(*page, fetched->parsed.rows);
        }
        figures_.tally = search_->tally();
        return end_;
    }

private:
    // Downloads `page` with its retries, after the pace's pause (none before the first request).
    // None when the walk stops there (end_ says why).
    std::optional<FetchedPage> read(std::int32_t page) {
        for (std::int32_t empty_tries = 0;; ++empty_tries) {
            // The post-increment makes the first request go out without a pause. Every later read
            // waits, including re-reads of an empty page.
            if (requests_++ > 0) services_.pause(std::chrono::milliseconds(plan_.delay_ms));
            const RetryNotice notice = [this, page](const RetryPause& retry) {
                if (events_.retrying) events_.retrying(page, retry);
            };
            // fetch_page retries failed downloads by itself; this loop only re-reads pages that
            // came back without rows.
            FetchedPage fetched = fetch_page({config_.web_host, plan_.forum_gbk, page}, parser_, config_.web_host,
                                             plan_.retries, std::chrono::milliseconds(plan_.retry_wait_ms),
                                             services_.fetch, services_.pause, figures_.walk.retried, notice);
            const bool count_known = figures_.walk.member_count.has_value();
            const PageVerdict verdict = judge_page(page, fetched, count_known, plan_.retries, end_.stop);
            // Page 1 may list nobody: a forum without members.
            if (verdict == PageVerdict::rows && (!fetched.parsed.rows.empty() || page == 1)) return fetched;
            // An empty page after page 1 is read again up to plan_.retries times; with 2 retries
            // that is three reads in all.
            if (verdict == PageVerdict::rows && page > 1 && empty_tries < plan_.retries) continue;
            if (verdict == PageVerdict::rows) {
                // A page without members where the count says there are more.
                end_.stop.kind = WalkStop::Kind::no_members;
                end_.stop.page = page;
                end_.stop.member_count = figures_.walk.member_count.value_or(0);
                end_.stop.attempts = std::int64_t{plan_.retries} + 1;
            }
            // Any other verdict also stops the walk; for PageVerdict::stop, judge_page has already
            // filled end_.stop.
            end_.status = kStopped;
            return std::nullopt;
        }
    }

    void take(std::int32_t page, const std::vector<ranking::RankingRow>& rows) {
        for (const ranking::RankingRow& row : rows) {
            // A name already seen on an earlier page means members moved between requests; the
            // rows are still taken.
            if (!seen_.insert(row.member_name).second) tell_moved(page);
        }
        // The out-of-order event is sent only once, even though later pages may be out of order
        // too.
        if (!search_->take(page, levels_of(rows)) && !told_out_of_order_) {
            told_out_of_order_ = true;
            if (events_.out_of_order) events_.out_of_order(page);
        }
        // Figures are updated here, while a page is being handled, and not during a pause.
        figures_.tally = search_->tally();
        if (events_.page_read) events_.page_read(figures_.tally.pages_read, search_->pages());
    }

    void tell_moved(std::int32_t page) {
        if (end_.moved) return;
        end_.moved = true;
        if (events_.moved) events_.moved(page);
    }

    // The last page the service lists, between the last page read that lists its own ranks and
    // `past`, which answered page 1: found by halving, each page read kept for the counts.
    bool find_list_end(std::int32_t past) {
        // Page 1 has always been taken by now, so listed is at least 1.
        std::int32_t listed = search_->last_read_before(past);
        while (past - listed > 1) {
            // Halves the gap: for listed 40 and past 100 it reads page 70.
            const std::int32_t middle = listed + (past - listed) / 2;
            std::optional<FetchedPage> fetched = read(middle);
            if (!fetched) return false;
            const ranking::ListedRanks ranks = ranking::listed_ranks(middle, fetched->parsed.rows);
            if (!ranks.page_asked && ranks.lowest == 1) {
                past = middle;
            } else {
                // Pages found inside the list are taken, so the search need not read them again.
                take(middle, fetched->parsed.rows);
                listed = middle;
            }
        }
        figures_.walk.list_ended = true;
        end_.list_ends_at = listed;
        // Shortens the search to the list's last page; pages past it were never taken.
        search_->end_at(listed);
        return true;
    }

    const WalkPlan& plan_;
    const platform::Config& config_;
    const WalkServices& services_;
    const LevelEvents& events_;
    LevelFigures& figures_;
    const ranking::RankingParser parser_;
    // Empty until page 1 gives the member count that sizes the search.
    std::optional<LevelSearch> search_;
    // Holds the member names of every page taken, so that a name seen twice can be spotted.
    std::unordered_set<std::string> seen_;
    std::int64_t requests_ = 0;
    bool told_out_of_order_ = false;
    LevelEnd end_;
};

}  // namespace

LevelEnd walk_levels(const WalkPlan& plan, const platform::Config& config, const WalkServices& services,
                     const LevelEvents& events, LevelFigures& figures) {
    return LevelWalk(plan, config, services, events, figures).run();
}

}  // namespace walk
