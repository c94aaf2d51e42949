// The three paging buttons: previous page, next page and jump to the typed page. Each moves
// current_page within the limits of page_limits.h, then fetches that page for the forum name
// the edit box holds now and writes the page number back into 编辑框_页数.
#pragma once

#include "ranking/ranking_query.h"

namespace navigation {

// The argument of the pause made before each step of 上一页 and 下一页.
inline constexpr std::int32_t PRE_STEP_ARGUMENT = 205;

void go_previous_page(ranking::Ranking& ranking);
void go_next_page(ranking::Ranking& ranking);
void jump_to_page(ranking::Ranking& ranking);

// The common end of the three: fetch and show current_page, write its number into 编辑框_页数.
void show_current_page(ranking::Ranking& ranking);

}  // namespace navigation
