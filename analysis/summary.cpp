/*
 * Sums up one export. SummaryBuilder takes its rows one at a time: it skips any row that rows_
 * reports as a repeat, then counts members, tracks the range of ranks, counts members per level,
 * collects the experiences that are numbers and keeps a bounded list of the top members by
 * experience. finish turns all of this into an ExportSummary and resets the builder.
 * read_export_summary drives the builder over a file through the exports reader. The remaining
 * functions render a summary: as text sized to a given width (heading, level bars, experience
 * figures, top table), or as CSV or JSON Lines of the level counts.
 */
#include "analysis/summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>

#include "exports/display_width.h"
#include "exports/reader.h"
#include "text/decimal.h"
#include "text/printable.h"

namespace analysis {

namespace {

// The eighths of a block, from one eighth (U+258F) to the full block (U+2588).
constexpr const char* kEighths[] = {"", "\u258F", "\u258E", "\u258D", "\u258C", "\u258B", "\u258A", "\u2589"};
constexpr const char* kFullBlock = "\u2588";

// A bar of `eighths` eighths of a column.
std::string bar(std::uint64_t eighths) {
    std::string out;
    for (std::uint64_t i = 0; i < eighths / 8; ++i) out += kFullBlock;
    out += kEighths[eighths % 8];
    return out;
}

std::string level_label(const LevelCount& count) {
    return count.level ? std::to_string(*count.level) : std::string("other");
}

}  // namespace

// values must not be empty, and nth_element reorders it. For example, N = 10 and P = 90 give (900
// + 99) / 100 = 9, the 9th smallest; N = 5 and P = 50 give (250 + 99) / 100 = 3, the 3rd smallest.
std::uint64_t nearest_rank_percentile(std::vector<std::uint64_t>& values, unsigned percent) {
    // ceil(P/100 x N) in integers, at least 1 (P > 0).
    const std::size_t position = std::max<std::size_t>(1, (values.size() * percent + 99) / 100);
    const auto nth = values.begin() + static_cast<std::ptrdiff_t>(position - 1);
    std::nth_element(values.begin(), nth, values.end());
    return *nth;
}

// Orders the top list best first: more experience, then the lower rank (a row without a rank has
// rank_key UINT64_MAX and sorts after every ranked row), then earlier arrival. Each counted row
// gets its own order, so no two candidates compare equal.
bool SummaryBuilder::better(const Candidate& a, const Candidate& b) {
    if (a.experience != b.experience) return a.experience > b.experience;
    if (a.rank_key != b.rank_key) return a.rank_key < b.rank_key;
    return a.order < b.order;
}

void SummaryBuilder::add(const SummaryRow& row) {
    // A row that rows_ reports as kRepeat is counted nowhere: it does not add to members, ranks,
    // levels, experiences or the top list.
    if (rows_.add(row.forum, row.name, row.line) == ExportMembers::kRepeat) return;
    // order is the row's position among the counted rows, used as the last tie-break in better.
    const std::uint64_t order = members_++;

    const std::optional<std::uint64_t> rank = text::decimal_value(row.rank);
    if (rank) {
        // Both values are set on the first ranked row, so first_rank_ and last_rank_ are either
        // both set or both empty; write_heading relies on this.
        if (!first_rank_ || *rank < *first_rank_) first_rank_ = rank;
        if (!last_rank_ || *rank > *last_rank_) last_rank_ = rank;
    }
    // A level that decimal_value parses with the UINT32_MAX bound is counted under its own value;
    // any other level is counted in unnumbered_levels_, which finish reports as the "other" row.
    if (const std::optional<std::uint64_t> level = text::decimal_value(row.level, UINT32_MAX))
        ++level_counts_[static_cast<std::uint32_t>(*level)];
    else ++unnumbered_levels_;

    const std::optional<std::uint64_t> experience = text::decimal_value(row.experience);
    if (!experience) return;
    experiences_.push_back(*experience);

    // The top list: most rows do not reach it, and cost one comparison with its last entry. An export
    // in rank order fills it with its first rows.
    const std::uint64_t rank_key = rank.value_or(UINT64_MAX);
    if (top_.size() == kTopMembers) {
        const Candidate& last = top_.back();
        // order is not compared because the new row arrived after every held one, so a full tie
        // loses to the held entry. For example, if the last entry has 500 experience and rank 40,
        // a new row with 500 experience and rank 12 beats it: the last entry is dropped and the
        // new row is inserted.
        const bool beats_last = *experience != last.experience ? *experience > last.experience
                                                               : rank_key < last.rank_key;  // order is later
        if (!beats_last) return;
        top_.pop_back();
    }
    Candidate candidate{*experience, rank_key, order,
                        TopMember{*experience, std::string(row.rank), std::string(row.name), std::string(row.level)}};
    // upper_bound with better keeps top_ sorted best first and puts the new row after any entry it
    // ties with.
    const auto at = std::upper_bound(top_.begin(), top_.end(), candidate, better);
    top_.insert(at, std::move(candidate));
}

ExportSummary SummaryBuilder::finish() {
    ExportSummary summary;
    summary.forum = rows_.forum().value_or("");
    summary.members = members_;
    summary.repeats = rows_.repeats();
    summary.first_rank = first_rank_;
    summary.last_rank = last_rank_;
    // level_counts_ is walked from its last key to its first, and the "other" row, if there is
    // one, comes last.
    for (auto it = level_counts_.rbegin(); it != level_counts_.rend(); ++it)
        summary.levels.push_back(LevelCount{it->first, it->second});
    if (unnumbered_levels_ > 0) summary.levels.push_back(LevelCount{std::nullopt, unnumbered_levels_});
    if (!experiences_.empty()) {
        ExperienceFigures figures;
        figures.members = experiences_.size();
        // The two percentile calls share experiences_ and each reorders it; that is why the
        // maximum is found by a full scan.
        figures.median = nearest_rank_percentile(experiences_, 50);
        figures.percentile_90 = nearest_rank_percentile(experiences_, 90);
        figures.maximum = *std::max_element(experiences_.begin(), experiences_.end());
        summary.experience = figures;
    }
    for (Candidate& candidate : top_) summary.top.push_back(std::move(candidate.member));
    *this = SummaryBuilder(rows_.file());
    return summary;
}

ExportSummary read_export_summary(const std::string& file) {
    SummaryBuilder builder(file);
    try {
        exports::read_export_file(
            file,
            [&](const exports::ExportRowView& row) {
                builder.add(SummaryRow{row.forum, row.rank, row.name, row.level, row.experience, row.line});
            },
            [&] { builder = SummaryBuilder(file); });
        return builder.finish();
    } catch (const std::bad_alloc&) {
        // Resetting the builder releases its collected rows and experiences before the error
        // object is built.
        builder = SummaryBuilder();
        throw exports::ExportReadError(file, 0, "too large to sum up (out of memory)");
    }
}

// "12.3%": a share to one decimal.
std::string percent(std::uint64_t part, std::uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%",
                  whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// With total, a share column is added. For example, with labels of at most 5 columns, counts of at
// most 7 columns and no total, fixed = 5 + 2 + 7 + 2 = 16; at width 80 the bars get 64 columns, so
// the largest level's bar is 512 eighths. When width does not exceed fixed, bars get a single
// column.
std::string level_table(const std::vector<LevelCount>& levels, std::optional<std::uint64_t> total, std::size_t width) {
    std::size_t label_columns = std::string_view("level").size();
    std::size_t count_columns = std::string_view("members").size();
    // "100.0%" is the widest share that percent produces for a part no larger than its whole.
    const std::size_t share_columns = total ? std::string_view("100.0%").size() : 0;
    std::uint64_t most = 0;
    for (const LevelCount& count : levels) {
        label_columns = std::max(label_columns, level_label(count).size());
        count_columns = std::max(count_columns, exports::grouped(count.members).size());
        most = std::max(most, count.members);
    }
    const std::size_t fixed = label_columns + 2 + count_columns + 2 + (total ? share_columns + 2 : 0);
    const std::size_t bar_columns = width > fixed ? width - fixed : 1;
    std::string out = exports::pad_left("level", label_columns);
    out += "  ";
    out += exports::pad_left("members", count_columns);
    if (total) {
        out += "  ";
        out += exports::pad_left("share", share_columns);
    }
    out += '\n';
    for (const LevelCount& count : levels) {
        out += exports::pad_left(level_label(count), label_columns);
        out += "  ";
        out += exports::pad_left(exports::grouped(count.members), count_columns);
        if (total) {
            out += "  ";
            out += exports::pad_left(percent(count.members, *total), share_columns);
        }
        // Rounded to the nearest eighth of a column; a level with members shows at least one eighth.
        const long double share =
            most == 0 ? 0 : static_cast<long double>(count.members) / static_cast<long double>(most);
        // For example, with most = 200, a count of 3 and 64 bar columns: 3 / 200 × 512 = 7.68,
        // which rounds to 8 eighths, one full block. Each row gets at least one eighth.
        const auto eighths =
            std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(share * bar_columns * 8)));
        out += "  ";
        out += bar(eighths);
        out += '\n';
    }
    return out;
}

// The "other" row has an empty level field, as in ",3".
std::string summary_csv(const ExportSummary& summary) {
    std::string out = "level,members\n";
    for (const LevelCount& count : summary.levels) {
        if (count.level) out += std::to_string(*count.level);
        out += ',';
        out += std::to_string(count.members);
        out += '\n';
    }
    return out;
}

std::string summary_jsonl(const ExportSummary& summary) {
    std::string out;
    for (const LevelCount& count : summary.levels) {
        out += "{\"level\":";
        out += count.level ? std::to_string(*count.level) : std::string("null");
        out += ",\"members\":";
        out += std::to_string(count.members);
        out += "}\n";
    }
    return out;
}

namespace {

// The first line: the forum, the file, its members and the ranks it covers.
void write_heading(std::string& out, const ExportSummary& summary, std::string_view source) {
    if (!summary.forum.empty()) {
        out += text::printable(summary.forum);
        out += " (";
        out += text::printable(source);
        out += ')';
    } else {
        out += text::printable(source);
    }
    // For example, 1 member gives "1 member" and any other count gives the plural.
    out += ": " + exports::grouped(summary.members) + (summary.members == 1 ? " member" : " members");
    if (summary.first_rank) {
        out += ", ranks " + std::to_string(*summary.first_rank) + "\u2013" + std::to_string(*summary.last_rank);
    }
    out += '\n';
}

// The levels: the level, its members, and a bar that the largest level's fills to the line's end.
void write_levels(std::string& out, const ExportSummary& summary, std::size_t width) {
    out += '\n';
    out += level_table(summary.levels, std::nullopt, width);
}

// The experience median, 90th percentile and maximum, and how many experiences are no number.
void write_experience(std::string& out, const ExportSummary& summary) {
    out += '\n';
    if (!summary.experience) {
        out += "experience: no member's experience is a number\n";
    } else {
        const ExperienceFigures& figures = *summary.experience;
        out += "experience (nearest rank)\n";
        std::vector<std::pair<const char*, std::string>> rows = {
            {"median", exports::grouped(figures.median)},
            {"90th percentile", exports::grouped(figures.percentile_90)},
            {"maximum", exports::grouped(figures.maximum)}};
        // This row counts the members whose experience is not a number, and it appears only when
        // there are any.
        if (figures.members != summary.members)
            rows.emplace_back("not a number", exports::grouped(summary.members - figures.members));
        std::size_t value_columns = 0;
        for (const auto& row : rows) value_columns = std::max(value_columns, row.second.size());
        for (const auto& [name, value] : rows) {
            out += "  ";
            out += exports::pad_right(name, 15);
            out += "  ";
            out += exports::pad_left(value, value_columns);
            out += '\n';
        }
    }
}

// The top table: rank, name, level, experience, each column as wide as its widest cell; a name too
// wide for the line is cut.
void write_top(std::string& out, const ExportSummary& summary, std::size_t width) {
    std::vector<std::string> ranks, names, levels, experiences;
    // The starting widths are the header lengths: "rank" 4, "name" 4, "level" 5, "experience" 10.
    std::size_t rank_columns = 4, name_columns = 4, level_columns = 5, experience_columns = 10;
    for (const TopMember& member : summary.top) {
        ranks.push_back(text::printable(member.rank));
        names.push_back(text::printable(member.name));
        levels.push_back(text::printable(member.level));
        experiences.push_back(exports::grouped(member.experience));
        rank_columns = std::max(rank_columns, exports::display_width(ranks.back()));
        name_columns = std::max(name_columns, exports::display_width(names.back()));
        level_columns = std::max(level_columns, exports::display_width(levels.back()));
        experience_columns = std::max(experience_columns, exports::display_width(experiences.back()));
    }
    // others is every column but the name, plus the three two-space gaps. For example, with widths
    // 4, 5 and 10 it is 25: at width 40 the name column gets at most 15, and at width 20 it stays
    // at 4, the header's width.
    const std::size_t others = rank_columns + 2 + 2 + level_columns + 2 + experience_columns;
    if (others + name_columns > width) name_columns = std::max<std::size_t>(4, width > others ? width - others : 0);
    out += "\ntop " + std::to_string(summary.top.size()) + " by experience\n";
    const auto row = [&](std::string_view rank, std::string_view name, std::string_view level,
                         std::string_view experience) {
        out += exports::pad_left(rank, rank_columns);
        out += "  ";
        out += exports::pad_right(name, name_columns);
        out += "  ";
        out += exports::pad_left(level, level_columns);
        out += "  ";
        out += exports::pad_left(experience, experience_columns);
        out += '\n';
    };
    row("rank", "name", "level", "experience");
    for (std::size_t i = 0; i < summary.top.size(); ++i)
        row(ranks[i], exports::fit_width(names[i], name_columns), levels[i], experiences[i]);
}

}  // namespace

// An export with no members gets only the heading. The top table is shown only when at least one
// experience was a number.
std::string summary_text(const ExportSummary& summary, std::string_view source, std::size_t width) {
    std::string out;
    write_heading(out, summary, source);
    if (summary.members == 0) return out;
    write_levels(out, summary, width);
    write_experience(out, summary);
    if (!summary.top.empty()) write_top(out, summary, width);
    return out;
}

}  // namespace analysis
