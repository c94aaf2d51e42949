// The options that `export` and `find` share to page through a ranking: the first and last page, the
// pause between requests and the retries. CLI11 takes them as text; they are read as decimal
// numbers once parsed (cli/arguments.h), so that "0x10" or "1e3" is refused rather than read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

struct Invocation;

struct PagingOptionLine {
    std::string from_text, to_text, delay_text, retries_text, retry_wait_text;
    CLI::Option* from = nullptr;
    CLI::Option* to = nullptr;
    CLI::Option* delay = nullptr;
    CLI::Option* retries = nullptr;
    CLI::Option* retry_wait = nullptr;  // the first wait before a retry: for the tests, kept out of --help
};

// The paging options' values; those not given keep the defaults.
struct PagingValues {
    std::int32_t from = 1;
    std::optional<std::int32_t> to;
    std::int64_t delay_ms = 1000;  // platform::kDefaultDelayMs, unless the settings say otherwise
    std::int32_t retries = 3;
    std::int64_t retry_wait_ms = 1000;
};

// Adds --from, --to, --delay, --retries and the hidden --retry-wait to `command`.
void add_paging_options(CLI::App& command, PagingOptionLine& line);

// The values `line` holds once parsed, over `defaults`. Throws CommandError (status 2) for a number
// that is not decimal digits or out of its range, and for a --to before --from.
PagingValues read_paging_options(const PagingOptionLine& line, PagingValues defaults = {});

// The defaults of a command's paging options: the delay from the settings (KORVEL_RANVIK_DELAY_MS).
PagingValues paging_defaults(const Invocation& invocation);

// Copies the values into a command's options (which have the same five fields).
template <typename Options>
void apply_paging(const PagingValues& values, Options& options) {
    options.from = values.from;
    options.to = values.to;
    options.delay_ms = values.delay_ms;
    options.retries = values.retries;
    options.retry_wait_ms = values.retry_wait_ms;
}

}  // namespace cli
