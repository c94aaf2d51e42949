// What an export says about a forum at a glance: how many members at each level, the experience
// median, 90th percentile and maximum, and the ten members with the most experience; and the
// three ways `korvel-ranvik-cli summary` prints it (a text report for a terminal, CSV, JSON Lines).
//
// The summary is built one row at a time, as the export is read, and keeps a few bytes per member:
// its name (an export holds each member once: a name that comes again is a repeated row, counted
// once, as diff counts it; analysis/export_members.h), the level counts, every experience that is a
// number (for the percentiles) and the ten best rows. Only read_export_summary touches a file; no
// terminal or stream is touched here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/export_members.h"

namespace analysis {

// The cells of one exported member the summary reads, as the export holds them (a CSV cell with its
// spreadsheet guard already taken off).
struct SummaryRow {
    std::string_view forum;
    std::string_view rank;
    std::string_view name;
    std::string_view level;
    std::string_view experience;
    std::size_t line = 0;  // the line the row begins on, for the errors that name it
};

// The members at one level. `level` is empty for the members whose level cell is not a number
// (empty, or anything but decimal digits).
struct LevelCount {
    std::optional<std::uint32_t> level;
    std::uint64_t members = 0;

    bool operator==(const LevelCount&) const = default;
};

// One of the members with the most experience, with the cells as the export wrote them.
struct TopMember {
    std::uint64_t experience = 0;
    std::string rank;
    std::string name;
    std::string level;

    bool operator==(const TopMember&) const = default;
};

// Percentiles by the nearest-rank definition: the P-th percentile of N values is the value at
// position ceil(P/100 x N) when they are sorted from lowest to highest (1-based). It is always one
// of the values; the median of an even count is the lower of the two middle values.
struct ExperienceFigures {
    std::uint64_t members = 0;  // the members whose experience is a number, and so counted here
    std::uint64_t median = 0;
    std::uint64_t percentile_90 = 0;
    std::uint64_t maximum = 0;

    bool operator==(const ExperienceFigures&) const = default;
};

struct ExportSummary {
    std::string forum;          // the first row's forum
    std::uint64_t members = 0;  // each name once
    // The rows left out because their name came earlier in the export.
    RepeatedNames repeats;
    // The lowest and the highest rank that is a number; none when no rank is.
    std::optional<std::uint64_t> first_rank;
    std::optional<std::uint64_t> last_rank;
    // Highest level first; the members whose level is not a number last, in one entry.
    std::vector<LevelCount> levels;
    // None when no member's experience is a number.
    std::optional<ExperienceFigures> experience;
    // At most kTopMembers, the most experience first; equal experience in rank order (a rank that is
    // not a number after those that are), then in the export's order. Only members whose experience
    // is a number take part.
    std::vector<TopMember> top;
};

inline constexpr std::size_t kTopMembers = 10;

// The nearest-rank P-th percentile (0 < P <= 100) of `values`, which must not be empty. Reorders
// `values`.
std::uint64_t nearest_rank_percentile(std::vector<std::uint64_t>& values, unsigned percent);

class SummaryBuilder {
public:
    // `file` names the export in the errors of add().
    explicit SummaryBuilder(std::string file = {}) : rows_(std::move(file)) {}

    // Takes one row; a row whose name came earlier is left out (and counted). Throws ExportReadError
    // when its forum is not the first row's ("FILE:LINE: a row of the forum ...").
    void add(const SummaryRow& row);
    // The summary of every row added; the builder is left empty.
    ExportSummary finish();

private:
    // A candidate for the top list, ordered by what makes it better than another.
    struct Candidate {
        std::uint64_t experience;
        std::uint64_t rank_key;  // the rank, or UINT64_MAX for a rank that is not a number
        std::uint64_t order;     // the row's place in the export
        TopMember member;
    };
    static bool better(const Candidate& a, const Candidate& b);

    ExportMembers rows_;
    std::uint64_t members_ = 0;
    std::optional<std::uint64_t> first_rank_;
    std::optional<std::uint64_t> last_rank_;
    std::map<std::uint32_t, std::uint64_t> level_counts_;
    std::uint64_t unnumbered_levels_ = 0;
    std::vector<std::uint64_t> experiences_;
    std::vector<Candidate> top_;  // best first, at most kTopMembers
};

// Reads the export `file` (exports/reader.h) and sums it up. Throws ExportReadError for a file that
// cannot be read, a malformed line, rows of two forums, and a file that holds more than memory does
// ("FILE: too large to sum up").
ExportSummary read_export_summary(const std::string& file);

// One record per level, highest first, then the one for the levels that are not numbers:
// CSV with the header "level,members" (that level an empty cell), or JSON Lines
// {"level":18,"members":1204} (that level null).
std::string summary_csv(const ExportSummary& summary);
std::string summary_jsonl(const ExportSummary& summary);

// The levels as a table for a person, at most `width` columns a line: level, members, their share
// of `total` when given, and a bar scaled so that the largest level's bar fills the line.
std::string level_table(const std::vector<LevelCount>& levels, std::optional<std::uint64_t> total, std::size_t width);

// The report for a person, at most `width` terminal columns a line (a name too wide for the top
// table is cut with "…"; below 40 columns, lines may run longer): the forum, members and ranks, a
// bar per level scaled so that the largest level's bar fills the line, the experience figures and
// the top table with its columns aligned by display width (a Chinese character takes two columns).
// `source` names the file in the first line.
std::string summary_text(const ExportSummary& summary, std::string_view source, std::size_t width);

}  // namespace analysis
