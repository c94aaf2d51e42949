// korvel-ranvik-cli: the window's ranking query without the window, for scripts, for checking
// saved pages and for taking a whole ranking out.
//
//   korvel-ranvik-cli parse FILE           reads a saved ranking page (raw GBK bytes)
//   korvel-ranvik-cli fetch FORUM [PAGE]   downloads page PAGE (default 1) of FORUM
//   korvel-ranvik-cli export FORUM [...]   every page of FORUM as CSV or JSON Lines (cli/export.h)
//   korvel-ranvik-cli find FORUM NAME...   members by name (cli/find_command.h)
//   korvel-ranvik-cli diff OLD NEW [...]   two exports compared (cli/diff_command.h)
//
// parse and fetch print one JSON object on stdout, the parser's own result with every text turned
// from GBK into UTF-8 (an invalid byte becomes U+FFFD) and nothing else changed, character
// references included:
//   {"member_count":"615","rows":[["1","name","18","123456","↑3"],...]}
// "member_count" is null when the page states no count.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cli/diff_command.h"
#include "cli/export.h"
#include "cli/export_state.h"
#include "cli/find_command.h"
#include "cli/paging_options.h"
#include "cli/summary_command.h"
#include "download/ranking_download.h"
#include "platform/config.h"
#include "platform/fd_io.h"
#include "ranking/page_checks.h"
#include "ranking/ranking_parser.h"
#include "ranking/refresh_outcome.h"
#include "text/gbk.h"

#ifndef KR_VERSION
#error "KR_VERSION must name the project's version"
#endif

namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr int kNoRanking = 3;

constexpr const char* kUsage =
    "usage: korvel-ranvik-cli parse FILE | fetch FORUM [PAGE] | export FORUM [OPTIONS] | diff OLD NEW [OPTIONS] | "
    "summary EXPORT [--format F] (see --help)";

// The details of each command are in its own --help; the top level lists the commands (CLI11's
// list of subcommands, one line each) and what they share.
constexpr const char* kHelpFooter = R"(Run korvel-ranvik-cli COMMAND --help for a command's options and details.

Exit status:
  0    a result; export: complete; find: every NAME found
  1    fetch: the download failed (the empty result is printed, the cause goes to stderr);
       export, find: stopped by a failed download, a page without a ranking, a page without
       members before the count's last page, or a page whose columns do not line up;
       find: a NAME not found in the whole ranking (or up to --to);
       any command: stdout or the output file could not be written (a full disk, a reader
       that went away: EPIPE), after work began
  2    bad arguments (an empty forum name or one that is not UTF-8, a number that is not
       decimal digits or out of its option's range), a file that cannot be read or is over
       16 MiB, an output file that cannot be opened, an existing output file without --resume,
       an output file another export is writing, a file to resume of another forum or format or
       with a --from past its next page, a bad KORVEL_RANVIK_* setting; nothing is sent;
       diff, summary: a file that cannot be read, a line that is no row of an export
       (FILE:LINE); diff: exports of two different forums
  3    fetch: a page arrived but holds no ranking (the empty result is printed, stderr says why
       and names the host it was redirected to)
  129  export or find interrupted by SIGHUP (the terminal closed), taken as SIGTERM
  130  export or find interrupted by SIGINT
  143  export or find interrupted by SIGTERM; these three end a download, a wait or a blocked
       write at once; export keeps the whole pages written and prints the command that continues

Environment:
  KORVEL_RANVIK_WEB_HOST    the forum service's host[:port] (default tieba.baidu.com)
  KORVEL_RANVIK_IMAGE_HOST  the host of its rank-change images (default static.tieba.baidu.com)
  KORVEL_RANVIK_USER_AGENT  sent as User-Agent when set
)";

constexpr const char* kParseHelp = R"(Reads a saved ranking page (raw GBK bytes, at most 16 MiB) and prints
{"member_count":...,"rows":[[rank,name,level,experience,rank change],...],"warnings":[...]} on one
line, every text UTF-8 as the parser captured it; when a column's matches do not line up with the
ranks, "warnings" names it and one warning line goes to stderr.

Exit status:
  0    a result
  1    stdout could not be written
  2    bad arguments, a file that cannot be read or is over 16 MiB, a bad KORVEL_RANVIK_* setting
)";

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

// A failure that ends the program with `status` after one line on stderr.
struct Failure {
    int status;
    std::string message;
    bool with_usage = false;
};

// What may be wrong with the page's columns (ranking/page_checks.h), one line each: a column that
// would shift against the members, the rank changes that do not line up, a column without a match.
std::vector<std::string> page_warnings(const ranking::RankingPage& page) {
    const ranking::ColumnCheck check = ranking::check_columns(page.column_matches);
    std::vector<std::string> warnings;
    if (!check.usable()) warnings.push_back(ranking::shifted_column_reason(check, page.column_matches));
    for (std::string& warning : ranking::column_warnings(check, page.column_matches))
        warnings.push_back(std::move(warning));
    return warnings;
}

nlohmann::ordered_json to_json(const ranking::RankingPage& page, const std::vector<std::string>& warnings) {
    nlohmann::ordered_json result;
    result["member_count"] = page.member_count ? nlohmann::ordered_json(text::gbk_to_utf8(*page.member_count))
                                               : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const ranking::RankingRow& row : page.rows) {
        nlohmann::ordered_json cells = nlohmann::ordered_json::array();
        for (int column = 0; column < ranking::kRankingColumns; ++column)
            cells.push_back(text::gbk_to_utf8(ranking::row_cell(row, column)));
        rows.push_back(std::move(cells));
    }
    result["rows"] = std::move(rows);
    result["warnings"] = warnings;
    return result;
}

// Writes all of `bytes` on stdout; a write that fails (a full disk, a closed pipe) is a failure.
void write_stdout(std::string_view bytes) {
    if (const int error = platform::write_all(STDOUT_FILENO, bytes)) {
        throw Failure{kFailed, std::string("cannot write the result to stdout: ") + std::strerror(error)};
    }
}

// Prints the page as JSON and, when its columns may not line up, one warning line on stderr.
void print(const ranking::RankingPage& page) {
    const std::vector<std::string> warnings = page_warnings(page);
    write_stdout(to_json(page, warnings).dump() + '\n');
    if (!warnings.empty()) {
        std::string line = "korvel-ranvik-cli: warning: the page's layout may have changed: ";
        for (std::size_t i = 0; i < warnings.size(); ++i) line += (i == 0 ? "" : "; ") + warnings[i];
        std::cerr << line << '\n';
    }
}

// The whole file, when it holds at most `cap` bytes.
std::string read_file(const std::string& path, std::size_t cap) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure{kUsageError, "cannot read " + path + ": " + std::strerror(errno)};
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = platform::read_some(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw Failure{kUsageError, "cannot read " + path + ": " + std::strerror(error)};
        }
        if (bytes.size() + static_cast<std::size_t>(n) > cap) {
            ::close(fd);
            throw Failure{kUsageError, path + " is larger than " + std::to_string(cap / (1024 * 1024)) +
                                           " MiB, the most a ranking page may be"};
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

// An empty name asks for no forum at all; a forum name typed in a terminal of another encoding
// would go out as "????": refuse both.
void check_forum(std::string_view forum_utf8) {
    if (forum_utf8.empty()) throw Failure{kUsageError, "the forum name is empty; nothing was sent"};
    if (!cli::is_valid_utf8(forum_utf8)) {
        throw Failure{kUsageError,
                      "the forum name is not valid UTF-8 (is the terminal set to another encoding?); nothing was sent"};
    }
}

int parse_command(const platform::Config& config, const std::string& path) {
    const ranking::RankingParser parser(config.image_host);
    print(ranking::parse_ranking_page(parser, read_file(path, config.http.max_body_bytes)));
    return 0;
}

int fetch_command(const platform::Config& config, std::string_view forum_utf8, std::int32_t page) {
    const ranking::RankingParser parser(config.image_host);
    const ranking::RankingRequest request{config.web_host, text::utf8_to_gbk(forum_utf8), page};
    const platform::HttpResult result = download::fetch_ranking_page(request, download_limits(config));
    // A failed download is an empty page to the parser, exactly as in the window.
    const ranking::RankingPage parsed = ranking::parse_ranking_page(parser, result.ok ? result.body : std::string());
    print(parsed);
    const ranking::RefreshOutcome outcome =
        ranking::refresh_outcome(config.web_host, download::page_download(result), parsed);
    switch (outcome.kind) {
    case ranking::RefreshKind::shown: return 0;
    case ranking::RefreshKind::download_failed:
        std::cerr << "korvel-ranvik-cli: download failed: " << outcome.cause << " ("
                  << ranking::transmitted_address(request) << ")\n";
        return kFailed;
    case ranking::RefreshKind::no_ranking:
        std::cerr << "korvel-ranvik-cli: the page holds no ranking";
        if (!outcome.other_host.empty()) {
            std::cerr << ": the download was redirected to " << outcome.other_host
                      << ", which may ask for verification";
        }
        std::cerr << " (" << ranking::transmitted_address(request) << ")\n";
        return kNoRanking;
    }
    return kFailed;
}

// The value of a number option: a whole number from `min` to `max` written in decimal digits only
// (no sign, no "0x", no exponent). Read here rather than by CLI11, which takes "0x10" as 16 and
// leaves the option's name out of the message for an option kept out of --help.
template <typename Number>
Number number_option(const std::string& option, const std::string& text, Number min, Number max) {
    Number value = 0;
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!digits || error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        throw Failure{kUsageError, option + " " + text + ": give a whole number from " + std::to_string(min) + " to " +
                                       std::to_string(max) + " in decimal digits"};
    }
    return value;
}

// The paging options of export or find (cli/paging_options.h), into their options.
template <typename Options>
void read_paging_options(const cli::PagingOptionLine& line, Options& options) {
    if (line.from->count() > 0) options.from = number_option("--from", line.from_text, 1, INT32_MAX);
    if (line.delay->count() > 0) {
        options.delay_ms = number_option("--delay", line.delay_text, std::int64_t{0}, std::int64_t{86'400'000});
    }
    if (line.retries->count() > 0) options.retries = number_option("--retries", line.retries_text, 0, 30);
    if (line.retry_wait->count() > 0) {
        options.retry_wait_ms =
            number_option("--retry-wait", line.retry_wait_text, std::int64_t{0}, std::int64_t{3'600'000});
    }
    if (line.to->count() > 0) {
        const std::int32_t to = number_option("--to", line.to_text, 1, INT32_MAX);
        if (to < options.from) {
            throw Failure{kUsageError,
                          "--to " + std::to_string(to) + " is before --from " + std::to_string(options.from)};
        }
        options.to = to;
    }
}

int run(int argc, char** argv) {
    CLI::App app{"korvel-ranvik-cli: a forum's member ranking from the command line", "korvel-ranvik-cli"};
    app.set_version_flag("--version", std::string("korvel-ranvik-cli ") + KR_VERSION, "Print the version and exit");
    app.require_subcommand(1);
    app.footer(kHelpFooter);

    std::vector<std::string> parse_operands;
    CLI::App* parse = app.add_subcommand("parse", "Read a saved ranking page and print it as JSON");
    parse->footer(kParseHelp);
    parse->add_option("FILE", parse_operands, "a saved ranking page (raw GBK bytes)");

    std::vector<std::string> fetch_operands;
    CLI::App* fetch = app.add_subcommand("fetch", "Download one ranking page and print it as JSON");
    fetch->footer(kFetchHelp);
    fetch->add_option("operands", fetch_operands, "FORUM [PAGE]");

    cli::ExportOptions exported;
    std::string format = "csv";
    CLI::App* export_ =
        app.add_subcommand("export", "Download every page of a forum's ranking as CSV, JSON Lines or a workbook");
    export_->footer(cli::kExportHelp);
    // As in most tools, an option given twice takes its last value.
    export_->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    export_->add_option("FORUM", exported.forum, "the forum's name (UTF-8)")->required();
    export_->add_option("-o,--output", exported.output, "write FILE instead of stdout")->type_name("FILE");
    export_->add_option("--format", format, "csv (default), jsonl or xlsx (a workbook; needs -o)")
        ->check(CLI::IsMember({"csv", "jsonl", "xlsx"}));
    // The numbers are taken as text and read after parsing (read_paging_options).
    cli::PagingOptionLine export_paging;
    cli::add_paging_options(*export_, export_paging);
    export_->add_flag("--resume", exported.resume, "continue the export in FILE after its last page");
    export_->add_flag("--bom", exported.byte_order_mark, "write a UTF-8 byte-order mark before the CSV header");
    export_->add_flag("--raw-cells", exported.raw_cells,
                      "write CSV cells as they are, without the apostrophe that keeps a spreadsheet from running them");

    cli::FindCommandLine found;
    CLI::App* find = cli::add_find_command(app, found);
    std::string summary_file;
    std::string summary_format = "text";
    CLI::App* summary = app.add_subcommand("summary", "Sum up an export: members per level, experience, the top 10");
    summary->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    summary->add_option("EXPORT", summary_file, "an export file (CSV or JSON Lines)")->required();
    summary->add_option("--format", summary_format, "text (default), csv or jsonl")
        ->check(CLI::IsMember({"text", "csv", "jsonl"}));
    summary->footer(cli::kSummaryHelp);

    cli::DiffCommand diff_command;
    CLI::App* diff = cli::add_diff_command(app, diff_command);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        if (argc < 2) throw Failure{kUsageError, "no command given", true};
        const std::string_view command = argv[1];
        const std::vector<CLI::App*> commands = app.get_subcommands([](CLI::App*) { return true; });
        const bool known = std::any_of(commands.begin(), commands.end(), [&](const CLI::App* known_command) {
            return known_command->get_name() == command;
        });
        if (!command.starts_with('-') && !known) {
            throw Failure{kUsageError, "unknown command \"" + std::string(command) + "\"", true};
        }
        throw Failure{kUsageError, error.what()};
    }

    // summary reads a file and needs none of the settings.
    if (summary->parsed()) {
        return cli::run_summary(summary_file, summary_format == "csv"     ? cli::SummaryFormat::csv
                                              : summary_format == "jsonl" ? cli::SummaryFormat::jsonl
                                                                          : cli::SummaryFormat::text);
    }
    const platform::Config config = platform::config_from_environment();
    if (parse->parsed()) {
        if (parse_operands.size() != 1)
            throw Failure{kUsageError, "parse takes exactly one FILE: korvel-ranvik-cli parse FILE"};
        return parse_command(config, parse_operands[0]);
    }
    if (fetch->parsed()) {
        if (fetch_operands.empty() || fetch_operands.size() > 2) {
            throw Failure{kUsageError,
                          "fetch takes a FORUM and an optional PAGE: korvel-ranvik-cli fetch FORUM [PAGE]"};
        }
        check_forum(fetch_operands[0]);
        const std::int32_t page = fetch_operands.size() == 2 ? page_argument(fetch_operands[1]) : 1;
        return fetch_command(config, fetch_operands[0], page);
    }
    if (find->parsed()) {
        cli::FindOptions& options = found.options;
        check_forum(options.forum);
        options.format = found.format == "jsonl" ? cli::FindFormat::jsonl : cli::FindFormat::text;
        read_paging_options(found.paging, options);
        try {
            options.names = cli::wanted_names(options.names);
        } catch (const std::invalid_argument& error) {
            throw Failure{kUsageError, error.what()};
        }
        return cli::run_find(options, config);
    }
    if (diff->parsed()) {
        const std::size_t top =
            diff_command.top_option->count() > 0 ? number_option("--top", diff_command.top_text, 0, 1'000'000) : 20;
        try {
            return cli::run_diff_command(diff_command, top);
        } catch (const cli::DiffCommandError& error) {
            throw Failure{error.status, error.message};
        }
    }
    check_forum(exported.forum);
    exported.format = format == "jsonl"  ? cli::ExportFormat::jsonl
                      : format == "xlsx" ? cli::ExportFormat::xlsx
                                         : cli::ExportFormat::csv;
    read_paging_options(export_paging, exported);
    if (exported.format == cli::ExportFormat::xlsx && !exported.output) {
        throw Failure{kUsageError, "--format xlsx needs -o FILE: a workbook is not written to stdout"};
    }
    if (exported.resume && exported.format == cli::ExportFormat::xlsx) {
        throw Failure{kUsageError,
                      "--resume cannot continue a workbook: export a long ranking as CSV (--format csv), "
                      "which --resume continues, and open that in the spreadsheet"};
    }
    if (exported.resume && !exported.output) throw Failure{kUsageError, "--resume needs the file to continue: -o FILE"};
    if (exported.raw_cells && exported.format != cli::ExportFormat::csv) {
        throw Failure{kUsageError,
                      "--raw-cells is for CSV only: JSON Lines and workbooks always keep every text as it is"};
    }
    if (exported.byte_order_mark && exported.format != cli::ExportFormat::csv) {
        throw Failure{kUsageError,
                      "--bom is for CSV only: JSON Lines and workbooks never start with a byte-order mark"};
    }
    exported.command.assign(argv, argv + argc);
    try {
        return cli::run_export(exported, config);
    } catch (const std::runtime_error& error) {
        throw Failure{kUsageError, error.what()};
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that went away (`korvel-ranvik-cli export F | head -1`) makes a write fail with
    // EPIPE, reported as an output that cannot be written, rather than killing the tool unheard.
    ::signal(SIGPIPE, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const Failure& failure) {
        std::cerr << "korvel-ranvik-cli: " << failure.message << '\n';
        if (failure.with_usage) std::cerr << kUsage << '\n';
        return failure.status;
    } catch (const std::exception& error) {
        // A bad setting (platform::ConfigError names the variable) or an image host that is no
        // valid pattern.
        std::cerr << "korvel-ranvik-cli: " << error.what() << '\n';
        return kUsageError;
    }
}
