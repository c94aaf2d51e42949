// The rules of the export reader, apart from properties.cpp so that only the targets that read
// exports link the command line's library.
#include <exception>
#include <stdexcept>
#include <vector>

#include "exports/format.h"
#include "exports/reader.h"
#include "exports/resume.h"
#include "fuzz/properties.h"

namespace fuzz_properties {

namespace {

// One read's result: the rows the sink collected, the error text (empty on success) and the
// summary, which is set only when finish returned.
struct Outcome {
    std::vector<exports::ExportRow> rows;
    std::string error;
    exports::ExportReadSummary summary;
};

// Reads `bytes` pushed in chunks of `chunk` bytes (0: at once), read again raw when the reader asks.
Outcome read(std::string_view bytes, std::size_t chunk) {
    Outcome outcome;
    exports::ExportReadOptions options;
    // Each pass builds a fresh reader with the current options. There are at most two passes,
    // since a second ReadAgainRaw while already reading raw ends the read with an error.
    for (;;) {
        // Rows pushed during an abandoned pass are dropped so that the raw rereading starts empty.
        outcome.rows.clear();
        exports::ExportReader reader("", options);
        const auto sink = [&](const exports::ExportRowView& row) { outcome.rows.push_back(row.to_row()); };
        try {
            if (chunk == 0) {
                reader.feed(bytes, sink);
            } else {
                // substr clamps the last piece, so 10 bytes in chunks of 7 are fed as 7 and then
                // 3.
                for (std::size_t at = 0; at < bytes.size(); at += chunk) reader.feed(bytes.substr(at, chunk), sink);
            }
            outcome.summary = reader.finish(sink);
            return outcome;
        } catch (const exports::ExportReader::ReadAgainRaw&) {
            if (options.cells == exports::CellReading::raw) {
                outcome.error = "asked to read again raw while reading raw";
                return outcome;
            }
            options.cells = exports::CellReading::raw;
        } catch (const exports::ExportReadError& error) {
            // On error the partial rows are dropped, so failed reads compare by their error text
            // alone.
            outcome.rows.clear();
            outcome.error = error.what();
            return outcome;
        }
    }
}

bool is_line_error(const std::string& error) {
    if (!error.starts_with("line ")) return false;
    const std::size_t colon = error.find(": ", 5);
    if (colon == std::string::npos || colon == 5 || error.size() == colon + 2) return false;
    for (std::size_t i = 5; i < colon; ++i) {
        if (error[i] < '0' || error[i] > '9') return false;
    }
    return error[5] != '0';
}

}  // namespace

std::string export_reader_violation(std::string_view bytes) {
    const Outcome whole = read(bytes, 0);
    if (!whole.error.empty() && !is_line_error(whole.error))
        return "an error not of the form 'line N: ...': " + whole.error;
    // The last size splits inputs of three or more bytes into two pieces (10 bytes: 6 and 4).
    // Empty input feeds nothing before finish.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, bytes.size() / 2 + 1}) {
        const Outcome chunked = read(bytes, chunk);
        // Errors must match exactly, line number included.
        if (chunked.error != whole.error) {
            return "read in chunks of " + std::to_string(chunk) + ", the error differs: '" + chunked.error + "' / '" +
                   whole.error + "'";
        }
        if (chunked.rows != whole.rows) return "read in chunks of " + std::to_string(chunk) + ", the rows differ";
    }
    // Only a successful read that recorded a format is rewritten, with the same preamble and byte
    // order mark it was read with.
    if (whole.error.empty() && whole.summary.format) {
        // Written again as the export writes them, the rows read back the same.
        const exports::ExportFormat format = *whole.summary.format;
        std::string rewritten = exports::export_preamble(format, whole.summary.byte_order_mark);
        for (const exports::ExportRow& row : whole.rows) {
            exports::append_row(rewritten, format, row, !whole.summary.raw_cells);
        }
        const Outcome again = read(rewritten, 0);
        if (!again.error.empty()) return "rows written again do not read back: " + again.error;
        if (again.rows != whole.rows) return "rows written again read back otherwise";
    }
    // --resume reads the same bytes as each format, both ways of the guard.
    for (const exports::ExportFormat format : {exports::ExportFormat::csv, exports::ExportFormat::jsonl}) {
        for (const bool guarded : {true, false}) {
            // A runtime_error counts as resume_point's error outcome. A returned point must
            // account for every byte and count one row per callback.
            try {
                std::size_t rows = 0;
                const exports::ResumePoint point =
                    exports::resume_point(bytes, format, guarded, [&](const exports::ExportRow&) { ++rows; });
                if (point.keep_bytes + point.dropped_bytes != bytes.size()) return "the resume point loses bytes";
                if (point.rows != rows) return "the resume point miscounts its rows";
            } catch (const std::runtime_error&) {
            }
        }
    }
    // Empty means every rule held.
    return "";
}

}  // namespace fuzz_properties
