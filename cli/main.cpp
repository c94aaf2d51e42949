// korvel-ranvik-cli: the window's ranking query without the window, for scripts and for checking
// saved pages.
//
//   korvel-ranvik-cli parse FILE           reads a saved ranking page (raw GBK bytes)
//   korvel-ranvik-cli fetch FORUM [PAGE]   downloads page PAGE (default 1) of FORUM
//
// Both print one JSON object on stdout, the parser's own result with every text turned from GBK
// into UTF-8 (an invalid byte becomes U+FFFD) and nothing else changed, character references
// included:
//   {"member_count":"615","rows":[["1","name","18","123456","↑3"],...]}
// "member_count" is null when the page states no count.
//
// Exit status: 0 with a result; 1 when the download failed (the empty result, which the window
// would show, is printed all the same, and the cause goes to stderr); 2 for a bad command line or
// a file that cannot be read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/config.h"
#include "platform/gbk.h"
#include "ranking/ranking_download.h"
#include "ranking/ranking_parser.h"

namespace {

constexpr int kDownloadFailed = 1;
constexpr int kUsageError = 2;

constexpr const char* kUsage =
    "usage: korvel-ranvik-cli parse FILE | korvel-ranvik-cli fetch FORUM [PAGE]";

// A failure that ends the program with `status` after one line on stderr.
struct Failure {
    int status;
    std::string message;
    bool with_usage = false;
};

nlohmann::ordered_json to_json(const RankingPage& page) {
    nlohmann::ordered_json result;
    result["member_count"] = page.member_count ? nlohmann::ordered_json(platform::gbk_to_utf8(*page.member_count))
                                               : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const RankingRow& row : page.rows) {
        nlohmann::ordered_json cells = nlohmann::ordered_json::array();
        for (int column = 0; column < kRankingColumns; ++column) cells.push_back(platform::gbk_to_utf8(row_cell(row, column)));
        rows.push_back(std::move(cells));
    }
    result["rows"] = std::move(rows);
    return result;
}

void print(const RankingPage& page) { std::cout << to_json(page).dump() << '\n' << std::flush; }

std::string read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure{kUsageError, "cannot read " + path + ": " + std::strerror(errno)};
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throw Failure{kUsageError, "cannot read " + path + ": " + std::strerror(error)};
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// A whole decimal number in the 32-bit range, with an optional "-": nothing before or after it.
std::int32_t page_argument(std::string_view text) {
    std::int32_t page = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw Failure{kUsageError, "bad page number \"" + std::string(text) +
                                       "\": give a whole decimal number from -2147483648 to 2147483647"};
    }
    return page;
}

int parse_command(const platform::Config& config, const std::string& path) {
    const RankingParser parser(config.image_host);
    print(parse_ranking_page(parser, read_file(path)));
    return 0;
}

int fetch_command(const platform::Config& config, std::string_view forum_utf8, std::int32_t page) {
    const RankingParser parser(config.image_host);
    const RankingRequest request{config.web_host, platform::utf8_to_gbk(forum_utf8), page};
    const platform::HttpResult result = fetch_ranking_page(request, config.http);
    // A failed download is an empty page to the parser, exactly as in the window.
    print(parse_ranking_page(parser, result.ok ? result.body : std::string()));
    if (result.ok) return 0;
    std::cerr << "korvel-ranvik-cli: download failed: " << result.error << " (" << transmitted_address(request)
              << ")\n";
    return kDownloadFailed;
}

int run(int argc, char** argv) {
    if (argc < 2) throw Failure{kUsageError, "no command given", true};
    const std::string_view command = argv[1];
    const int operands = argc - 2;
    if (command == "--version") {
        std::cout << "korvel-ranvik-cli " KR_VERSION "\n";
        return 0;
    }
    if (command == "--help" || command == "-h") {
        std::cout << kUsage << '\n';
        return 0;
    }
    const platform::Config config = platform::config_from_environment();
    if (command == "parse") {
        if (operands != 1) throw Failure{kUsageError, "parse takes exactly one FILE: korvel-ranvik-cli parse FILE"};
        return parse_command(config, argv[2]);
    }
    if (command == "fetch") {
        if (operands < 1 || operands > 2) throw Failure{kUsageError,
                                                             "fetch takes a FORUM and an optional PAGE: korvel-ranvik-cli fetch FORUM [PAGE]"};
        const std::int32_t page = operands == 2 ? page_argument(argv[3]) : 1;
        return fetch_command(config, argv[2], page);
    }
    throw Failure{kUsageError, "unknown command \"" + std::string(command) + "\"", true};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Failure& failure) {
        std::cerr << "korvel-ranvik-cli: " << failure.message << '\n';
        if (failure.with_usage) std::cerr << kUsage << '\n';
        return failure.status;
    } catch (const std::exception& error) {
        // An image host that is no valid pattern, for one.
        std::cerr << "korvel-ranvik-cli: " << error.what() << '\n';
        return kUsageError;
    }
}
