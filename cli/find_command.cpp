#include "cli/find_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cli/arguments.h"
#include "cli/paging_options.h"
#include "cli/run_lines.h"
#include "cli/say.h"
#include "cli/stop_signals.h"
#include "exports/display_width.h"
#include "platform/fd_io.h"
#include "platform/message_writer.h"
#include "text/gbk.h"
#include "text/utf8.h"
#include "walk/page_rows.h"

namespace cli {

namespace {

constexpr const char* kFindFooter =
    R"(Looks for each NAME among the members of FORUM's ranking, page after page from --from, one
request at a time, and prints each member as soon as its page shows it. No page is asked for
after the one where the last NAME turned up. A NAME is compared with the member's name exactly,
after the page's character references are decoded (as export writes the name): "Tom&Jerry" finds
the member the page writes as "Tom&amp;Jerry". A NAME given twice is looked for once; a member a
page lists twice, or shows again on a later page when the ranking moves, is printed and counted
once.

Output (stdout), one line per member found:
  text    NAME: rank R, page P, level L, experience E, rank change C   (an empty cell as "?")
  jsonl   the export's JSON Lines row: forum, page, rank, name, level, experience, rank_change
Each NAME not found goes to stderr at the end, one line each, with the pages searched.

The pages, the pace, the retries and the page checks are export's: --from PAGE, --to PAGE,
--delay MS (default 1000), --retries N (default 3, waits doubling from 1 s up to 60 s; an answer
429 or 503 with Retry-After is waited out as it asks, up to 10 minutes). The search ends at the
count's last page (one page more while pages are full), at the end of the service's list (a page
that lists no rank beyond those already seen), at a page without rows when no count is stated, or
at --to; a page that lists other ranks than its own with some beyond is the ranking moving, and
the search goes on. A progress line when stderr is a terminal.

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

using platform::MessageWriter;

// What a search has done so far. Changed only while the walk is busy with a page: the signal
// handler reads it while the walk waits.
struct FindRun {
    bool progress = false;  // stderr is a terminal: a progress line is redrawn there
    RunClock::time_point started;
    std::int32_t from = 1;
    std::int64_t pages_done = 0;
    std::int32_t last_done_page = 0;  // the last page searched
    walk::RankTally ranks;
    walk::WalkFigures walked;
    std::vector<std::string> wanted;
    std::vector<std::string> shown;  // each wanted name as stderr may show it (exports::printable)
    std::vector<char> found;         // one per wanted name
    std::size_t found_count = 0;
};

// Where each wanted name is in FindRun::wanted, so that a row is matched with one look-up however
// many names are wanted (its views are into `wanted`, which never changes once the search starts).
using NameIndex = std::unordered_map<std::string_view, std::size_t>;

NameIndex index_of(const std::vector<std::string>& wanted) {
    NameIndex index;
    index.reserve(wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) index.emplace(wanted[i], i);
    return index;
}

// "korvel-ranvik-cli: <label>: NAME", one line for each name not found. Allocates nothing.
void write_names_not_found(MessageWriter& out, const FindRun& find, std::string_view label) {
    for (std::size_t i = 0; i < find.wanted.size(); ++i) {
        if (find.found[i] == 0) said(out) << label << ": " << find.shown[i] << "\n";
    }
}

// The lines that end a search: why it stopped (or the signal in `status`), the names not found,
// and a summary. Allocates nothing when `out` writes to a descriptor.
void write_find_closing(MessageWriter& out, const FindRun& find, int status, std::string_view reason,
                        double elapsed_seconds) {
    if (find.progress) out << kClearLine;
    if (status > kInterrupted) {
        said(out) << "find interrupted by " << signal_name(status - kInterrupted) << " after page "
                  << std::int64_t{find.last_done_page} << "\n";
        write_names_not_found(out, find, "not found yet");
    } else if (status == kFailed && !reason.empty()) {
        said(out) << reason << "\n";
        write_names_not_found(out, find, "not found yet");
    } else {
        if (find.walked.list_ended && find.found_count < find.wanted.size()) {
            said(out) << "the service lists ranks up to " << find.ranks.highest();
            if (find.walked.member_count) out << " of " << *find.walked.member_count << " members";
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
        if (find.pages_done == 0) {
            add("not found (no page searched lists members)");
        } else {
            add("not found on pages ");
            add_number(find.from);
            add(" to ");
            add_number(find.last_done_page);
        }
        write_names_not_found(out, find, std::string_view(label, used));
    }
    said(out) << "find " << (status == kComplete ? "complete" : "stopped") << ": "
              << static_cast<std::int64_t>(find.found_count) << " of ";
    out.count(static_cast<std::int64_t>(find.wanted.size()), "name", "names") << " found, ";
    out.count(find.pages_done, "page", "pages") << " searched, ";
    write_time_and_retries(out, elapsed_seconds, find.walked.retried);
    out << "\n";
}

void interrupted_lines(int status, const void* context) {
    const FindRun& find = *static_cast<const FindRun*>(context);
    MessageWriter out(STDERR_FILENO);
    write_find_closing(out, find, status, "", seconds_since(find.started));
}

// "page 3/10, 1 of 2 names found, 4.2 pages/s, 1.67 s left at most", redrawn over the last.
void write_find_progress(MessageWriter& out, const FindRun& find, std::int32_t page, std::optional<std::int32_t> last,
                         double elapsed_seconds) {
    write_walk_progress(out, page, last, find.pages_done, elapsed_seconds, " at most", [&find](MessageWriter& figures) {
        figures << static_cast<std::int64_t>(find.found_count) << " of "
                << static_cast<std::int64_t>(find.wanted.size()) << " names found";
    });
}

// The cells come from a page: shown through exports::printable, as the name is.
void add_cell(std::string& out, std::string_view label, std::string_view cell) {
    out += label;
    out += cell.empty() ? std::string("?") : exports::printable(cell);
}

}  // namespace

std::vector<std::string> wanted_names(const std::vector<std::string>& names) {
    std::vector<std::string> wanted;
    // Views into `names`, which outlives it: a set, as tens of thousands of names may come.
    std::unordered_set<std::string_view> seen;
    seen.reserve(names.size());
    for (const std::string& name : names) {
        if (name.empty()) throw CommandError{kUsageError, "a NAME is empty; nothing was sent"};
        if (!text::is_valid_utf8(name)) {
            throw CommandError{
                kUsageError, "a NAME is not valid UTF-8 (is the terminal set to another encoding?); nothing was sent"};
        }
        if (seen.insert(name).second) wanted.push_back(name);
    }
    if (wanted.empty()) throw CommandError{kUsageError, "find needs a FORUM and at least one NAME"};
    return wanted;
}

std::string found_line(const exports::ExportRow& row, FindFormat format) {
    std::string line;
    if (format == FindFormat::jsonl) {
        exports::append_row(line, exports::ExportFormat::jsonl, row, false);
        return line;
    }
    line = exports::printable(row.name);
    add_cell(line, ": rank ", row.rank);
    add_cell(line, ", page ", row.page);
    add_cell(line, ", level ", row.level);
    add_cell(line, ", experience ", row.experience);
    add_cell(line, ", rank change ", row.rank_change);
    line += '\n';
    return line;
}

namespace {

// Looks for the wanted names in each page the walk hands over: the lines of those found go to
// stdout, each name once, where it first shows.
class NameLookout {
public:
    NameLookout(FindRun& find, const FindOptions& options, const StopSignals& signals)
        : find_(find),
          options_(options),
          signals_(signals),
          wanted_at_(index_of(find.wanted)),
          found_on_page_(find.wanted.size(), 0) {}

    walk::PageTaken take(std::int32_t page, std::vector<ranking::RankingRow>& rows, std::optional<std::int32_t> last,
                         std::string& reason) {
        walk::page_rows(options_.forum, page, rows, rows_text_);
        find_on_page(page);
        // Only what reached stdout counts as found: the marks of this page go either way.
        for (const std::size_t i : found_here_) found_on_page_[i] = 0;
        if (!out_.empty()) {
            if (find_.progress) MessageWriter(STDERR_FILENO) << kClearLine;
            if (const int error = platform::write_all(STDOUT_FILENO, out_, signals_.stop_signal())) {
                reason = std::string("cannot write to stdout: ") + std::strerror(error);
                return {signals_.failed_write_status(), false};
            }
        }
        for (const std::size_t i : found_here_) find_.found[i] = 1;
        find_.found_count += found_here_.size();
        ++find_.pages_done;
        find_.last_done_page = page;
        if (find_.found_count == find_.wanted.size()) return {kComplete, false};
        if (find_.progress) {
            MessageWriter line(STDERR_FILENO);
            write_find_progress(line, find_, page, last, seconds_since(find_.started));
        }
        return {};
    }

private:
    // The lines of the wanted names the page lists, not found before, into out_. A page may list a
    // name twice, and a member found on an earlier page may show again on a later one when the
    // ranking moves: each is printed and counted once, where it first shows.
    void find_on_page(std::int32_t page) {
        out_.clear();
        found_here_.clear();
        for (const exports::ExportRow& row : rows_text_) {
            find_.ranks.add(row.rank, static_cast<std::int64_t>(page) * ranking::PAGE_SIZE);
            const auto wanted = wanted_at_.find(row.name);
            if (wanted == wanted_at_.end()) continue;
            const std::size_t i = wanted->second;
            if (find_.found[i] != 0 || found_on_page_[i] != 0) continue;
            found_on_page_[i] = 1;
            found_here_.push_back(i);
            out_ += found_line(row, options_.format);
        }
    }

    FindRun& find_;
    const FindOptions& options_;
    const StopSignals& signals_;
    const NameIndex wanted_at_;
    std::vector<exports::ExportRow> rows_text_;
    std::string out_;
    std::vector<std::size_t> found_here_;
    std::vector<char> found_on_page_;  // a name found on the page being read
};

// The walk's retries and warnings on stderr.
walk::WalkEvents find_walk_events(const FindRun& find) {
    return {[&find](std::int32_t page, const walk::RetryPause& retry) {
                if (!find.progress) return;
                MessageWriter line(STDERR_FILENO);
                write_retry_line(line, page, retry);
            },
            [&find](std::int32_t page, const walk::PageWarning& warning) {
                MessageWriter line(STDERR_FILENO);
                write_page_warning(line, find.progress, page, warning, "find");
            }};
}

}  // namespace

int run_find(const FindOptions& options, const platform::Config& config) {
    FindRun find;
    find.wanted = wanted_names(options.names);
    for (const std::string& name : find.wanted) find.shown.push_back(exports::printable(name));
    find.found.assign(find.wanted.size(), 0);
    find.from = options.from;
    find.progress = ::isatty(STDERR_FILENO) == 1;
    find.started = RunClock::now();
    find.last_done_page = options.from - 1;

    std::optional<StopSignals> signals(std::in_place, interrupted_lines, &find);
    NameLookout lookout(find, options, *signals);
    const walk::WalkPlan plan{text::utf8_to_gbk(options.forum),
                              options.from,
                              options.to,
                              options.delay_ms,
                              options.retries,
                              options.retry_wait_ms};
    const walk::WalkEnd end = walk::walk_pages(
        plan, config, signals->services(config), find_walk_events(find), find.walked,
        [&lookout](std::int32_t page, std::vector<ranking::RankingRow>& rows, std::optional<std::int32_t> last,
                   std::string& reason) { return lookout.take(page, rows, last, reason); });
    signals.reset();

    MessageWriter closing(STDERR_FILENO);
    write_find_closing(closing, find, end.status, stop_text(end.stop, "find"), seconds_since(find.started));
    if (end.status != kComplete) return end.status;
    return find.found_count == find.wanted.size() ? kFindAllFound : kFindNotAllFound;
}

namespace {

class FindCommand : public Command {
public:
    std::string_view name() const override { return "find"; }
    std::string_view usage() const override { return "find FORUM NAME... [OPTIONS]"; }

    CLI::App* add_to(CLI::App& app) override {
        CLI::App* find = app.add_subcommand("find", "Look for members by name in a forum's ranking");
        find->footer(kFindFooter);
        // As in most tools, an option given twice takes its last value.
        find->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        find->add_option("FORUM", options_.forum, "the forum's name (UTF-8)")->required();
        add_operands(*find, "NAME", options_.names, "the member names to look for (UTF-8)")->required();
        find->add_option("--format", format_, "text (default) or jsonl")->check(CLI::IsMember({"text", "jsonl"}));
        add_paging_options(*find, paging_);
        return find;
    }

    int run(const Invocation& invocation) override {
        check_forum(options_.forum);
        options_.format = format_ == "jsonl" ? FindFormat::jsonl : FindFormat::text;
        apply_paging(read_paging_options(paging_, paging_defaults(invocation)), options_);
        options_.names = wanted_names(options_.names);
        return run_find(options_, *invocation.config);
    }

private:
    FindOptions options_;
    std::string format_ = "text";
    PagingOptionLine paging_;
};

}  // namespace

std::unique_ptr<Command> find_command() { return std::make_unique<FindCommand>(); }

}  // namespace cli
