#include "navigation/page_navigation.h"

#include <limits>

#include "navigation/page_limits.h"

namespace navigation {

namespace {

// The boundary messages, GBK; the title ends in an ASCII colon.
const text::Text kMessageTitle = "\xCC\xE1\xCA\xBE:";                                             // 提示:
const text::Text kFirstPageMessage = "\xD2\xD1\xBE\xAD\xCA\xC7\xB5\xDA\xD2\xBB\xD2\xB3\xC1\xCB";  // 已经是第一页了
const text::Text kLastPageMessage =
    "\xD2\xD1\xBE\xAD\xCA\xC7\xD7\xEE\xBA\xF3\xD2\xBB\xD2\xB3\xC1\xCB";  // 已经是最后一页了

std::int32_t member_count(const ranking::Ranking& ranking) {
    return text::text_to_integer(ranking.state.member_count_or_empty());
}

}  // namespace

void show_current_page(ranking::Ranking& ranking) {
    refresh_ranking(ranking, ranking.controls.forum_name_content());
    ranking.controls.set_page_number_content(text::integer_to_text(ranking.state.current_page));
}

void go_previous_page(ranking::Ranking& ranking) {
    ranking.pre_step_call(PRE_STEP_ARGUMENT);
    if (ranking.state.current_page == 1) {
        ranking.controls.show_message(kFirstPageMessage, kMessageTitle);
        return;
    }
    // Pages at or below zero (reachable by a jump) step on downwards; the bottom of the
    // Integer range is held rather than wrapped.
    if (ranking.state.current_page > std::numeric_limits<std::int32_t>::min()) --ranking.state.current_page;
    show_current_page(ranking);
}

void go_next_page(ranking::Ranking& ranking) {
    ranking.pre_step_call(PRE_STEP_ARGUMENT);
    // The limit uses the count stored before this click's own refresh.
    if (is_last_page(ranking.state.current_page, member_count(ranking))) {
        ranking.controls.show_message(kLastPageMessage, kMessageTitle);
        return;
    }
    ++ranking.state.current_page;  // cannot overflow: page × 20 < count ≤ INT32_MAX
    show_current_page(ranking);
}

void jump_to_page(ranking::Ranking& ranking) {
    const std::int32_t typed = text::text_to_integer(ranking.controls.page_number_content());
    ranking.state.current_page = jump_target(typed, member_count(ranking));
    show_current_page(ranking);
}

}  // namespace navigation
