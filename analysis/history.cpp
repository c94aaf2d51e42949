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
};

ReadSnapshot read_snapshot(const SnapshotFile& file) {
    ReadSnapshot read{std::make_unique<DiffSide>(file.path), SnapshotFigures{}};
    read_diff_side(*read.side);
    SnapshotFigures& figures = read.figures;
    figures.snapshot = file.label;
    figures.file = file.path;
    const auto& members = read.side->members();
    figures.members = members.size();
    std::vector<std::uint64_t> experiences;
    experiences.reserve(members.size());
    for (const DiffSide::Member& member : members) {
        const bool known_level = member.level >= kLowestLevel && member.level <= kHighestLevel;
        ++figures.levels[known_level ? member.level : 0];
        if (member.experience != DiffSide::kNoExperience) experiences.push_back(member.experience);
    }
    if (!experiences.empty()) figures.experience_median = nearest_rank_percentile(experiences, 50);
    return read;
}

// How many snapshots are read ahead of the one being compared: two on a machine of two cores or
// more, so that both cores read (comparing is quick beside reading), one on a single core; more
// would only hold more sides in memory.
std::size_t read_ahead() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores >= 2 ? 2 : 1;
}

}  // namespace

void read_history(const std::vector<SnapshotFile>& snapshots, const std::function<void(const HistoryStep&)>& step) {
    std::deque<std::future<ReadSnapshot>> reading;
    std::size_t next = 0;
    const std::size_t ahead = read_ahead();
    const auto start_reading = [&] {
        while (next < snapshots.size() && reading.size() < ahead) {
            const SnapshotFile& file = snapshots[next++];
            // Deferred (read when asked for) when no thread can be started.
            reading.push_back(std::async(std::launch::async | std::launch::deferred, read_snapshot, std::cref(file)));
        }
    };
    std::optional<ReadSnapshot> previous;
    // The forum of the first snapshot that has rows, and its file.
    std::optional<std::string> forum;
    std::string forum_file;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        start_reading();
        ReadSnapshot current = reading.front().get();
        reading.pop_front();
        start_reading();
        const DiffSide& side = *current.side;
        if (side.forum()) {
            if (!forum) {
                forum = side.forum();
                forum_file = side.file();
            } else if (*side.forum() != *forum) {
                throw HistoryForumError("the snapshots are of two forums: " + forum_file + " of \"" +
                                        text::printable(*forum) + "\", " + side.file() + " of \"" +
                                        text::printable(*side.forum()) + "\"");
            }
        }
        if (previous) {
            const JoinedAndLeft counts = count_joined_and_left(*previous->side, side);
            current.figures.joined = counts.joined;
            current.figures.left = counts.left;
        }
        step(HistoryStep{current.figures, previous ? previous->side.get() : nullptr, side});
        previous = std::move(current);
    }
}

}  // namespace analysis
