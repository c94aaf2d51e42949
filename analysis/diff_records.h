// The records of a comparison (analysis/diff.h), one per member, as `diff --format csv|jsonl`
// writes them, and the sink a comparison's output goes to.
#pragma once

#include <string>

#include "analysis/diff.h"

namespace analysis {

// Where the records or the report go: `out` is flushed (written on) whenever it holds enough, and
// at the end.
class DiffOutput {
public:
    virtual ~DiffOutput() = default;
    std::string out;
    void maybe_flush() {
        if (out.size() >= (1u << 16)) flush();
    }
    virtual void flush() = 0;
};

enum class DiffFormat { text, csv, jsonl };

// The records as CSV (a header line, RFC 4180, names with the spreadsheet guard) or JSON Lines:
// name, status, old_rank, new_rank, places_up, old_level, new_level, old_experience,
// new_experience, experience_gained; numbers as numbers, empty (CSV) or null (JSON) where they do
// not apply or the export's cell is not decimal digits.
void write_diff_records(const DiffSide& old_side, const DiffSide& new_side, DiffFormat format, DiffOutput& output);

}  // namespace analysis
