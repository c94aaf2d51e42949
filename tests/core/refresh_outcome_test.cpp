// What one refresh found, decided from the download and the parsed page: the table of cases the
// window, the command-line companion and the export all rely on.
#include <gtest/gtest.h>

#include "ranking/refresh_outcome.h"
#include "text/gbk.h"

namespace {

ranking::RankingPage page_with(int rows, std::optional<text::Text> member_count) {
    ranking::RankingPage page;
    for (int k = 0; k < rows; ++k) page.rows.push_back({std::to_string(k + 1), "name", "3", "10", "-"});
    page.member_count = std::move(member_count);
    return page;
}

struct OutcomeCase {
    const char* name;
    std::string requested_host;
    ranking::PageDownload download;
    ranking::RankingPage page;
    ranking::RefreshOutcome expected;
};

TEST(RefreshOutcome, DecidesFromTheDownloadAndThePage) {
    const ranking::PageDownload arrived{true, "<html>", "", "http://tieba.example/f/like/furank?kw=a&pn=1"};
    const auto failed = [](const char* cause) {
        return ranking::PageDownload{false, "", cause, "http://tieba.example/x"};
    };
    const auto ended_on = [](const char* url) { return ranking::PageDownload{true, "<html>", "", url}; };
    const OutcomeCase cases[] = {
        {"rows and a count", "tieba.example", arrived, page_with(20, "615"), {ranking::RefreshKind::shown, "", ""}},
        {"rows without a count",
         "tieba.example",
         arrived,
         page_with(3, std::nullopt),
         {ranking::RefreshKind::shown, "", ""}},
        {"only a count, past the last page",
         "tieba.example",
         arrived,
         page_with(0, "615"),
         {ranking::RefreshKind::shown, "", ""}},
        {"an empty count is still a count",
         "tieba.example",
         arrived,
         page_with(0, ""),
         {ranking::RefreshKind::shown, "", ""}},
        {"connection refused",
         "tieba.example",
         failed("connection refused"),
         page_with(0, std::nullopt),
         {ranking::RefreshKind::download_failed, "connection refused", ""}},
        {"timed out",
         "tieba.example",
         failed("timed out"),
         page_with(0, std::nullopt),
         {ranking::RefreshKind::download_failed, "timed out", ""}},
        {"HTTP 403",
         "tieba.example",
         failed("HTTP 403"),
         page_with(0, std::nullopt),
         {ranking::RefreshKind::download_failed, "HTTP 403", ""}},
        {"too many redirects",
         "tieba.example",
         failed("too many redirects"),
         page_with(0, std::nullopt),
         {ranking::RefreshKind::download_failed, "too many redirects", ""}},
        {"no ranking on the page asked for",
         "tieba.example",
         arrived,
         page_with(0, std::nullopt),
         {ranking::RefreshKind::no_ranking, "", ""}},
        {"verification page on another host",
         "tieba.baidu.com",
         ended_on("https://wappass.baidu.com/static/captcha/tuxing.html?ak=1&backurl=x"),
         page_with(0, std::nullopt),
         {ranking::RefreshKind::no_ranking, "", "wappass.baidu.com"}},
        {"same host over https is not another host",
         "tieba.baidu.com",
         ended_on("https://tieba.baidu.com/f/like/furank?kw=a&pn=1"),
         page_with(0, std::nullopt),
         {ranking::RefreshKind::no_ranking, "", ""}},
        {"host names compare without case",
         "Tieba.Example",
         ended_on("HTTP://TIEBA.EXAMPLE:443/x"),
         page_with(0, std::nullopt),
         {ranking::RefreshKind::no_ranking, "", ""}},
        {"a port on the configured host is not part of the name",
         "127.0.0.1:8080",
         ended_on("http://127.0.0.1:8080/f/like/furank"),
         page_with(0, std::nullopt),
         {ranking::RefreshKind::no_ranking, "", ""}},
        {"loopback by another name",
         "127.0.0.1:8080",
         ended_on("http://localhost:8080/verify"),
         page_with(0, std::nullopt),
         {ranking::RefreshKind::no_ranking, "", "localhost"}},
        {"IPv6 literal",
         "[::1]:8080",
         ended_on("http://[::1]:8080/f/like/furank"),
         page_with(0, std::nullopt),
         {ranking::RefreshKind::no_ranking, "", ""}},
        {"rows on another host are still shown",
         "tieba.baidu.com",
         ended_on("https://mirror.example/x"),
         page_with(2, std::nullopt),
         {ranking::RefreshKind::shown, "", ""}},
        {"an unknown end address names no host",
         "tieba.example",
         ended_on(""),
         page_with(0, std::nullopt),
         {ranking::RefreshKind::no_ranking, "", ""}},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ranking::refresh_outcome(c.requested_host, c.download, c.page), c.expected);
    }
}

// The window's checks of a shown page: the ranks of another page, columns that do not line up.
TEST(RefreshOutcome, NotesThePageChecksOfAShownPage) {
    const auto page_of = [](std::vector<std::string> ranks, ranking::ColumnMatches matches) {
        ranking::RankingPage page;
        for (std::string& rank : ranks) page.rows.push_back({std::move(rank), "n", "1", "1", ""});
        page.column_matches = matches;
        return page;
    };
    const ranking::ColumnMatches lined_up{3, 3, 3, 3, 3};
    const struct {
        const char* title;
        ranking::RefreshKind kind;
        std::int32_t page;
        ranking::RankingPage parsed;
        bool other_page;
        bool layout_changed;
        bool ranking_moved;
    } cases[] = {
        {"the page asked", ranking::RefreshKind::shown, 2, page_of({"21", "22", "23"}, lined_up), false, false, false},
        {"page 1 for page 3", ranking::RefreshKind::shown, 3, page_of({"1", "2", "3"}, lined_up), true, false, false},
        {"ranks drawn without digits", ranking::RefreshKind::shown, 3, page_of({"", "", ""}, lined_up), false, false,
         false},
        {"a level missing", ranking::RefreshKind::shown, 1, page_of({"1", "2", "3"}, {3, 3, 2, 3, 3}), false, true,
         false},
        {"rank changes that do not line up", ranking::RefreshKind::shown, 1, page_of({"1", "2", "3"}, {3, 3, 3, 3, 1}),
         false, true, false},
        {"no rank change at all", ranking::RefreshKind::shown, 1, page_of({"1", "2", "3"}, {3, 3, 3, 3, 0}), false,
         true, false},
        {"a failed download is left as it is", ranking::RefreshKind::download_failed, 3,
         page_of({"1", "2", "3"}, {3, 3, 2, 3, 3}), false, false, false},
        // Shown on its own, a page has the ranks of the pages before it behind it: 1 to 20 for page 2.
        {"ranks 20 to 22 for page 2: the ranking moved", ranking::RefreshKind::shown, 2,
         page_of({"20", "21", "22"}, lined_up), false, false, true},
        {"ranks 41 to 43 for page 2: moved the other way", ranking::RefreshKind::shown, 2,
         page_of({"41", "42", "43"}, lined_up), false, false, true},
        {"page 1's ranks for page 2: the end of the list", ranking::RefreshKind::shown, 2,
         page_of({"18", "19", "20"}, lined_up), true, false, false},
        {"page 2's ranks for page 3: the end of the list", ranking::RefreshKind::shown, 3,
         page_of({"21", "22", "23"}, lined_up), true, false, false},
        {"a moved ranking with a level missing", ranking::RefreshKind::shown, 2,
         page_of({"20", "21", "22"}, {3, 3, 2, 3, 3}), false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ranking::RefreshOutcome outcome{c.kind, "", ""};
        ranking::note_page_checks(outcome, c.page, c.parsed);
        EXPECT_EQ(outcome.other_page, c.other_page);
        EXPECT_EQ(outcome.layout_changed, c.layout_changed);
        EXPECT_EQ(outcome.ranking_moved, c.ranking_moved);
    }
}

TEST(RefreshOutcome, HostOfAnAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://wappass.baidu.com/static/captcha/tuxing.html?x=1", "wappass.baidu.com"},
        {"http://user:secret@Host.Example:81/p", "host.example"},
        {"http://[::1]:8080/", "::1"},
        {"http://h?q=a://b", "h"},
        {"http://h#frag", "h"},
        {"no scheme here", ""},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(ranking::host_of_url(url), host) << url;
}

TEST(RefreshOutcome, StatusLineSaysWhyTheListIsEmpty) {
    const struct {
        ranking::RefreshOutcome outcome;
        const char* shown;  // UTF-8
    } cases[] = {
        {{ranking::RefreshKind::shown, "", ""}, ""},
        {{ranking::RefreshKind::download_failed, "connection refused", ""}, "下载失败：连接被拒绝"},
        {{ranking::RefreshKind::download_failed, "timed out", ""}, "下载失败：超时"},
        {{ranking::RefreshKind::download_failed, "host not found", ""}, "下载失败：找不到主机"},
        {{ranking::RefreshKind::download_failed, "too many redirects", ""}, "下载失败：重定向次数过多"},
        {{ranking::RefreshKind::download_failed, "too large", ""}, "下载失败：页面太大"},
        {{ranking::RefreshKind::download_failed, "cancelled", ""}, "下载失败：已取消"},
        {{ranking::RefreshKind::download_failed, "empty reply", ""}, "下载失败：服务器没有回应"},
        {{ranking::RefreshKind::download_failed, "connection broken", ""}, "下载失败：连接中断"},
        {{ranking::RefreshKind::download_failed, "incomplete page", ""}, "下载失败：页面不完整"},
        {{ranking::RefreshKind::download_failed, "HTTP 403", ""}, "下载失败：HTTP 403"},
        {{ranking::RefreshKind::download_failed,
          "CURLOPT_PROTOCOLS_STR refused: An unknown option was passed in to libcurl", ""},
         "下载失败：CURLOPT_PROTOCOLS_STR refused: An unknown option was passed in to libcurl"},
        {{ranking::RefreshKind::no_ranking, "", ""}, "这一页没有排名"},
        {{ranking::RefreshKind::no_ranking, "", "wappass.baidu.com"},
         "这一页没有排名（被转到 wappass.baidu.com，服务器可能要求验证）"},
        {{ranking::RefreshKind::shown, "", "", true, false},
         "这一页列出的名次不是所要的那一页的：服务器的名单可能到此为止"},
        {{ranking::RefreshKind::shown, "", "", false, true}, "这一页的版面可能已改变：有的栏目可能与会员错位"},
        {{ranking::RefreshKind::shown, "", "", true, true},
         "这一页列出的名次不是所要的那一页的：服务器的名单可能到此为止"},
        {{ranking::RefreshKind::shown, "", "", false, false, true},
         "这一页列出的名次与所要的那一页不符：排名可能刚刚变动过"},
        {{ranking::RefreshKind::shown, "", "", false, true, true},
         "这一页列出的名次与所要的那一页不符：排名可能刚刚变动过"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::gbk_to_utf8(ranking::refresh_status_text(c.outcome)), c.shown) << c.outcome.cause;
    }
}

}  // namespace
