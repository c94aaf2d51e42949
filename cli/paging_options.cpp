/*
 * Registers the shared paging options on a CLI11 subcommand as raw text and, once parsed, turns
 * those given into numbers laid over a set of defaults. add_paging_options must run before
 * parsing, because read_paging_options calls count() on every Option pointer it stores in the
 * line. paging_defaults supplies the starting values that read_paging_options then overrides
 * option by option.
 */
#include "cli/paging_options.h"

#include <CLI/CLI.hpp>
#include <climits>

#include "cli/arguments.h"
#include "cli/command.h"

namespace cli {

void add_paging_options(CLI::App& command, PagingOptionLine& line) {
    line.from = command.add_option("--from", line.from_text, "the first page (default 1)")->type_name("PAGE");
    line.to =
        command.add_option("--to", line.to_text, "the last page at most (default: the last page)")->type_name("PAGE");
    line.delay =
        command.add_option("--delay", line.delay_text, "milliseconds between requests (default 1000)")->type_name("MS");
    line.retries =
        command.add_option("--retries", line.retries_text, "retries of a failed download (default 3)")->type_name("N");
    // The first wait before a retry (each further one doubles, up to a minute); for the tests, not
    // documented.
    line.retry_wait = command.add_option("--retry-wait", line.retry_wait_text)->group("");
}

PagingValues paging_defaults(const Invocation& invocation) {
    PagingValues values;
    // Without settings the delay keeps PagingValues' own 1000 ms.
    if (invocation.config != nullptr) values.delay_ms = invocation.config->delay_ms;
    return values;
}

// --to is read last so that it is compared with the --from in effect, given or default: --from 5
// --to 3 throws, while --to 3 alone passes against the default from of 1.
PagingValues read_paging_options(const PagingOptionLine& line, PagingValues values) {
    if (line.from->count() > 0)
        values.from = static_cast<std::int32_t>(number_option("--from", line.from_text, 1, INT32_MAX));
    if (line.delay->count() > 0) values.delay_ms = number_option("--delay", line.delay_text, 0, 86'400'000);
    if (line.retries->count() > 0) {
        values.retries = static_cast<std::int32_t>(number_option("--retries", line.retries_text, 0, 30));
    }
    if (line.retry_wait->count() > 0) {
        values.retry_wait_ms = number_option("--retry-wait", line.retry_wait_text, 0, 3'600'000);
    }
    if (line.to->count() > 0) {
        const auto to = static_cast<std::int32_t>(number_option("--to", line.to_text, 1, INT32_MAX));
        if (to < values.from) {
            throw CommandError{kUsageError,
                               "--to " + std::to_string(to) + " is before --from " + std::to_string(values.from)};
        }
        values.to = to;
    }
    return values;
}

}  // namespace cli
