// The options that `export` and `find` share to page through a ranking: the first and last page, the
// pause between requests and the retries. CLI11 takes them as text; the command line reads them as
// decimal numbers once parsed (cli/main.cpp), so that "0x10" or "1e3" is refused rather than read.
#pragma once

#include <string>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

struct PagingOptionLine {
    std::string from_text, to_text, delay_text, retries_text, retry_wait_text;
    CLI::Option* from = nullptr;
    CLI::Option* to = nullptr;
    CLI::Option* delay = nullptr;
    CLI::Option* retries = nullptr;
    CLI::Option* retry_wait = nullptr;  // the first wait before a retry: for the tests, kept out of --help
};

// Adds --from, --to, --delay, --retries and the hidden --retry-wait to `command`.
void add_paging_options(CLI::App& command, PagingOptionLine& line);

}  // namespace cli
