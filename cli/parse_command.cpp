/*
 * Implements the parse subcommand, which takes exactly one file operand. run reads that file
 * whole, up to the configured HTTP body cap. It parses the bytes with a RankingParser built from
 * the settings' image host and prints the result through print_page. run dereferences
 * invocation.config, so it needs settings loaded, and it reads operands_ as add_to registered them
 * with CLI11.
 */
#include "cli/parse_command.h"

#include <fcntl.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/page_json.h"
#include "platform/descriptor.h"
#include "ranking/ranking_parser.h"

namespace cli {

namespace {

constexpr const char* kParseHelp = R"(Reads a saved ranking page (raw GBK bytes, at most 16 MiB) and prints
{"member_count":...,"rows":[[rank,name,level,experience,rank change],...],"warnings":[...]} on one
line, every text UTF-8 as the parser captured it; when a column's matches do not line up with the
ranks, "warnings" names it and one warning line goes to stderr.

Exit status:
  0    a result
  1    stdout could not be written
  2    bad arguments, a file that cannot be read or is over 16 MiB, a bad KORVEL_RANVIK_* setting
)";

// The whole file, when it holds at most `cap` bytes.
std::string read_page_file(const std::string& path, std::size_t cap) {
    // A descriptor that failed to open converts to false, and the reason is in errno, which the
    // message reads.
    const platform::Descriptor file = platform::open_file(path, O_RDONLY);
    if (!file) throw CommandError{kUsageError, "cannot read " + path + ": " + std::strerror(errno)};
    std::string bytes;
    const int error = platform::read_whole(file.get(), bytes, cap);
    // EFBIG is how read_whole reports a file over `cap`; the message gives the cap in whole MiB,
    // so a cap of 16777216 bytes reads as 16.
    if (error == EFBIG) {
        throw CommandError{kUsageError, path + " is larger than " + std::to_string(cap / (1024 * 1024)) +
                                            " MiB, the most a ranking page may be"};
    }
    if (error != 0) throw CommandError{kUsageError, "cannot read " + path + ": " + std::strerror(error)};
    return bytes;
}

class ParseCommand : public Command {
public:
    std::string_view name() const override { return "parse"; }
    std::string_view usage() const override { return "parse FILE"; }

    CLI::App* add_to(CLI::App& app) override {
        CLI::App* parse = app.add_subcommand("parse", "Read a saved ranking page and print it as JSON");
        parse->footer(kParseHelp);
        add_operands(*parse, "FILE", operands_, "a saved ranking page (raw GBK bytes)");
        return parse;
    }

    int run(const Invocation& invocation) override {
        // The count is checked here rather than by CLI11: no FILE and two FILEs both end as a
        // usage error.
        if (operands_.size() != 1) {
            throw CommandError{kUsageError, "parse takes exactly one FILE: korvel-ranvik-cli parse FILE"};
        }
        const platform::Config& config = *invocation.config;
        const ranking::RankingParser parser(config.image_host);
        // A saved page is held to the same byte cap as a downloaded body.
        print_page(ranking::parse_ranking_page(parser, read_page_file(operands_[0], config.http.max_body_bytes)));
        return kComplete;
    }

private:
    std::vector<std::string> operands_;
};

}  // namespace

std::unique_ptr<Command> parse_command() { return std::make_unique<ParseCommand>(); }

}  // namespace cli
