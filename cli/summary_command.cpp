#include "cli/summary_command.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/export_reader.h"
#include "cli/export_summary.h"
#include "platform/fd_io.h"

namespace cli {

const char* const kSummaryHelp =
    R"(Sums up an export (CSV, with or without a byte-order mark, or JSON Lines, as export writes
them; a CSV cell's spreadsheet guard is taken off): how many members at each level, their
experience and the ten members with the most.
  --format text        (the default) the forum, its members and the ranks the file covers, a
                       bar per level (Unicode blocks, as wide as COLUMNS, else the terminal,
                       else 80 columns), the experience median, 90th percentile and maximum
                       (nearest rank: the value at position ceil(P/100 x N) of the N
                       experiences sorted), and the top 10 by experience (equal experience in
                       rank order).
  --format csv         level,members: one record per level present, highest first.
  --format jsonl       {"level":18,"members":1204}: the same records as JSON Lines.
  Members whose level is not a number (empty, or anything but decimal digits) count in one record
  after the others, its level empty in CSV, null in JSON Lines ("other" in the text report); an
  experience that is not a number takes no part in the figures or the top 10.

Exit status:
  0    a result (an export of nobody included)
  1    stdout could not be written (a full disk, a reader that went away)
  2    bad arguments, a file that cannot be read, a line that is not a row of an export
       (FILE:LINE: what is wrong)
)";

namespace {

void say(const std::string& line) { std::cerr << "korvel-ranvik-cli: " << line << '\n'; }

}  // namespace

std::size_t report_width(int fd) {
    if (const char* columns = std::getenv("COLUMNS")) {
        if (const std::optional<std::uint64_t> value = decimal_number(columns, 100'000); value && *value > 0)
            return static_cast<std::size_t>(*value);
    }
    winsize size{};
    if (::isatty(fd) && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

int run_summary(const std::string& path, SummaryFormat format) {
    SummaryBuilder builder;
    try {
        read_export_file(
            path,
            [&](const ExportRowView& row) {
                builder.add(SummaryRow{row.forum, row.rank, row.name, row.level, row.experience});
            },
            [&] { builder = SummaryBuilder(); });
    } catch (const ExportReadError& error) {
        say(error.what());
        return 2;
    }
    const ExportSummary summary = builder.finish();
    std::string out;
    switch (format) {
    case SummaryFormat::text: out = summary_text(summary, path, report_width(STDOUT_FILENO)); break;
    case SummaryFormat::csv: out = summary_csv(summary); break;
    case SummaryFormat::jsonl: out = summary_jsonl(summary); break;
    }
    if (const int error = platform::write_all(STDOUT_FILENO, out)) {
        say(std::string("cannot write the result to stdout: ") + std::strerror(error));
        return 1;
    }
    return 0;
}

}  // namespace cli
