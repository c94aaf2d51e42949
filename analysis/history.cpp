// A forum's history: each snapshot read through the one reader into a DiffSide, its own figures
// counted by the thread that read it, then compared with the snapshot before in order. Reading is
// nearly all the work, so the next snapshots are read on threads of their own while the current
// one is compared and handed on: a fixed few sides are alive at once, however many snapshots.
#include "analysis/history.h"

#include <deque>
#include <future>
#include <memory>
#include <thread>

#include "analysis/summary.h"
#include "exports/display_width.h"
#include "text/printable.h"

namespace analysis {

namespace {

// One snapshot read, with the figures it has on its own (members, levels, median).
struct ReadSnapshot {
    std::unique_ptr<DiffSide> side;
    SnapshotFigures figures;
    std::size_t index = 0;  // in the history
};

// The label and file of a snapshot go with its figures.
SnapshotFigures labelled(SnapshotFigures figures, const SnapshotFile& file) {
    figures.snapshot = file.label;
    figures.file = file.path;
    return figures;
}

ReadSnapshot read_snapshot(const SnapshotFile& file, std::size_t index) {
    ReadSnapshot read{std::make_unique<DiffSide>(file.path), SnapshotFigures{}, index};
    read.side->set_whole(file.whole);
    read_diff_side(*read.side);
    read.figures = labelled(figures_of(*read.side), file);
    return read;
}

// How many snapshots are read ahead of the one being compared: two on a machine of two cores or
// more, so that both cores read (comparing is quick beside reading), one on a single core; more
// would only hold more sides in memory.
std::size_t read_ahead() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores >= 2 ? 2 : 1;
}

std::string name_in_folder(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Whether the record gives snapshot i's joined and left: it was recorded against the snapshot
// before it in this history, which the record holds too.
bool recorded_against_previous(const std::vector<SnapshotFile>& snapshots, std::size_t i) {
    const auto& recorded = snapshots[i].recorded;
    if (i == 0) return recorded.has_value();
    const auto& before = snapshots[i - 1].recorded;
    // By the snapshot, plain or compressed: compressing one after the next was recorded keeps it.
    return recorded && before && recorded->previous && same_snapshot_file(*recorded->previous, before->file) &&
           same_snapshot_file(name_in_folder(snapshots[i - 1].path), before->file);
}

// Which snapshots are read whole (see HistoryReading).
std::vector<bool> files_to_read(const std::vector<SnapshotFile>& snapshots, HistoryReading reading) {
    const std::size_t n = snapshots.size();
    std::vector<bool> read(n, reading == HistoryReading::every_snapshot);
    for (std::size_t i = 0; i < n; ++i) {
        if (recorded_against_previous(snapshots, i)) continue;
        read[i] = true;
        if (i > 0) read[i - 1] = true;  // to count joined and left against it
    }
    if (reading == HistoryReading::newest_two) {
        for (std::size_t i = n >= 2 ? n - 2 : 0; i < n; ++i) read[i] = true;
    }
    return read;
}

// The forum of the first snapshot read that has rows: a snapshot of another forum is refused.
class ForumCheck {
public:
    void check(const DiffSide& side) {
        if (!side.forum()) return;
        if (!forum_) {
            forum_ = side.forum();
            file_ = side.file();
        } else if (*side.forum() != *forum_) {
            throw HistoryForumError("the snapshots are of two forums: " + file_ + " of \"" + text::printable(*forum_) +
                                    "\", " + side.file() + " of \"" + text::printable(*side.forum()) + "\"");
        }
    }

private:
    std::optional<std::string> forum_;
    std::string file_;
};

}  // namespace

SnapshotFigures figures_of(const DiffSide& side) {
    SnapshotFigures figures;
    const auto& members = side.members();
    figures.members = members.size();
    std::vector<std::uint64_t> experiences;
    experiences.reserve(members.size());
    for (const DiffSide::Member& member : members) {
        const bool known_level = member.level >= kLowestLevel && member.level <= kHighestLevel;
        ++figures.levels[known_level ? member.level : 0];
        if (member.experience != DiffSide::kNoExperience) experiences.push_back(member.experience);
    }
    if (!experiences.empty()) figures.experience_median = nearest_rank_percentile(experiences, 50);
    return figures;
}

void read_history(const std::vector<SnapshotFile>& snapshots, const std::function<void(const HistoryStep&)>& step,
                  HistoryReading reading) {
    const std::vector<bool> to_read = files_to_read(snapshots, reading);
    std::deque<std::future<ReadSnapshot>> reading_ahead;
    std::size_t next = 0;
    const std::size_t ahead = read_ahead();
    const auto start_reading = [&] {
        while (reading_ahead.size() < ahead) {
            while (next < snapshots.size() && !to_read[next]) ++next;
            if (next == snapshots.size()) return;
            // Deferred (read when asked for) when no thread can be started.
            reading_ahead.push_back(std::async(std::launch::async | std::launch::deferred, read_snapshot,
                                               std::cref(snapshots[next]), next));
            ++next;
        }
    };
    std::optional<ReadSnapshot> previous;
    ForumCheck forum;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        start_reading();
        if (!to_read[i]) {
            SnapshotFigures figures = labelled(snapshots[i].recorded->figures, snapshots[i]);
            if (i == 0) figures.joined = figures.left = std::nullopt;
            step(HistoryStep{figures, nullptr, nullptr});
            continue;
        }
        ReadSnapshot current = reading_ahead.front().get();
        reading_ahead.pop_front();
        start_reading();
        forum.check(*current.side);
        const bool compared = previous && previous->index + 1 == i;
        if (compared) {
            const JoinedAndLeft counts = count_joined_and_left(*previous->side, *current.side);
            current.figures.joined = counts.joined;
            current.figures.left = counts.left;
        } else if (i > 0) {
            // Read for its members only: the record gives its joined and left.
            current.figures.joined = snapshots[i].recorded->figures.joined;
            current.figures.left = snapshots[i].recorded->figures.left;
        }
        step(HistoryStep{current.figures, compared ? previous->side.get() : nullptr, current.side.get()});
        previous = std::move(current);
    }
}

}  // namespace analysis
