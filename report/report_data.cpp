// Gathering the report's figures from the steps of a history.
#include "report/report_data.h"

#include "analysis/diff.h"
#include "report/html_text.h"

namespace report {

namespace {

// Counts the side's members and adds its rank range, giving text like "3,354 members, ranks
// 1–3354" for the changes section's note.
std::string coverage(const analysis::DiffSide& side) {
    return members_text(side.members().size()) + ", " + analysis::ranks_text(side);
}

}  // namespace

// `expected_` is the number of steps to come; take compares the snapshots gathered so far against
// it to tell the newest step.
ReportBuilder::ReportBuilder(std::size_t snapshots, std::size_t top) : expected_(snapshots) {
    data_.top = top;
    data_.snapshots.reserve(snapshots);
}

void ReportBuilder::take(const analysis::HistoryStep& step) {
    data_.snapshots.push_back(step.figures);
    // The forum comes from the first step whose current side names one; later steps never
    // overwrite it.
    if (!data_.forum && step.current && step.current->forum()) data_.forum = *step.current->forum();
    // The newest is read whole (analysis::HistoryReading::newest_two).
    if (data_.snapshots.size() != expected_ || !step.current) return;

    // The newest snapshot: its experience, and the comparison with the one before it.
    ExperienceHistogram histogram;
    data_.experience_members = 0;
    for (const analysis::DiffSide::Member& member : step.current->members()) {
        // Members without a numeric experience are left out of both the histogram and the count,
        // so experience_members can be smaller than the snapshot's member count.
        if (member.experience == analysis::DiffSide::kNoExperience) continue;
        histogram.add(member.experience);
        ++data_.experience_members;
    }
    data_.experience = histogram.bins();
    // With no previous side (a single snapshot), interval stays empty and the page leaves out its
    // changes section.
    if (!step.previous) return;
    analysis::DiffClassification lists = analysis::classify_members(*step.previous, *step.current);
    NewestInterval& interval = data_.interval.emplace();
    interval.old_coverage = coverage(*step.previous);
    interval.new_coverage = coverage(*step.current);
    interval.joined = lists.joined.size();
    interval.left = lists.left.size();
    interval.stayed = lists.stayed;
    // Each table keeps at most `top` rows (0: all), while its member count still covers everyone
    // in it.
    interval.tables = analysis::diff_tables(*step.previous, *step.current, lists, data_.top);
}

}  // namespace report
