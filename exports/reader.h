// Reading an export back: the one reader of the files `export` writes, for --resume and for the
// commands that compare or sum exports up.
//
// A file is told apart by its content: a CSV export begins with its header line
// (forum,page,rank,name,level,experience,rank_change), optionally after a UTF-8 byte-order mark; a
// JSON Lines export with "{" (one object per line with the same seven keys, all strings). An empty
// input is an export of nobody. Anything else is refused with one error; a workbook (export
// --format xlsx, a zip archive) is named as such, since it is not read back. Every text must be
// UTF-8, in CSV as in JSON Lines: a cell that is not is refused, naming its line.
//
// The reader is pushed bytes in chunks of any size and hands each row on as soon as its line is
// whole, as views into its own buffer: it holds one record at a time, never the file, and allocates
// nothing per row once its buffers have grown to the longest line.
//
// Spreadsheet guard: an export writes a CSV cell a spreadsheet would run with a leading apostrophe
// unless it was written with --raw-cells (cli/spreadsheet_guard.h). Which of the two a file is
// cannot be told from its header, so the reader can be told (--resume knows it) or can find out:
// a cell that begins with a formula character and is no plain number (guarded_in_csv) is one an
// export with the guard never writes. Finding out, the reader reads the cells as guarded (one
// apostrophe taken off where the guard put one) until such a cell appears, and from there reads the
// file raw. If no cell read before it had lost an apostrophe, the rows handed on so far read the
// same either way and reading just goes on; otherwise they were read wrongly, and the file is read
// again from its start, raw (read_export_file tells its caller first, through `restart`). A raw file
// whose only formula-like cells are apostrophes followed by a formula character ("'=x") and no
// bare one cannot be told from a guarded file and is read as guarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "exports/format.h"

namespace exports {

// One row as read, its texts as they were before any guard. The views point into the reader's
// buffer and hold only during the call they are handed to.
struct ExportRowView {
    std::string_view forum;
    std::string_view page;
    std::string_view rank;
    std::string_view name;
    std::string_view level;
    std::string_view experience;
    std::string_view rank_change;
    std::size_t line = 0;     // the line the row begins on, from 1
    std::uint64_t start = 0;  // the offset of its first byte in the input
    std::uint64_t end = 0;    // the offset just past its line end

    ExportRow to_row() const;
};

// A malformed input: what() is "FILE:LINE: what is wrong", or "line LINE: what is wrong" when the
// input has no file name; "FILE: ..." for a fault of the whole file.
class ExportReadError : public std::runtime_error {
public:
    ExportReadError(const std::string& file, std::size_t line, const std::string& what);
    std::size_t line() const { return line_; }

private:
    std::size_t line_;
};

enum class CellReading {
    guarded,  // every CSV cell as written with the guard; a cell written raw is an error
    raw,      // every CSV cell as it is
    detect,   // guarded until a cell shows the file was written raw (see above)
};

struct ExportReadOptions {
    // The format the input must be in; std::nullopt: told apart by the first line.
    std::optional<ExportFormat> format;
    CellReading cells = CellReading::detect;
    // For --resume: a last line without its line end is the tail of an export that broke off, not
    // a row; it is measured (tail_bytes, tail_fields) rather than read. Otherwise a last line
    // without a line end is read as any other line.
    bool tail_is_cut_off = false;
};

struct ExportReadSummary {
    std::optional<ExportFormat> format;  // std::nullopt: the input was empty (or only a cut-off tail)
    bool byte_order_mark = false;
    bool has_preamble = false;  // CSV: the header line is there whole; JSON Lines: always
    bool raw_cells = false;     // CSV read as written with --raw-cells
    bool restarted = false;     // read_export_file read the file again, raw
    std::size_t rows = 0;
    std::uint64_t whole_bytes = 0;  // the preamble and the whole rows
    std::uint64_t tail_bytes = 0;   // tail_is_cut_off: the cut-off line after them
    // tail_is_cut_off, CSV: the fields of the cut-off line that end with a comma, as read (guard
    // taken off as for a whole row).
    std::vector<std::string> tail_fields;
};

using ExportRowSink = std::function<void(const ExportRowView&)>;

// The push reader. feed() and finish() throw ExportReadError.
class ExportReader {
public:
    ExportReader(std::string file, ExportReadOptions options);

    // Reads the next bytes of the input and calls `sink` for each row they complete.
    void feed(std::string_view bytes, const ExportRowSink& sink);
    // The end of the input: reads a last line that has no line end (unless tail_is_cut_off).
    ExportReadSummary finish(const ExportRowSink& sink);

    // Thrown by feed() and finish() while detecting the cells, when rows already handed on were
    // read as guarded and the file turns out raw: read it again with CellReading::raw.
    struct ReadAgainRaw {};

private:
    enum class Stage { first_line, csv, jsonl };
    enum class Field { start, plain, quoted, after_quote };

    void first_line_done(bool at_end, const ExportRowSink& sink);
    void feed_csv(std::string_view bytes, const ExportRowSink& sink);
    bool csv_cr_ends_line(const char*& p, const ExportRowSink& sink);
    void csv_quoted_text(const char*& p, const char* end);
    void csv_after_quote(const char*& p);
    void csv_plain_text(const char*& p, const char* end, const ExportRowSink& sink);
    void feed_jsonl(std::string_view bytes, const ExportRowSink& sink);
    void check_not_a_workbook(std::string_view more) const;
    void check_not_the_header_again(const std::string_view (&cells)[kColumnCount]) const;
    void csv_field_end(std::size_t end);  // the field ends at `end` in the record
    bool plain_csv_record(const char*& p, const char* end, const ExportRowSink& sink);
    void csv_record_end(const ExportRowSink& sink);
    void csv_record_end(std::string_view record, std::size_t separator, const ExportRowSink& sink);
    void jsonl_line_end(const ExportRowSink& sink);
    void hand_on(const std::string_view (&cells)[kColumnCount], const ExportRowSink& sink);
    std::string_view read_cell(std::string_view cell);
    void grow(std::size_t more);
    [[noreturn]] void fail(std::size_t line, const std::string& what) const;

    std::string file_;
    ExportReadOptions options_;
    CellReading cells_;
    Stage stage_ = Stage::first_line;
    ExportReadSummary summary_;

    std::string record_;                              // the bytes of the record being read (CSV: its fields' texts)
    static constexpr std::size_t kKeptFieldEnds = 8;  // one more than a record has: enough to tell
    std::size_t field_ends_[kKeptFieldEnds] = {};
    std::size_t fields_ = 0;  // fields ended so far in the record (may pass 7: counted, not kept)
    Field field_ = Field::start;
    bool pending_cr_ = false;  // a CR outside quotes, not yet known to end the line
    bool unguarded_ = false;   // a cell has lost an apostrophe to the guard
    std::string values_;       // JSON Lines: the decoded texts of a line
    std::string scratch_;

    std::size_t line_ = 1;         // the line the next byte is on
    std::size_t record_line_ = 1;  // the line the record being read began on
    std::uint64_t offset_ = 0;     // offset of the next byte
    std::uint64_t record_start_ = 0;
};

// Reads the export `file` in chunks, calling `row` for each row. The file may be kept compressed
// (older snapshots are): zstd frames or gzip members are decoded as they are read, told apart by
// the file's first bytes whatever its name (platform/compressed_file.h). When the file has to be
// read again raw (see above), `restart` is called first (rows handed on before it are to be
// forgotten) and the file is read again from its start. Throws ExportReadError for a malformed
// file, for damaged compressed data ("FILE: truncated zstd data: ...", "FILE: corrupt gzip data at
// byte N: " and the library's words; never a short read), and for one that cannot be read:
// "cannot read FILE: strerror".
ExportReadSummary read_export_file(const std::string& file, const ExportRowSink& row,
                                   const std::function<void()>& restart, ExportReadOptions options = {});

// Reads `content` whole (an input without a file name: errors say "line N: ...").
ExportReadSummary read_export_text(std::string_view content, const ExportRowSink& row, ExportReadOptions options);

}  // namespace exports
