#include "cli/snapshot_reading.h"

#include "cli/command.h"
#include "cli/read_messages.h"
#include "exports/diff.h"

namespace cli {

std::vector<exports::SnapshotFile> named_snapshots(const std::vector<std::string>& operands) {
    try {
        return exports::history_inputs(operands);
    } catch (const exports::UnreadableFolder& unreadable) {
        throw unreadable_folder(unreadable);
    }
}

void read_snapshots(const std::vector<exports::SnapshotFile>& snapshots,
                    const std::function<void(const exports::HistoryStep&)>& take) {
    try {
        read_exports([&] {
            exports::read_history(snapshots, [&](const exports::HistoryStep& step) {
                say_repeated_names(step.current.file(), step.current.repeated_names());
                take(step);
            });
        });
    } catch (const exports::HistoryForumError& error) {
        throw CommandError{kUsageError, error.what()};
    }
}

}  // namespace cli
