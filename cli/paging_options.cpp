#include "cli/paging_options.h"

#include <CLI/CLI.hpp>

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

}  // namespace cli
