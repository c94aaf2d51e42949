// Helpers of the export benchmark (bench/report.py runs them):
//
//   kr_export_bench pick-forum N
//       prints the name of a sample forum with at least N members ("members-N" when the sample
//       server makes forums of a chosen size, else the first "forum-K" that is large enough);
//       status 1 when there is none
//   kr_export_bench bare HOST FORUM PAGES [--reuse]
//       the bare peer: GETs pages 1 to PAGES of FORUM from HOST with libcurl, one after another,
//       the same addresses the tool asks for, and writes the bodies nowhere. A fresh handle (and so
//       a fresh connection) per page, as the tool does; --reuse keeps one handle (keep-alive).
//       Prints "seconds S", "pages P" and "bytes B".
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    if (sample_forum::member_count(sized) == members) {
        std::printf("%s\n", sized.c_str());
        return 0;
    }
    // Without forums of a chosen size, a forum's size follows from its name's hash.
    if (members > sample_forum::kMinimumMembers + sample_forum::kMemberSpread - 1) return 1;
    for (int i = 0;; ++i) {
        const std::string name = "forum-" + std::to_string(i);
        if (sample_forum::member_count(name) >= members) {
            std::printf("%s\n", name.c_str());
            return 0;
        }
    }
}

int bare(const std::string& host, const std::string& forum, int pages, bool reuse) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::size_t bytes = 0;
    CURL* shared = reuse ? curl_easy_init() : nullptr;
    const auto start = std::chrono::steady_clock::now();
    for (int page = 1; page <= pages; ++page) {
        const std::string url = transmitted_address(RankingRequest{host, platform::utf8_to_gbk(forum), page});
        CURL* curl = reuse ? shared : curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        if (curl_easy_perform(curl) != CURLE_OK) {
            std::fprintf(stderr, "page %d failed\n", page);
            return 1;
        }
        if (!reuse) curl_easy_cleanup(curl);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (reuse) curl_easy_cleanup(shared);
    std::printf("seconds %.6f\npages %d\nbytes %zu\n", seconds, pages, bytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "pick-forum") == 0) return pick_forum(std::atoi(argv[2]));
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "bare") == 0) {
        return bare(argv[2], argv[3], std::atoi(argv[4]), argc == 6 && std::strcmp(argv[5], "--reuse") == 0);
    }
    std::fprintf(stderr, "usage: kr_export_bench pick-forum N | bare HOST FORUM PAGES [--reuse]\n");
    return 2;
}
