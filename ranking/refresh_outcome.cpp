#include "ranking/refresh_outcome.h"

#include <algorithm>

#include "ranking/page_checks.h"

namespace ranking {

namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return result;
}

}  // namespace

std::string host_name_of(std::string_view host_and_port) {
    if (!host_and_port.empty() && host_and_port.front() == '[') {
        const std::size_t close = host_and_port.find(']');
        if (close == std::string_view::npos) return lower(host_and_port.substr(1));
        return lower(host_and_port.substr(1, close - 1));
    }
    return lower(host_and_port.substr(0, host_and_port.find(':')));
}

std::string host_of_url(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return "";
    std::string_view authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    return host_name_of(authority);
}

RefreshOutcome refresh_outcome(std::string_view requested_host, const PageDownload& download, const RankingPage& page) {
    if (!download.ok) return {RefreshKind::download_failed, download.error, ""};
    if (!page.rows.empty() || page.member_count) return {RefreshKind::shown, "", ""};
    // Only the host counts: the service's own move from http to https keeps the host.
    const std::string ended_on = host_of_url(download.final_url);
    const bool elsewhere = !ended_on.empty() && ended_on != host_name_of(requested_host);
    return {RefreshKind::no_ranking, "", elsewhere ? ended_on : ""};
}

void note_page_checks(RefreshOutcome& outcome, std::int32_t page, const RankingPage& parsed) {
    if (outcome.kind != RefreshKind::shown) return;
    // Shown on its own, a page is judged as if the pages before it had all been read.
    const ListedRanks listed = listed_ranks(page, parsed.rows);
    PageFacts facts;
    facts.page = page;
    facts.rows = parsed.rows.size();
    facts.page_asked = listed.page_asked;
    facts.highest_listed = listed.highest;
    facts.highest_written = ranks_before(page);
    outcome.other_page = next_page_step(facts) == PageStep::end_of_list;
    outcome.ranking_moved = ranking_moved(facts);
    const ColumnCheck check = check_columns(parsed.column_matches);
    outcome.layout_changed = !check.usable() || check.rank_changes_unaligned || !check.without_match.empty();
}

namespace {

// The causes the HTTP client names, in Chinese (GBK).
struct CauseText {
    const char* cause;
    const char* text;
};
constexpr CauseText kCauseTexts[] = {
    {"connection refused", "\xC1\xAC\xBD\xD3\xB1\xBB\xBE\xDC\xBE\xF8"},                       // 连接被拒绝
    {"timed out", "\xB3\xAC\xCA\xB1"},                                                        // 超时
    {"host not found", "\xD5\xD2\xB2\xBB\xB5\xBD\xD6\xF7\xBB\xFA"},                           // 找不到主机
    {"proxy not found", "\xD5\xD2\xB2\xBB\xB5\xBD\xB4\xFA\xC0\xED\xB7\xFE\xCE\xF1\xC6\xF7"},  // 找不到代理服务器
    {"too many redirects", "\xD6\xD8\xB6\xA8\xCF\xF2\xB4\xCE\xCA\xFD\xB9\xFD\xB6\xE0"},       // 重定向次数过多
    {"too large", "\xD2\xB3\xC3\xE6\xCC\xAB\xB4\xF3"},                                        // 页面太大
    {"unsupported protocol", "\xB2\xBB\xD6\xA7\xB3\xD6\xB5\xC4\xD0\xAD\xD2\xE9"},             // 不支持的协议
    {"cancelled", "\xD2\xD1\xC8\xA1\xCF\xFB"},                                                // 已取消
    {"empty reply", "\xB7\xFE\xCE\xF1\xC6\xF7\xC3\xBB\xD3\xD0\xBB\xD8\xD3\xA6"},              // 服务器没有回应
    {"connection broken", "\xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF"},                                // 连接中断
    {"incomplete page", "\xD2\xB3\xC3\xE6\xB2\xBB\xCD\xEA\xD5\xFB"},                          // 页面不完整
    {"redirected to an address that cannot be read",
     "\xB1\xBB\xD7\xAA\xB5\xBD\xCE\xDE\xB7\xA8\xCA\xB6\xB1\xF0\xB5\xC4\xB5\xD8\xD6\xB7"},  // 被转到无法识别的地址
};

// A redirect the HTTP client would not follow names the host after this.
constexpr std::string_view kOtherHostCause = "redirected to another host: ";
const text::Text kSentToOtherHost =
    "\xB1\xBB\xD7\xAA\xB5\xBD\xC1\xED\xD2\xBB\xCC\xA8\xD6\xF7\xBB\xFA ";  // 被转到另一台主机 + space

const text::Text kDownloadFailed = "\xCF\xC2\xD4\xD8\xCA\xA7\xB0\xDC\xA3\xBA";             // 下载失败：
const text::Text kNoRanking = "\xD5\xE2\xD2\xBB\xD2\xB3\xC3\xBB\xD3\xD0\xC5\xC5\xC3\xFB";  // 这一页没有排名
// 这一页列出的名次不是所要的那一页的：服务器的名单可能到此为止
const text::Text kOtherPage =
    "\xD5\xE2\xD2\xBB\xD2\xB3\xC1\xD0\xB3\xF6\xB5\xC4\xC3\xFB\xB4\xCE\xB2\xBB\xCA\xC7\xCB\xF9\xD2\xAA\xB5\xC4"
    "\xC4\xC7\xD2\xBB\xD2\xB3\xB5\xC4\xA3\xBA\xB7\xFE\xCE\xF1\xC6\xF7\xB5\xC4\xC3\xFB\xB5\xA5\xBF\xC9\xC4\xDC"
    "\xB5\xBD\xB4\xCB\xCE\xAA\xD6\xB9";
// 这一页列出的名次与所要的那一页不符：排名可能刚刚变动过
const text::Text kRankingMoved =
    "\xD5\xE2\xD2\xBB\xD2\xB3\xC1\xD0\xB3\xF6\xB5\xC4\xC3\xFB\xB4\xCE\xD3\xEB\xCB\xF9\xD2\xAA\xB5\xC4"
    "\xC4\xC7\xD2\xBB\xD2\xB3\xB2\xBB\xB7\xFB\xA3\xBA\xC5\xC5\xC3\xFB\xBF\xC9\xC4\xDC\xB8\xD5\xB8\xD5"
    "\xB1\xE4\xB6\xAF\xB9\xFD";
// 这一页的版面可能已改变：有的栏目可能与会员错位
const text::Text kLayoutChanged =
    "\xD5\xE2\xD2\xBB\xD2\xB3\xB5\xC4\xB0\xE6\xC3\xE6\xBF\xC9\xC4\xDC\xD2\xD1\xB8\xC4\xB1\xE4\xA3\xBA\xD3\xD0"
    "\xB5\xC4\xC0\xB8\xC4\xBF\xBF\xC9\xC4\xDC\xD3\xEB\xBB\xE1\xD4\xB1\xB4\xED\xCE\xBB";
const text::Text kSentTo = "\xA3\xA8\xB1\xBB\xD7\xAA\xB5\xBD ";  // （被转到 + space
const text::Text kMayWantVerification =
    "\xA3\xAC\xB7\xFE\xCE\xF1\xC6\xF7\xBF\xC9\xC4\xDC\xD2\xAA\xC7\xF3\xD1\xE9\xD6\xA4\xA3\xA9";  // ，服务器可能要求验证）

}  // namespace

text::Text refresh_status_text(const RefreshOutcome& outcome) {
    switch (outcome.kind) {
    case RefreshKind::shown:
        if (outcome.other_page) return kOtherPage;
        if (outcome.ranking_moved) return kRankingMoved;
        if (outcome.layout_changed) return kLayoutChanged;
        return "";
    case RefreshKind::download_failed:
        for (const CauseText& known : kCauseTexts) {
            if (outcome.cause == known.cause) return kDownloadFailed + known.text;
        }
        if (outcome.cause.starts_with(kOtherHostCause)) {
            return kDownloadFailed + kSentToOtherHost + outcome.cause.substr(kOtherHostCause.size());
        }
        return kDownloadFailed + outcome.cause;
    case RefreshKind::no_ranking:
        if (outcome.other_host.empty()) return kNoRanking;
        return kNoRanking + kSentTo + outcome.other_host + kMayWantVerification;
    }
    return "";
}

}  // namespace ranking
