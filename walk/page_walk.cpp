#include "walk/page_walk.h"

#include <algorithm>
#include <string>
#include <utility>

#include "ranking/page_checks.h"
#include "ranking/ranking_parser.h"
#include "text/gbk.h"
#include "walk/retry_wait.h"

namespace walk {

std::optional<std::int32_t> take_member_count(WalkFigures& figures, const ranking::RankingPage& parsed,
                                              std::optional<std::int32_t> last, std::optional<std::int32_t> to) {
    if (figures.member_count || !parsed.member_count) return last;
    figures.member_count = member_count_value(text::gbk_to_utf8(*parsed.member_count));
    return figures.member_count ? last_page(figures.member_count, to) : last;
}

namespace {

// What the walk does after a page.
enum class Next {
    next_page,  // on to the page after it
    again,      // the same page once more (it came without the members the count promised)
    end,        // the walk is over: complete, or stopped (its end says which)
};

// One walk through the pages of a plan, page by page: the pause before each, the page fetched and
// judged, its warnings told and its rows handed to the taker.
class PageWalk {
public:
    PageWalk(const WalkPlan& plan, const platform::Config& config, const WalkServices& services,
             const WalkEvents& events, WalkFigures& figures, const PageTaker& take)
        : plan_(plan),
          config_(config),
          services_(services),
          events_(events),
          figures_(figures),
          take_(take),
          parser_(config.image_host),
          page_(plan.first),
          last_(plan.to),
          highest_taken_(ranking::ranks_before(plan.first)) {}

    WalkEnd run() {
        while (!plan_.to || page_ <= *plan_.to) {
            pause_before_page();
            const Next next = visit_page();
            if (next == Next::end) break;
            if (next == Next::next_page) ++page_;
        }
        return end_;
    }

private:
    void pause_before_page() {
        if (empty_tries_ > 0) {
            services_.pause(retry_wait(empty_tries_, std::chrono::milliseconds(plan_.retry_wait_ms)));
        } else if (page_ != plan_.first) {
            services_.pause(std::chrono::milliseconds(plan_.delay_ms));
        }
    }

    FetchedPage fetch() {
        const RetryNotice notice = [this](const RetryPause& retry) {
            if (events_.retrying) events_.retrying(page_, retry);
        };
        return fetch_page({config_.web_host, plan_.forum_gbk, page_}, parser_, config_.web_host, plan_.retries,
                          std::chrono::milliseconds(plan_.retry_wait_ms), services_.fetch, services_.pause,
                          figures_.retried, notice);
    }

    Next visit_page() {
        FetchedPage fetched = fetch();
        const PageVerdict verdict =
            judge_page(page_, fetched, figures_.member_count.has_value(), plan_.retries, end_.stop);
        if (verdict == PageVerdict::stop) end_.status = kStopped;
        if (verdict != PageVerdict::rows) return Next::end;
        last_ = take_member_count(figures_, fetched.parsed, last_, plan_.to);

        std::vector<ranking::RankingRow>& rows = fetched.parsed.rows;
        const ranking::ListedRanks listed = ranking::listed_ranks(page_, rows);
        const ranking::PageFacts facts{page_,    rows.size(),    figures_.member_count, listed.page_asked,
                                       plan_.to, listed.highest, highest_taken_};
        const ranking::PageStep step = ranking::next_page_step(facts);
        if (step == ranking::PageStep::end_of_list) {
            // The service answered a page already read: its list ends before the count does.
            figures_.list_ended = true;
            return Next::end;
        }
        if (step == ranking::PageStep::failed_page) return page_without_members();
        empty_tries_ = 0;
        if (rows.empty()) return Next::end;  // past the last page
        if (!columns_usable(fetched)) return Next::end;
        tell_moved(facts, listed);

        std::string reason;
        const PageTaken taken = take_(page_, rows, last_, reason);
        if (taken.status != kComplete) {
            end_.status = taken.status;
            end_.stop.kind = WalkStop::Kind::taker;
            end_.stop.page = page_;
            end_.stop.detail = std::move(reason);
            return Next::end;
        }
        highest_taken_ = std::max(highest_taken_, listed.highest);
        if (!taken.go_on || step == ranking::PageStep::write_and_finish) return Next::end;
        return Next::next_page;
    }

    // A page without members where the count says there are more: asked again, up to the retries.
    Next page_without_members() {
        if (empty_tries_ < plan_.retries) {
            ++empty_tries_;
            return Next::again;
        }
        end_.stop.kind = WalkStop::Kind::no_members;
        end_.stop.page = page_;
        end_.stop.member_count = *figures_.member_count;
        end_.stop.attempts = std::int64_t{plan_.retries} + 1;
        end_.status = kStopped;
        return Next::end;
    }

    // Whether the page's columns line up with its ranks (it stops the walk when they do not); its
    // column warnings told the first time each shows, its unaligned rank changes emptied.
    bool columns_usable(FetchedPage& fetched) {
        const ranking::ColumnMatches& matches = fetched.parsed.column_matches;
        const ranking::ColumnCheck columns = ranking::check_columns(matches);
        if (!columns.usable()) {
            end_.stop.kind = WalkStop::Kind::columns_shifted;
            end_.stop.page = page_;
            end_.stop.columns = columns;
            end_.stop.matches = matches;
            end_.status = kStopped;
            return false;
        }
        for (const PageWarning& warning : column_page_warnings(warnings_.untold(columns), matches)) {
            if (events_.warning) events_.warning(page_, warning);
        }
        ranking::drop_unaligned_rank_changes(columns, fetched.parsed.rows);
        return true;
    }

    // Told once: a member who left shifts every page after it, and each would say the same.
    void tell_moved(const ranking::PageFacts& facts, const ranking::ListedRanks& listed) {
        if (!ranking::ranking_moved(facts) || told_moved_) return;
        told_moved_ = true;
        if (!events_.warning) return;
        PageWarning moved;
        moved.kind = PageWarning::Kind::ranking_moved;
        moved.lowest = listed.lowest;
        moved.highest = listed.highest;
        moved.first_rank = ranking::ranks_before(page_) + 1;
        events_.warning(page_, moved);
    }

    const WalkPlan& plan_;
    const platform::Config& config_;
    const WalkServices& services_;
    const WalkEvents& events_;
    WalkFigures& figures_;
    const PageTaker& take_;
    const ranking::RankingParser parser_;
    std::int32_t page_;
    std::optional<std::int32_t> last_;
    WalkEnd end_;
    ranking::ColumnWarnings warnings_;
    bool told_moved_ = false;       // the ranking moved, and the caller has been told
    std::int32_t empty_tries_ = 0;  // how often the page asked for came without members
    // The highest rank of the pages taken; the pages before the first are the caller's (written by
    // an earlier run, or left out on purpose), so a page that lists none beyond them is no news.
    std::int64_t highest_taken_;
};

}  // namespace

WalkEnd walk_pages(const WalkPlan& plan, const platform::Config& config, const WalkServices& services,
                   const WalkEvents& events, WalkFigures& figures, const PageTaker& take) {
    return PageWalk(plan, config, services, events, figures, take).run();
}

}  // namespace walk
