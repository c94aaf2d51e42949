/*
 * Turns the typed --since and --until into dates and keeps only the snapshots of that period.
 * add_to registers both options with CLI11, which stores them exactly as typed. apply, run after
 * parsing, checks each value and hands the period to analysis::keep_dates. A date that is none, or
 * a snapshot not named for a date, becomes a CommandError with status 2.
 */
#include "cli/date_range.h"

#include <CLI/CLI.hpp>

#include "cli/arguments.h"
#include "cli/command.h"
#include "platform/folder.h"
#include "text/printable.h"

namespace cli {

namespace {

// A date as typed: YYYY-MM-DD, or with `days_back` N followed by "d" (N days before today).
std::string date_value(const std::string& option, const std::string& typed, bool days_back) {
    if (analysis::is_calendar_date(typed)) return typed;
    // Only with `days_back`, for --since: "30d" is 3 characters and ends in 'd', so "30" is read
    // as 0 to 100000 days back. A lone "d" fails the size check and falls through to the error
    // below.
    if (days_back && typed.size() > 1 && typed.back() == 'd') {
        const std::int64_t days = number_option(option, typed.substr(0, typed.size() - 1), 0, 100'000);
        return platform::local_date_days_before(static_cast<int>(days));
    }
    throw CommandError{kUsageError, option + ": \"" + text::printable(typed) + "\" is no date: give YYYY-MM-DD" +
                                        (days_back ? " or a number of days back, such as 30d" : "")};
}

}  // namespace

void DateRangeOptions::add_to(CLI::App& command) {
    command.add_option("--since", since_, "only snapshots from DATE on (YYYY-MM-DD, or Nd: N days back)")
        ->type_name("DATE");
    command.add_option("--until", until_, "only snapshots up to DATE (YYYY-MM-DD)")->type_name("DATE");
}

void DateRangeOptions::apply(std::vector<analysis::SnapshotFile>& snapshots) const {
    std::optional<std::string> since;
    std::optional<std::string> until;
    if (since_) since = date_value("--since", *since_, true);
    if (until_) until = date_value("--until", *until_, false);
    if (const std::optional<std::string> undated = analysis::keep_dates(snapshots, since, until)) {
        throw CommandError{kUsageError,
                           text::printable(*undated) + " is not named for a date: --since and --until cannot place it"};
    }
}

}  // namespace cli
