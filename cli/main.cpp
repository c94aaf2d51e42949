// korvel-ranvik-cli: the window's ranking query without the window, for scripts, for checking
// saved pages, for taking a whole ranking out and for reading what was taken. The commands are the
// table below, each in a file named for it (cli/command.h says what one is); this file parses the
// command line with them and turns a failure into its message and exit status.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/diff_command.h"
#include "cli/export_command.h"
#include "cli/fetch_command.h"
#include "cli/find_command.h"
#include "cli/history_command.h"
#include "cli/levels_command.h"
#include "cli/parse_command.h"
#include "cli/report_command.h"
#include "cli/say.h"
#include "cli/summary_command.h"
#include "cli/track_command.h"
#include "platform/config.h"
#include "platform/descriptor.h"

#ifndef KR_VERSION
#error "KR_VERSION must name the project's version"
#endif

namespace {

using cli::CommandError;

// The details of each command are in its own --help; the top level lists the commands (CLI11's
// list of subcommands, one line each, in the table's order) and what they share.
constexpr const char* kHelpFooter = R"(Run korvel-ranvik-cli COMMAND --help for a command's options and details.

Exit status:
  0    a result; export: complete; find: every NAME found; track: today's snapshot complete
       (now, or already)
  1    fetch: the download failed (the empty result is printed, the cause goes to stderr);
       export, find, track: stopped by a failed download, a page without a ranking, a page
       without members before the count's last page, or a page whose columns do not line up;
       find: a NAME not found in the whole ranking (or up to --to);
       any command: stdout or the output file could not be written (a full disk, a
       file-size limit: EFBIG, a reader that went away: EPIPE), after work began
  2    bad arguments (an empty forum name or one that is not UTF-8, a number that is not
       decimal digits or out of its option's range), a file that cannot be read or is over
       16 MiB, an output file that cannot be opened, an existing output file without --resume,
       an output file another export is writing, a file to resume of another forum or format or
       with a --from past its next page, a bad KORVEL_RANVIK_* setting; nothing is sent;
       diff, summary, history, report: a file that cannot be read, a line that is no row of
       an export (FILE:LINE); diff: exports of two different forums; track: a folder that
       cannot be made or written, another track of the forum running, an unfinished
       snapshot of the other format or of another forum; history: a folder that cannot be
       listed, snapshots of two different forums; report: snapshots of two forums, no
       snapshot to read, a page that cannot be created
  3    fetch: a page arrived but holds no ranking (the empty result is printed, stderr says why
       and names the host it was redirected to)
  129  export, find or track interrupted by SIGHUP (the terminal closed), taken as SIGTERM
  130  export, find or track interrupted by SIGINT
  143  export, find or track interrupted by SIGTERM; these three end a download, a wait or a
       blocked write at once; export and track keep the whole pages written and print the
       command that continues

Environment:
  KORVEL_RANVIK_WEB_HOST    the forum service's host[:port] (default tieba.baidu.com)
  KORVEL_RANVIK_IMAGE_HOST  the host of its rank-change images (default static.tieba.baidu.com)
  KORVEL_RANVIK_USER_AGENT  sent as User-Agent when set
  KORVEL_RANVIK_DELAY_MS    milliseconds between the requests of export, find and track unless
                            given (default 1000)
)";

// The commands, in the order --help lists them.
std::vector<std::unique_ptr<cli::Command>> command_table() {
    std::vector<std::unique_ptr<cli::Command>> commands;
    commands.push_back(cli::parse_command());
    commands.push_back(cli::fetch_command());
    commands.push_back(cli::export_command());
    commands.push_back(cli::find_command());
    commands.push_back(cli::levels_command());
    commands.push_back(cli::summary_command());
    commands.push_back(cli::diff_command());
    commands.push_back(cli::track_command());
    commands.push_back(cli::history_command());
    commands.push_back(cli::report_command());
    return commands;
}

// "usage: korvel-ranvik-cli parse FILE | fetch FORUM [PAGE] | ... (see --help)".
std::string usage_line(const std::vector<std::unique_ptr<cli::Command>>& commands) {
    std::string line = "usage: " + std::string(cli::kProgram) + " ";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i > 0) line += " | ";
        line += commands[i]->usage();
    }
    return line + " (see --help)";
}

// Why CLI11 refused the line: no command, an unknown one (both with the usage line), or what it
// says of the command's own arguments.
CommandError parse_failure(const CLI::ParseError& error, const std::vector<std::unique_ptr<cli::Command>>& commands,
                           int argc, char** argv) {
    if (argc < 2) return {cli::kUsageError, "no command given", true};
    const std::string_view word = argv[1];
    const bool known = std::any_of(commands.begin(), commands.end(), [&](const std::unique_ptr<cli::Command>& command) {
        return command->name() == word;
    });
    if (!word.starts_with('-') && !known)
        return {cli::kUsageError, "unknown command \"" + std::string(word) + "\"", true};
    return {cli::kUsageError, error.what()};
}

int run(int argc, char** argv, const std::vector<std::unique_ptr<cli::Command>>& commands) {
    CLI::App app{"korvel-ranvik-cli: a forum's member ranking from the command line", std::string(cli::kProgram)};
    app.set_version_flag("--version", std::string(cli::kProgram) + " " + KR_VERSION, "Print the version and exit");
    app.require_subcommand(1);
    app.footer(kHelpFooter);
    std::vector<CLI::App*> subcommands;
    for (const auto& command : commands) subcommands.push_back(command->add_to(app));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        throw parse_failure(error, commands, argc, argv);
    }

    const std::vector<std::string> arguments(argv, argv + argc);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (!subcommands[i]->parsed()) continue;
        std::optional<platform::Config> config;
        if (commands[i]->reads_settings()) config = platform::config_from_environment();
        return commands[i]->run(cli::Invocation{arguments, config ? &*config : nullptr});
    }
    throw CommandError{cli::kUsageError, "no command given", true};
}

// The one place a failure becomes the program's end: its message, the usage line when it asks for
// it, and its status.
int failed(const CommandError& failure, const std::vector<std::unique_ptr<cli::Command>>& commands) {
    cli::say(failure.message);
    if (failure.with_usage) cli::say_usage(usage_line(commands));
    return failure.status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed stderr must not become the output file.
    platform::open_standard_descriptors();
    // A reader that went away (`korvel-ranvik-cli export F | head -1`) makes a write fail with
    // EPIPE, reported as an output that cannot be written, rather than killing the tool unheard.
    ::signal(SIGPIPE, SIG_IGN);
    // So does a write past the file-size limit (`ulimit -f`): it fails with EFBIG, and the export
    // cuts its page back off and says so, where SIGXFSZ would end it in the middle of a row.
    ::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::unique_ptr<cli::Command>> commands = command_table();
    try {
        return run(argc, argv, commands);
    } catch (const CommandError& failure) {
        return failed(failure, commands);
    } catch (const std::exception& error) {
        // A bad setting (platform::ConfigError names the variable) or an image host that is no
        // valid pattern: refused as a bad argument is.
        return failed(CommandError{cli::kUsageError, error.what()}, commands);
    }
}
