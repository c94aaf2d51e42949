#include "ranking/ranking_query.h"

namespace ranking {

text::Text member_count_caption(const text::Text& member_count) {
    return "\xC8\xCB\xCA\xFD\xA3\xBA" + member_count;  // 人数：
}

RefreshOutcome refresh_ranking(Ranking& ranking, const text::Text& forum_name) {
    // The old rows go before the download, so nothing stale is left whatever follows.
    ranking.controls.clear_ranking_rows();
    const RankingRequest request{ranking.web_host, forum_name, ranking.state.current_page};
    const PageDownload download = ranking.download(request);
    // A failed download leaves the parser no text at all, so it shows no rows and no count.
    const RankingPage page = ranking.parser.parse(download.ok ? download.body : std::string());

    // The rows before the count: the list is whole by the time the count speaks of it.
    if (!page.rows.empty()) ranking.controls.show_ranking_rows(page.rows);
    if (page.member_count) {
        ranking.state.member_count_text = *page.member_count;
        ranking.controls.set_member_count_caption(member_count_caption(*page.member_count));
    }
    RefreshOutcome outcome = refresh_outcome(ranking.web_host, download, page);
    note_page_checks(outcome, request.page, page);
    ranking.controls.show_refresh_outcome(outcome, request_address(request));
    return outcome;
}

void run_query(Ranking& ranking) {
    ranking.state.current_page = 1;
    refresh_ranking(ranking, ranking.controls.forum_name_content());
    ranking.controls.set_page_number_content(text::integer_to_text(ranking.state.current_page));
    ranking.controls.enable_paging_buttons();
}

}  // namespace ranking
