#include "cli/find_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "cli/export_state.h"
#include "cli/export_steps.h"
#include "cli/page_walk.h"
#include "platform/fd_io.h"
#include "text/gbk.h"

namespace cli {

namespace {

constexpr const char* kFindFooter =
    R"(Looks for each NAME among the members of FORUM's ranking, page after page from --from, one
request at a time, and prints each member as soon as its page shows it. No page is asked for
after the one where the last NAME turned up. A NAME is compared with the member's name exactly,
after the page's character references are decoded (as export writes the name): "Tom&Jerry" finds
the member the page writes as "Tom&amp;Jerry". A NAME given twice is looked for once.

Output (stdout), one line per member found:
  text    NAME: rank R, page P, level L, experience E, rank change C   (an empty cell as "?")
  jsonl   the export's JSON Lines row: forum, page, rank, name, level, experience, rank_change
Each NAME not found goes to stderr at the end, one line each, with the pages searched.

The pages, the pace, the retries and the page checks are export's: --from PAGE, --to PAGE,
--delay MS (default 1000), --retries N (default 3, waits doubling from 1 s up to 60 s; an answer
429 or 503 with Retry-After is waited out as it asks, up to 10 minutes). The search ends at the
count's last page (one page more while pages are full), at the end of the service's list, at a
page without rows when no count is stated, or at --to. A progress line when stderr is a terminal.

Exit status:
  0    every NAME was found
  1    some NAME was not found (after the whole list, or --to), or the search stopped: a download
       that failed after its retries, a page without a ranking, a page without members before the
       count's last page, a page whose columns do not line up, stdout that cannot be written;
       stderr says why and which names were not found yet
  2    bad arguments: an empty FORUM or NAME, one that is not UTF-8, a bad number
  129  interrupted by SIGHUP (the terminal closed)
  130  interrupted by SIGINT
  143  interrupted by SIGTERM; these end a download or a wait at once and name the names not
       found yet
)";

double seconds_since(ExportClock::time_point start) {
    return std::chrono::duration<double>(ExportClock::now() - start).count();
}

// What a search has done so far. As with ExportRun, changed only while the walk is busy with a
// page: the signal handler reads it while the walk waits.
struct FindRun {
    ExportRun run;
    std::vector<std::string> wanted;
    std::vector<char> found;  // one per wanted name
    std::size_t found_count = 0;
    std::int32_t from = 1;
};

// "korvel-ranvik-cli: <label>: NAME", one line for each name not found. Allocates nothing.
void write_names_not_found(MessageWriter& out, const FindRun& find, std::string_view label) {
    for (std::size_t i = 0; i < find.wanted.size(); ++i) {
        if (find.found[i] == 0) out << "korvel-ranvik-cli: " << label << ": " << find.wanted[i] << "\n";
    }
}

// The lines that end a search: why it stopped (or the signal in `status`), the names not found,
// and a summary. Allocates nothing when `out` writes to a descriptor.
void write_find_closing(MessageWriter& out, const FindRun& find, int status, std::string_view reason,
                        double elapsed_seconds) {
    const ExportRun& run = find.run;
    if (run.progress) out << "\r\x1b[K";
    if (status > kExportInterrupted) {
        out << "korvel-ranvik-cli: find interrupted by " << signal_name(status - kExportInterrupted) << " after page "
            << std::int64_t{run.last_done_page} << "\n";
        write_names_not_found(out, find, "not found yet");
    } else if (status == kExportStopped && !reason.empty()) {
        out << "korvel-ranvik-cli: " << reason << "\n";
        write_names_not_found(out, find, "not found yet");
    } else {
        if (run.list_ended && find.found_count < find.wanted.size()) {
            out << "korvel-ranvik-cli: the service lists ranks up to " << run.ranks.highest();
            if (run.member_count) out << " of " << *run.member_count << " members";
            out << ": the search ends there\n";
        }
        char label[64];
        std::size_t used = 0;
        const auto add = [&](std::string_view part) {
            const std::size_t n = std::min(part.size(), sizeof label - used);
            std::memcpy(label + used, part.data(), n);
            used += n;
        };
        const auto add_number = [&](std::int64_t number) {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
            add(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        };
        if (run.pages_done == 0) {
            add("not found (no page searched lists members)");
        } else {
            add("not found on pages ");
            add_number(find.from);
            add(" to ");
            add_number(run.last_done_page);
        }
        write_names_not_found(out, find, std::string_view(label, used));
    }
    out << "korvel-ranvik-cli: find " << (status == kExportComplete ? "complete" : "stopped") << ": "
        << static_cast<std::int64_t>(find.found_count) << " of ";
    out.count(static_cast<std::int64_t>(find.wanted.size()), "name", "names") << " found, ";
    out.count(run.pages_done, "page", "pages") << " searched, ";
    out.seconds(elapsed_seconds);
    if (run.retried.retries > 0) {
        out << ", ";
        out.count(run.retried.retries, "retry", "retries") << " after waiting ";
        out.seconds(std::chrono::duration<double>(run.retried.waited).count());
    }
    out << "\n";
}

void interrupted_lines(int status, const void* context) {
    const FindRun& find = *static_cast<const FindRun*>(context);
    MessageWriter out(STDERR_FILENO);
    write_find_closing(out, find, status, "", seconds_since(find.run.started));
}

// "page 3/10, 1 of 2 names found, 4.2 pages/s, 1.67 s left", redrawn over the last.
void write_find_progress(MessageWriter& out, const FindRun& find, std::int32_t page, std::optional<std::int32_t> last,
                         double elapsed_seconds) {
    const double rate = elapsed_seconds > 0 ? static_cast<double>(find.run.pages_done) / elapsed_seconds : 0.0;
    out << "\r\x1b[Kpage " << std::int64_t{page};
    if (last) out << "/" << std::int64_t{*last};
    out << ", " << static_cast<std::int64_t>(find.found_count) << " of "
        << static_cast<std::int64_t>(find.wanted.size()) << " names found, ";
    out.fixed(rate, 1) << " pages/s";
    if (last && rate > 0) {
        out << ", ";
        out.seconds((*last - page) / rate) << " left at most";
    }
    out.flush();
}

void add_cell(std::string& out, std::string_view label, std::string_view cell) {
    out += label;
    out += cell.empty() ? std::string_view("?") : cell;
}

}  // namespace

std::vector<std::string> wanted_names(const std::vector<std::string>& names) {
    std::vector<std::string> wanted;
    for (const std::string& name : names) {
        if (name.empty()) throw std::invalid_argument("a NAME is empty; nothing was sent");
        if (!is_valid_utf8(name)) {
            throw std::invalid_argument(
                "a NAME is not valid UTF-8 (is the terminal set to another encoding?); nothing was sent");
        }
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) wanted.push_back(name);
    }
    if (wanted.empty()) throw std::invalid_argument("find needs a FORUM and at least one NAME");
    return wanted;
}

std::string found_line(const ExportRow& row, FindFormat format) {
    std::string line;
    if (format == FindFormat::jsonl) {
        append_row(line, ExportFormat::jsonl, row, false);
        return line;
    }
    line = row.name;
    add_cell(line, ": rank ", row.rank);
    add_cell(line, ", page ", row.page);
    add_cell(line, ", level ", row.level);
    add_cell(line, ", experience ", row.experience);
    add_cell(line, ", rank change ", row.rank_change);
    line += '\n';
    return line;
}

int run_find(const FindOptions& options, const platform::Config& config) {
    FindRun find;
    find.wanted = wanted_names(options.names);
    find.found.assign(find.wanted.size(), 0);
    find.from = options.from;
    ExportRun& run = find.run;
    run.progress = ::isatty(STDERR_FILENO) == 1;
    run.from = options.from;
    run.to = options.to;
    run.started = ExportClock::now();
    run.last_done_page = options.from - 1;

    std::optional<PageWalk> walk(std::in_place, run, interrupted_lines, &find);
    std::vector<ExportRow> rows_text;
    std::string out;
    const PageTaker look = [&](std::int32_t page, std::vector<ranking::RankingRow>& rows,
                               std::optional<std::int32_t> last, std::string& reason) -> PageTaken {
        char digits[12];
        const auto end = std::to_chars(digits, digits + sizeof digits, page).ptr;
        page_rows(options.forum, std::string_view(digits, static_cast<std::size_t>(end - digits)), rows, rows_text);
        out.clear();
        std::vector<std::size_t> found_here;
        for (const ExportRow& row : rows_text) {
            for (std::size_t i = 0; i < find.wanted.size(); ++i) {
                if (find.found[i] == 0 && row.name == find.wanted[i]) {
                    found_here.push_back(i);
                    out += found_line(row, options.format);
                    break;
                }
            }
            run.ranks.add(row.rank, static_cast<std::int64_t>(page) * ranking::PAGE_SIZE);
        }
        if (!out.empty()) {
            if (run.progress) MessageWriter(STDERR_FILENO) << "\r\x1b[K";
            if (const int error = platform::write_all(STDOUT_FILENO, out, walk->stop_signal())) {
                reason = std::string("cannot write to stdout: ") + std::strerror(error);
                return {write_failed_status(*walk), false};
            }
        }
        for (const std::size_t i : found_here) find.found[i] = 1;
        find.found_count += found_here.size();
        ++run.pages_done;
        run.last_done_page = page;
        if (find.found_count == find.wanted.size()) return {kExportComplete, false};
        if (run.progress) {
            MessageWriter line(STDERR_FILENO);
            write_find_progress(line, find, page, last, seconds_since(run.started));
        }
        return {};
    };
    const WalkPlan plan{text::utf8_to_gbk(options.forum),
                        options.from,
                        options.to,
                        options.delay_ms,
                        options.retries,
                        options.retry_wait_ms,
                        "find"};
    const WalkEnd end = walk->walk(plan, config, look);
    walk.reset();

    MessageWriter closing(STDERR_FILENO);
    write_find_closing(closing, find, end.status, end.stop_reason, seconds_since(run.started));
    if (end.status != kExportComplete) return end.status;
    return find.found_count == find.wanted.size() ? kFindAllFound : kFindNotAllFound;
}

CLI::App* add_find_command(CLI::App& app, FindCommandLine& line) {
    CLI::App* find = app.add_subcommand("find", "Look for members by name in a forum's ranking");
    find->footer(kFindFooter);
    // As in most tools, an option given twice takes its last value.
    find->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    find->add_option("FORUM", line.options.forum, "the forum's name (UTF-8)")->required();
    find->add_option("NAME", line.options.names, "the member names to look for (UTF-8)")
        ->required()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    find->add_option("--format", line.format, "text (default) or jsonl")->check(CLI::IsMember({"text", "jsonl"}));
    add_paging_options(*find, line.paging);
    return find;
}

}  // namespace cli
