// Helpers of the export benchmark (bench/report.py runs them):
//
//   kr_export_bench pick-forum N
//       prints "members-N", the sample forum of exactly N members, after checking that the sample
//       forum makes it that size; status 1 when it does not
//   kr_export_bench bare HOST FORUM PAGES
//       the bare peer: GETs pages 1 to PAGES of FORUM from HOST with libcurl, one after another,
//       the same addresses the tool asks for, and writes the bodies nowhere. A fresh handle (and so
//       a fresh connection) per page, as the tool does. Prints "seconds S", "pages P" and "bytes B".
//   kr_export_bench client HOST FORUM PAGES
//       the same GETs through the tool's own HTTP client (libcurl opened at the first download,
//       each body gathered in memory), nothing parsed: how much of the export's time is the
//       download itself. Prints the same lines.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/http_get.h"
#include "ranking/request_address.h"
#include "sample_server/sample_forum.h"
#include "text/gbk.h"

namespace {

std::size_t discard(char*, std::size_t size, std::size_t count, void* total) {
    *static_cast<std::size_t*>(total) += size * count;
    return size * count;
}

int pick_forum(std::int32_t members) {
    const std::string sized = "members-" + std::to_string(members);
    if (sample_forum::member_count(sized) != members) return 1;
    std::printf("%s\n", sized.c_str());
    return 0;
}

int bare(const std::string& host, const std::string& forum, int pages) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int page = 1; page <= pages; ++page) {
        const std::string url =
            ranking::transmitted_address(ranking::RankingRequest{host, text::utf8_to_gbk(forum), page});
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        if (curl_easy_perform(curl) != CURLE_OK) {
            std::fprintf(stderr, "page %d failed\n", page);
            return 1;
        }
        curl_easy_cleanup(curl);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds %.6f\npages %d\nbytes %zu\n", seconds, pages, bytes);
    return 0;
}

int client(const std::string& host, const std::string& forum, int pages) {
    std::size_t bytes = 0;
    const platform::HttpLimits limits;
    const auto start = std::chrono::steady_clock::now();
    for (int page = 1; page <= pages; ++page) {
        const platform::HttpResult result = platform::http_get(
            ranking::transmitted_address(ranking::RankingRequest{host, text::utf8_to_gbk(forum), page}), limits);
        if (!result.ok) {
            std::fprintf(stderr, "page %d failed: %s\n", page, result.error.c_str());
            return 1;
        }
        bytes += result.body.size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds %.6f\npages %d\nbytes %zu\n", seconds, pages, bytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "pick-forum") == 0) return pick_forum(std::atoi(argv[2]));
    if (argc == 5 && std::strcmp(argv[1], "bare") == 0) return bare(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "client") == 0) return client(argv[2], argv[3], std::atoi(argv[4]));
    std::fprintf(stderr, "usage: kr_export_bench pick-forum N | bare HOST FORUM PAGES | client HOST FORUM PAGES\n");
    return 2;
}
