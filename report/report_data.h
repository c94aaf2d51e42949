// What the report shows, gathered as `history` reads the snapshots (analysis/history.h): the
// figures of every snapshot, and from the newest two the tables `diff` prints and the spread of the
// newest snapshot's experience. Only the figures and the first rows of each table are kept; the
// snapshots themselves are gone once read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/diff_tables.h"
#include "analysis/history.h"
#include "report/charts.h"

namespace report {

// The newest interval: the last snapshot against the one before, as diff compares them.
struct NewestInterval {
    std::string old_coverage;  // "3,354 members, ranks 1–3354"
    std::string new_coverage;
    std::uint64_t joined = 0;
    std::uint64_t left = 0;
    std::uint64_t stayed = 0;
    std::vector<analysis::DiffTable> tables;
};

struct ReportData {
    std::optional<std::string> forum;  // as the files write it; none when no snapshot holds a row
    std::vector<analysis::SnapshotFigures> snapshots;
    std::optional<NewestInterval> interval;  // none for a report of one snapshot
    std::vector<ExperienceBin> experience;   // of the newest snapshot
    std::uint64_t experience_members = 0;    // its members whose experience is a number
    std::size_t top = 20;                    // the rows of each table (0: all)
    std::string generator;                   // "korvel-ranvik-cli 0.1.0", for the page's footer
};

// Takes the steps of read_history one after the other; knows from `snapshots` which step is the
// newest, the only one compared member by member.
class ReportBuilder {
public:
    ReportBuilder(std::size_t snapshots, std::size_t top);
    void take(const analysis::HistoryStep& step);
    ReportData finish() { return std::move(data_); }

private:
    std::size_t expected_;
    ReportData data_;
};

}  // namespace report
