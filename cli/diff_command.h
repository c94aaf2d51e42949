// The `diff` subcommand of korvel-ranvik-cli: its options and --help (registered by cli/main.cpp),
// and its run.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>

namespace cli {

struct DiffCommand {
    std::string old_file;
    std::string new_file;
    std::string format = "text";
    std::string top_text;  // read by the caller as a number (decimal digits)
    CLI::Option* top_option = nullptr;
};

// Ends the command with `status` after one line on stderr.
struct DiffCommandError {
    int status;
    std::string message;
};

// Adds `diff OLD NEW [--format text|csv|jsonl] [--top N]` to `app`, its details in its --help.
CLI::App* add_diff_command(CLI::App& app, DiffCommand& command);

// Compares the two exports and writes the result on stdout (`top`: the text report's lists, 0 for
// all). Returns 0; throws DiffCommandError.
int run_diff_command(const DiffCommand& command, std::size_t top);

}  // namespace cli
