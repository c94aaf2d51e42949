#include "ranking/refresh_outcome.h"

#include <algorithm>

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

RefreshOutcome refresh_outcome(std::string_view requested_host, const PageDownload& download,
                               const RankingPage& page) {
    if (!download.ok) return {RefreshKind::download_failed, download.error, ""};
    if (!page.rows.empty() || page.member_count) return {RefreshKind::shown, "", ""};
    // Only the host counts: the service's own move from http to https keeps the host.
    const std::string ended_on = host_of_url(download.final_url);
    const bool elsewhere = !ended_on.empty() && ended_on != host_name_of(requested_host);
    return {RefreshKind::no_ranking, "", elsewhere ? ended_on : ""};
}
