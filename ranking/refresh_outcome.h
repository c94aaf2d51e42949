// What one refresh found: the page was shown, the download failed, or a page arrived that holds
// no ranking. Decided here, once, for the window, the command-line companion and the export.
//
// The forum service answers a client it distrusts with a redirect to a verification page on
// another host (it answers 200 and holds no ranking) or with 403; a forum past its last page
// still states its member count. So "no rows" alone says nothing: a page is shown when it holds
// a rank row or a member count, and a page with neither is told apart from a failed download and,
// when the download ended on another host, names that host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ranking/ranking_page.h"
#include "text/text.h"

namespace ranking {

enum class RefreshKind {
    shown,            // at least one rank row or a member count
    download_failed,  // no page at all: `cause` says why
    no_ranking,       // a page arrived without rank rows or a member count
};

struct RefreshOutcome {
    RefreshKind kind = RefreshKind::shown;
    std::string cause;       // download_failed: "connection refused", "timed out", "HTTP 403", ...
    std::string other_host;  // no_ranking: the host the download ended on, when not the one asked
    // shown: what the page's own checks found (see note_page_checks).
    bool other_page = false;      // it lists ranks of an earlier page, none beyond: the end of the list
    bool layout_changed = false;  // its columns do not line up with its ranks, or one has no match
    bool ranking_moved = false;   // it lists ranks other than its own, some beyond the pages before it

    bool operator==(const RefreshOutcome&) const = default;
};

// What the download of one page reports, as the HTTP client gives it.
struct PageDownload {
    bool ok = false;
    std::string body;       // the body bytes when ok
    std::string error;      // the cause when not ok
    std::string final_url;  // the address the download ended on after redirects ("" if unknown)
};

// `requested_host` is the web host the request was sent to (it may carry a port).
RefreshOutcome refresh_outcome(std::string_view requested_host, const PageDownload& download, const RankingPage& page);

// Notes on a shown `outcome` what ranking/page_checks.h finds on `parsed`, the page `page` asked
// for: whether it lists that page's ranks (and if not, whether it lists ranks beyond those of the
// pages before it, as a ranking that moved does, or none, as the service past the end of its list
// does), and whether its columns line up.
void note_page_checks(RefreshOutcome& outcome, std::int32_t page, const RankingPage& parsed);

// The host name of an absolute address ("https://wappass.baidu.com/x?y" gives
// "wappass.baidu.com"), lower-cased, without port, user information or IPv6 brackets; "" when
// the address has no host.
std::string host_of_url(std::string_view url);

// The host name of a configured host ("127.0.0.1:8080" gives "127.0.0.1", "[::1]:80" gives
// "::1"), lower-cased.
std::string host_name_of(std::string_view host_and_port);

// The status line the window shows for an outcome, GBK: "" for a page that was shown,
// "下载失败：" and the cause for a failed download (the causes the HTTP client names are put
// into Chinese, "被转到另一台主机 HOST" for a redirect it would not follow; "HTTP 403" and causes
// it does not know stay as they are), and "这一页没有排名"
// for a page without a ranking, followed by "（被转到 HOST，服务器可能要求验证）" when the
// download ended on another host. A shown page that lists an earlier page's ranks says so and that
// the service's list may end there; one that lists other ranks than its own, some beyond, says
// that the ranking may just have moved; one whose layout may have changed says that its columns
// may not line up with the members (the first that applies, in that order).
text::Text refresh_status_text(const RefreshOutcome& outcome);

}  // namespace ranking
