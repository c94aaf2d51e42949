// Exports kept compressed, read through the one reader (exports/reader.h): zstd and gzip content,
// in one frame or member or several, gives the rows its plain text gives, in CSV and in JSON Lines;
// damaged compressed data is an error naming the file and what is wrong, never a file read short;
// and a file found to be written raw is read again from its start through the decoder too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exports/format.h"
#include "exports/reader.h"
#include "tests/support/compressed_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using exports::ExportFormat;
using exports::ExportRow;
using testing_support::gzip_member;
using testing_support::write_temp_file;
using testing_support::zstd_frame;

// Enough rows that the content runs over several of the decoder's chunks, with names that need
// quoting in CSV, escaping in JSON, and the guard.
std::vector<ExportRow> many_rows() {
    std::vector<ExportRow> rows;
    const char* names[] = {"张三", "a,b", "say \"hi\"", "=1+1", "𠀀😀", "two\nlines"};
    for (int i = 1; i <= 12'000; ++i) {
        rows.push_back({"地理", std::to_string((i - 1) / 20 + 1), std::to_string(i),
                        std::string(names[i % 6]) + std::to_string(i), std::to_string(i % 18 + 1),
                        std::to_string(100'000 - i), i % 3 == 0 ? "↑2" : "-"});
    }
    return rows;
}

std::string export_text(ExportFormat format, const std::vector<ExportRow>& rows) {
    std::string text = exports::export_preamble(format, false);
    for (const ExportRow& row : rows) exports::append_row(text, format, row, true);
    return text;
}

struct Read {
    std::vector<ExportRow> rows;
    exports::ExportReadSummary summary;
    int restarts = 0;
};

Read read_file(const std::string& path) {
    Read read;
    read.summary = exports::read_export_file(
        path, [&](const exports::ExportRowView& row) { read.rows.push_back(row.to_row()); },
        [&] {
            read.rows.clear();
            ++read.restarts;
        });
    return read;
}

TEST(CompressedExport, ZstdAndGzipReadAsThePlainFileInEitherFormat) {
    const std::vector<ExportRow> rows = many_rows();
    for (const ExportFormat format : {ExportFormat::csv, ExportFormat::jsonl}) {
        const std::string text = export_text(format, rows);
        // Cut inside a row, so that the second frame or member begins mid-line.
        const std::string a = text.substr(0, text.size() / 2 + 7), b = text.substr(text.size() / 2 + 7);
        const struct {
            const char* title;
            std::string bytes;
        } cases[] = {
            {"plain", text},
            {"zstd", zstd_frame(text)},
            {"zstd, two frames", zstd_frame(a) + zstd_frame(b, {.content_size = false})},
            {"gzip", gzip_member(text)},
            {"gzip, two members", gzip_member(a) + gzip_member(b)},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.title) + (format == ExportFormat::csv ? " CSV" : " JSON Lines"));
            // Named as a plain export: the content says what it is, not the name.
            const Read read = read_file(write_temp_file(format == ExportFormat::csv ? "e.csv" : "e.jsonl", c.bytes));
            EXPECT_EQ(read.summary.format, format);
            EXPECT_EQ(read.summary.rows, rows.size());
            EXPECT_EQ(read.summary.whole_bytes, text.size());
            ASSERT_EQ(read.rows.size(), rows.size());
            EXPECT_TRUE(read.rows == rows);
        }
    }
}

TEST(CompressedExport, DamagedDataIsAnErrorNamingTheFileNeverAShortRead) {
    const std::string text = export_text(ExportFormat::csv, many_rows());
    const std::string zstd = zstd_frame(text);
    const std::string gzip = gzip_member(text);
    std::string zstd_changed = zstd;
    zstd_changed[zstd.size() / 2] = static_cast<char>(zstd_changed[zstd.size() / 2] ^ 0x55);
    std::string gzip_crc = gzip;
    gzip_crc[gzip.size() - 7] = static_cast<char>(gzip_crc[gzip.size() - 7] ^ 1);
    const struct {
        const char* title;
        std::string bytes;
        std::string said;  // what the message says after "FILE: "
    } cases[] = {
        {"zstd cut in its header", zstd.substr(0, 6), "truncated zstd data: the file ends inside a frame"},
        {"zstd cut at a third", zstd.substr(0, zstd.size() / 3), "truncated zstd data: the file ends inside a frame"},
        {"zstd cut after the last block", zstd.substr(0, zstd.size() - 4),
         "truncated zstd data: the file ends inside a frame"},
        {"zstd one byte short", zstd.substr(0, zstd.size() - 1), "truncated zstd data: the file ends inside a frame"},
        {"zstd with a byte changed in the middle", zstd_changed, "corrupt zstd data at byte "},
        {"zstd with bytes after its frame", zstd + "trailing",
         "corrupt zstd data at byte " + std::to_string(zstd.size()) + ": Unknown frame descriptor"},
        {"gzip cut short", gzip.substr(0, gzip.size() / 2), "truncated gzip data: the file ends inside a member"},
        {"gzip without its length", gzip.substr(0, gzip.size() - 4),
         "truncated gzip data: the file ends inside a member"},
        {"gzip with a wrong CRC", gzip_crc, "corrupt gzip data at byte "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string path = write_temp_file("damaged.csv.zst", c.bytes);
        try {
            const Read read = read_file(path);
            ADD_FAILURE() << "read " << read.rows.size() << " rows and no error";
        } catch (const exports::ExportReadError& error) {
            const std::string what = error.what();
            EXPECT_EQ(what.rfind(path + ": " + c.said, 0), 0u) << what;
        }
    }
    // The library's words are said: a CRC that does not match is named as zlib names it.
    try {
        read_file(write_temp_file("crc.csv.gz", gzip_crc));
        ADD_FAILURE() << "accepted";
    } catch (const exports::ExportReadError& error) {
        EXPECT_NE(std::string(error.what()).find("incorrect data check"), std::string::npos) << error.what();
    }
}

// A file found to be raw only well past its first chunk: read again from the start, decoded again.
TEST(CompressedExport, ARawFileIsReadAgainFromTheStartThroughTheDecoder) {
    std::vector<ExportRow> rows;
    std::string text = exports::export_preamble(ExportFormat::csv, false);
    for (int i = 1; i <= 20'000; ++i) {
        // Written raw: "'=x" is a name of its own, which the guard would have doubled.
        ExportRow row{"f", "1", std::to_string(i), i == 1 ? "'=x" : "m" + std::to_string(i), "1", "2", "-"};
        exports::append_row(text, ExportFormat::csv, row, false);
        rows.push_back(row);
    }
    ExportRow bare{"f", "1", "20001", "@home", "1", "2", "-"};
    exports::append_row(text, ExportFormat::csv, bare, false);
    rows.push_back(bare);
    ASSERT_GT(text.size(), 300'000u);
    for (const std::string& bytes : {zstd_frame(text), gzip_member(text)}) {
        const Read read = read_file(write_temp_file("raw.csv.zst", bytes));
        EXPECT_EQ(read.restarts, 1);
        EXPECT_TRUE(read.summary.restarted);
        EXPECT_TRUE(read.summary.raw_cells);
        ASSERT_EQ(read.rows.size(), rows.size());
        EXPECT_TRUE(read.rows == rows);
    }
}

}  // namespace
