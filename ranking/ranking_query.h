// The program state and the two procedures every ranking display goes through: run_query starts
// a new query at page 1, refresh_ranking downloads one page and shows it. The window implements
// RankingControls; the procedures know nothing of widgets or of the network.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ranking/ranking_parser.h"
#include "ranking/refresh_outcome.h"
#include "ranking/request_address.h"
#include "text/text.h"

namespace ranking {

// The whole program state; it lives from start-up to exit.
struct RankingState {
    std::int32_t current_page = 0;                // the page number of the last page requested
    std::optional<text::Text> member_count_text;  // from the last page that carried a count

    // The member count as the paging rules read it: "" until a page carried one.
    const text::Text& member_count_or_empty() const {
        static const text::Text empty;
        return member_count_text ? *member_count_text : empty;
    }
};

// What the procedures read and write in the window. Texts are GBK.
class RankingControls {
public:
    virtual ~RankingControls() = default;
    virtual void clear_ranking_rows() = 0;  // 超级列表框1
    // 超级列表框1 shows `rows` in their order, in place of what it showed.
    virtual void show_ranking_rows(const std::vector<RankingRow>& rows) = 0;
    virtual text::Text forum_name_content() = 0;                           // 编辑框_贴吧
    virtual text::Text page_number_content() = 0;                          // 编辑框_页数
    virtual void set_page_number_content(const text::Text& text) = 0;      // 编辑框_页数
    virtual void set_member_count_caption(const text::Text& caption) = 0;  // 标签_会员数
    virtual void enable_paging_buttons() = 0;  // 按钮_上一页, 按钮_下一页, 按钮_跳页, in that order
    virtual void show_message(const text::Text& text, const text::Text& title) = 0;  // modal, OK only
    // What the refresh found (标签_状态), with the address it requested (as request_address names
    // it, GBK).
    virtual void show_refresh_outcome(const RefreshOutcome& outcome, const text::Text& requested_address) = 0;
};

// Downloads a page: its body, or why the download failed, and where it ended after redirects.
using PageDownloader = std::function<PageDownload(const RankingRequest&)>;

// The program: its state and what the procedures act on.
struct Ranking {
    RankingState state;
    RankingControls& controls;
    const RankingParser& parser;
    PageDownloader download;
    std::string web_host;
    std::function<void(std::int32_t)> pre_step_call;  // made before each page step
};

// Clears the list, downloads page state.current_page of `forum_name`, shows its rows and, when
// the page states one, its member count. A failed download shows an empty list and keeps the count.
// Last it shows what it found (a page shown, a failed download and why, or a page without a
// ranking and where it came from) and returns that.
RefreshOutcome refresh_ranking(Ranking& ranking, const text::Text& forum_name);

// Shows page 1 of the forum named in 编辑框_贴吧, writes "1" into 编辑框_页数 and enables paging.
void run_query(Ranking& ranking);

// "人数：" (GBK, full-width colon) followed by the count.
text::Text member_count_caption(const text::Text& member_count);

}  // namespace ranking
