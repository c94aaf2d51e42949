/*
 * Implements the fetch subcommand. add_to registers its operands and help, and run checks them,
 * downloads one ranking page for the forum name converted to GBK, and parses the body. A failed
 * download is parsed as an empty body. The result is printed as JSON in every case, and only then
 * is the download's outcome turned into the exit status and at most one stderr line.
 */
#include "cli/fetch_command.h"

#include <CLI/CLI.hpp>
#include <climits>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/page_json.h"
#include "cli/say.h"
#include "download/ranking_download.h"
#include "ranking/ranking_parser.h"
#include "ranking/refresh_outcome.h"
#include "text/decimal.h"
#include "text/gbk.h"

namespace cli {

namespace {

constexpr const char* kFetchHelp =
    R"(Downloads page PAGE (default 1, a whole decimal number in the 32-bit range) of FORUM (UTF-8)
and prints it as parse does. After a failed download, or a page that holds no ranking, the empty
result is printed all the same and one line on stderr names the cause.

Exit status:
  0    a result
  1    the download failed, or stdout could not be written
  2    bad arguments (an empty forum name or one that is not UTF-8, a bad page number), a bad
       KORVEL_RANVIK_* setting; nothing is sent
  3    a page arrived but holds no ranking (stderr says why and names the host it was
       redirected to)
)";

// A whole decimal number in the 32-bit range, with an optional "-": nothing before or after it.
std::int32_t page_argument(std::string_view text) {
    // A leading '-' is stripped, and the remaining digits are checked against the magnitude that
    // sign allows: 2147483648 for a negative number, INT32_MAX otherwise.
    const bool negative = text.starts_with('-');
    const std::optional<std::uint64_t> value =
        text::decimal_value(negative ? text.substr(1) : text, negative ? 2147483648u : INT32_MAX);
    if (!value) {
        throw CommandError{kUsageError, "bad page number \"" + std::string(text) +
                                            "\": give a whole decimal number from -2147483648 to 2147483647"};
    }
    // The value is negated in 64 bits so that "-2147483648" (2147483648 negated) reaches INT32_MIN
    // without overflowing, while "2147483648" without a sign has already failed the INT32_MAX
    // limit.
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(*value) : static_cast<std::int64_t>(*value));
}

// The download's outcome on stderr, and the status it gives.
int report_outcome(const ranking::RefreshOutcome& outcome, const ranking::RankingRequest& request) {
    // Only a shown page gives kComplete. The other two kinds each write one line that ends with
    // the address actually sent, for example "download failed: <cause> (<address>)".
    switch (outcome.kind) {
    case ranking::RefreshKind::shown: return kComplete;
    case ranking::RefreshKind::download_failed:
        say("download failed: " + outcome.cause + " (" + ranking::transmitted_address(request) + ")");
        return kFailed;
    case ranking::RefreshKind::no_ranking: {
        std::string line = "the page holds no ranking";
        if (!outcome.other_host.empty()) {
            line += ": the download was redirected to " + outcome.other_host + ", which may ask for verification";
        }
        say(line + " (" + ranking::transmitted_address(request) + ")");
        return kNoRanking;
    }
    }
    // Reached only for a kind the switch does not name, which counts as a failure.
    return kFailed;
}

class FetchCommand : public Command {
public:
    std::string_view name() const override { return "fetch"; }
    std::string_view usage() const override { return "fetch FORUM [PAGE]"; }

    CLI::App* add_to(CLI::App& app) override {
        CLI::App* fetch = app.add_subcommand("fetch", "Download one ranking page and print it as JSON");
        fetch->footer(kFetchHelp);
        add_operands(*fetch, "operands", operands_, "FORUM [PAGE]");
        return fetch;
    }

    int run(const Invocation& invocation) override {
        // Neither zero operands nor more than two reach the download: this usage error comes
        // first.
        if (operands_.empty() || operands_.size() > 2) {
            throw CommandError{kUsageError,
                               "fetch takes a FORUM and an optional PAGE: korvel-ranvik-cli fetch FORUM [PAGE]"};
        }
        check_forum(operands_[0]);
        // Without a PAGE operand the first page is fetched.
        const std::int32_t page = operands_.size() == 2 ? page_argument(operands_[1]) : 1;
        const platform::Config& config = *invocation.config;
        const ranking::RankingParser parser(config.image_host);
        const ranking::RankingRequest request{config.web_host, text::utf8_to_gbk(operands_[0]), page};
        const platform::HttpResult result = download::fetch_ranking_page(request, download_limits(config));
        // A failed download is an empty page to the parser, exactly as in the window.
        const ranking::RankingPage parsed =
            ranking::parse_ranking_page(parser, result.ok ? result.body : std::string());
        print_page(parsed);
        // The page was already printed above, so stdout holds the (possibly empty) result even
        // when the status is kFailed or kNoRanking.
        return report_outcome(ranking::refresh_outcome(config.web_host, download::page_download(result), parsed),
                              request);
    }

private:
    std::vector<std::string> operands_;
};

}  // namespace

std::unique_ptr<Command> fetch_command() { return std::make_unique<FetchCommand>(); }

}  // namespace cli
