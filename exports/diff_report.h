// What `diff` writes of a comparison (exports/diff.h): one record per member as CSV or JSON Lines,
// or the text report for a terminal drawn from the classification.
#pragma once

#include <cstddef>
#include <string>

#include "exports/diff.h"

namespace exports {

// Where the report goes: `out` is flushed (written on) whenever it holds enough, and at the end.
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

// The text report for a terminal: what each export covers, the counts, and the top `top` (0: all)
// of each list, as tables that fit 80 columns.
void write_diff_report(const DiffSide& old_side, const DiffSide& new_side, std::size_t top, DiffOutput& output);

}  // namespace exports
