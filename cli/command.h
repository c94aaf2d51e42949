// The shape of every command of korvel-ranvik-cli: its word and its line in the usage, how it adds
// itself and its options to CLI11, how it runs once the command line is parsed. cli/main.cpp holds
// the table of them; each lives in a file named for it. A command fails by throwing CommandError,
// whose message main writes (cli/say.h) before it exits with the status.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/config.h"
#include "walk/page_walk.h"

namespace CLI {
class App;
}  // namespace CLI

namespace cli {

// Exit statuses the commands share.
inline constexpr int kComplete = walk::kComplete;  // a result
inline constexpr int kFailed = walk::kStopped;     // stopped, not found, or an output that cannot be written
inline constexpr int kUsageError = 2;              // bad arguments or settings, an unusable file; nothing sent
inline constexpr int kNoRanking = 3;               // fetch: a page that holds no ranking
inline constexpr int kInterrupted = 128;           // + the number of the signal that ended the run

// A command ends with `status` after `message` on stderr (and the usage line when `with_usage`).
struct CommandError {
    int status;
    std::string message;
    bool with_usage = false;
};

// What a command runs with once parsed.
struct Invocation {
    const std::vector<std::string>& arguments;  // the whole command line, the program's name first
    const platform::Config* config;             // the settings, for a command that reads them
};

class Command {
public:
    virtual ~Command() = default;
    // The command's word ("export") and its line in the top-level usage ("export FORUM [OPTIONS]").
    virtual std::string_view name() const = 0;
    virtual std::string_view usage() const = 0;
    // Whether it reads the KORVEL_RANVIK_* settings (a bad one then fails it with status 2).
    virtual bool reads_settings() const { return true; }
    // Adds the subcommand, its options and the details of its --help to `app`.
    virtual CLI::App* add_to(CLI::App& app) = 0;
    // Runs the command as parsed: its exit status, or a CommandError.
    virtual int run(const Invocation& invocation) = 0;
};

}  // namespace cli
