// Where a command's report or records go: stdout, written as they are made.
#pragma once

#include "analysis/diff_records.h"

namespace cli {

// The reader of stdout went away (`diff ... | head`): it has all it wanted, so the command ends
// without a word, with status 1.
struct ReaderWentAway {};

// Writes on stdout as the report is made; a failed write ends the command with status 1
// (CommandError), or throws ReaderWentAway for EPIPE.
class StdoutOutput : public analysis::DiffOutput {
public:
    void flush() override;
};

}  // namespace cli
