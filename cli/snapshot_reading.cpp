#include "cli/snapshot_reading.h"

#include "analysis/diff.h"
#include "cli/command.h"
#include "cli/read_messages.h"
#include "text/printable.h"

namespace cli {

std::vector<analysis::SnapshotFile> named_snapshots(const std::vector<std::string>& operands) {
    try {
        return analysis::history_inputs(operands);
    } catch (const analysis::UnreadableFolder& unreadable) {
        throw unreadable_folder(unreadable);
    }
}

void read_snapshots(const std::vector<analysis::SnapshotFile>& snapshots,
                    const std::function<void(const analysis::HistoryStep&)>& take) {
    try {
        read_exports([&] {
            analysis::read_history(snapshots, [&](const analysis::HistoryStep& step) {
                say_repeated_names(step.current.file(), step.current.repeated_names());
                take(step);
            });
        });
    } catch (const analysis::HistoryForumError& error) {
        throw CommandError{kUsageError, text::printable(error.what())};
    }
}

}  // namespace cli
