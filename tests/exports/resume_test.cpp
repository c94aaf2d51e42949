// Reading an earlier export back and the point to go on from (exports/resume.h): rows come back as
// written in either format, an export cut at any byte keeps its whole rows and never part of the
// page it was cut in, and a file that is no such export is refused naming its line.
#include "exports/resume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "exports/format.h"

namespace {

using exports::ExportFormat;
using exports::ExportRow;

const std::vector<ExportRow> kRows = {
    {"f", "1", "1", "Tom&Jerry", "15", "40000", "↑3"},
    {"f", "1", "2", "a,b \"c\"", "", "7", "-"},
    {"f", "2", "21", "two\nlines\r\n", "3", "1", "↓12"},
    {"f", "2", "22", "tab\tand\x01control", "1", "0", ""},
    {"f", "2", "23", "=1+1", "2", "4", "-3"},
    {"f", "2", "24", "'@x", "2", "3", "+"},
};

TEST(ExportResume, CsvAndJsonLinesReadBackAsWritten) {
    for (const ExportFormat format : {ExportFormat::csv, ExportFormat::jsonl}) {
        SCOPED_TRACE(format == ExportFormat::csv ? "csv" : "jsonl");
        for (const bool guarded : {true, false}) {
            SCOPED_TRACE(guarded ? "guarded" : "raw");
            std::string file = exports::export_preamble(format, false);
            for (const ExportRow& row : kRows) exports::append_row(file, format, row, guarded);
            std::vector<ExportRow> read;
            const bool read_guarded = guarded && format == ExportFormat::csv;
            const exports::ResumePoint point =
                exports::read_export(file, format, read_guarded, [&](const ExportRow& row) { read.push_back(row); });
            EXPECT_EQ(read, kRows);
            EXPECT_EQ(point.keep_bytes, file.size());
            EXPECT_EQ(point.dropped_bytes, 0u);
            EXPECT_EQ(point.last_page, 2);
            EXPECT_EQ(point.rows, kRows.size());
        }
    }
}

// An earlier export, cut at every byte. Whole rows are kept; a line cut short is dropped, and so is
// the rest of its page when the cut line belongs to the last whole row's page or is too short to
// say which page it belongs to (that page is then asked for again).
TEST(ExportResume, KeepsWholeRowsAndNeverAPartOfTheCutPage) {
    struct Line {
        std::size_t start, end;
        std::int32_t page;            // 0: the preamble
        std::size_t page_digits_end;  // where the page number is complete, with what closes it
    };
    for (const ExportFormat format : {ExportFormat::csv, ExportFormat::jsonl}) {
        for (const bool mark : {false, true}) {
            if (mark && format == ExportFormat::jsonl) continue;
            std::string full = exports::export_preamble(format, mark);
            std::vector<Line> lines;
            if (!full.empty()) lines.push_back({0, full.size(), 0, 0});
            for (const ExportRow& row : kRows) {
                const std::size_t start = full.size();
                exports::append_row(full, format, row, true);
                const std::size_t opening = format == ExportFormat::csv
                                                ? std::string_view("f,").size()
                                                : std::string_view(R"({"forum":"f","page":")").size();
                lines.push_back({start, full.size(), std::stoi(row.page), start + opening + row.page.size() + 1});
            }
            for (std::size_t cut = 0; cut <= full.size(); ++cut) {
                SCOPED_TRACE(std::string(format == ExportFormat::csv ? "csv" : "jsonl") + (mark ? " with mark" : "") +
                             " cut at " + std::to_string(cut));
                // The model: the whole rows before the cut, and the line it falls in.
                std::size_t keep = 0;
                std::optional<std::int32_t> last;
                const Line* cut_line = nullptr;
                for (const Line& line : lines) {
                    if (line.end <= cut) {
                        keep = line.end;
                        if (line.page > 0) last = line.page;
                    } else if (line.start < cut) {
                        cut_line = &line;
                    }
                }
                if (cut_line != nullptr && last) {
                    const bool tells_page = cut >= cut_line->page_digits_end;
                    if (!tells_page || cut_line->page == *last) {
                        const auto first_of_last = std::find_if(lines.begin(), lines.end(),
                                                                [&](const Line& line) { return line.page == *last; });
                        keep = first_of_last->start;
                        last = first_of_last == lines.begin() || std::prev(first_of_last)->page == 0
                                   ? std::nullopt
                                   : std::optional(std::prev(first_of_last)->page);
                    }
                }
                std::size_t rows_kept = 0;
                for (const Line& line : lines) rows_kept += line.page > 0 && line.end <= keep;

                const std::string content = full.substr(0, cut);
                std::vector<std::string> names;
                const exports::ResumePoint point =
                    exports::resume_point(content, format, format == ExportFormat::csv,
                                          [&](const ExportRow& row) { names.push_back(row.name); });
                EXPECT_EQ(point.keep_bytes, keep);
                EXPECT_EQ(point.dropped_bytes, cut - keep);
                EXPECT_EQ(point.last_page, last);
                EXPECT_EQ(names.size(), rows_kept);
                EXPECT_EQ(point.rows, rows_kept);
                EXPECT_EQ(point.has_preamble, keep > 0 || format == ExportFormat::jsonl);
            }
        }
    }
}

TEST(ExportResume, RefusesAFileThatIsNoSuchExport) {
    const struct {
        const char* title;
        ExportFormat format;
        std::string content;
        const char* message;
    } cases[] = {
        {"another header", ExportFormat::csv, "name,rank\nx,1\n", "line 1"},
        {"a row of six fields", ExportFormat::csv, std::string(exports::kCsvHeader) + "f,1,1,a,2,3\n", "line 2"},
        {"the header before the forum column", ExportFormat::csv, "page,rank,name,level,experience,rank_change\n",
         "header line"},
        {"no page number", ExportFormat::csv, std::string(exports::kCsvHeader) + "f,one,1,a,2,3,-\n", "no page number"},
        {"a cell the guard would have changed: written raw", ExportFormat::csv,
         std::string(exports::kCsvHeader) + "f,1,1,=1+1,2,3,-\n", "--raw-cells"},
        {"CSV read as JSON Lines", ExportFormat::jsonl, std::string(exports::kCsvHeader), "line 1"},
        {"a number instead of a text", ExportFormat::jsonl,
         R"({"forum":"f","page":1,"rank":"1","name":"a","level":"1","experience":"1","rank_change":""})"
         "\n",
         "page"},
        {"a missing key", ExportFormat::jsonl,
         R"({"forum":"f","page":"1","rank":"1","name":"a","level":"1","experience":"1"})"
         "\n",
         "seven keys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        try {
            exports::resume_point(c.content, c.format, c.format == ExportFormat::csv, [](const ExportRow&) {});
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
