/*
 * Builds the JSON that parse and fetch print for one parsed page. page_warnings gathers the column
 * checks, to_json lays out an ordered object with GBK text turned into UTF-8, and print_page
 * writes it in one call. Only after that write succeeds is a single warning line joined for
 * stderr, so stdout is complete before anything is warned.
 */
#include "cli/page_json.h"

#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/say.h"
#include "platform/fd_io.h"
#include "ranking/page_checks.h"
#include "text/gbk.h"

namespace cli {

namespace {

// What may be wrong with the page's columns (ranking/page_checks.h), one line each: a column that
// would shift against the members, the rank changes that do not line up, a column without a match.
std::vector<std::string> page_warnings(const ranking::RankingPage& page) {
    const ranking::ColumnCheck check = ranking::check_columns(page.column_matches);
    std::vector<std::string> warnings;
    // The reason columns would shift, when there is one, comes first, ahead of the lesser column
    // warnings.
    if (!check.usable()) warnings.push_back(ranking::shifted_column_reason(check, page.column_matches));
    for (std::string& warning : ranking::column_warnings(check, page.column_matches))
        warnings.push_back(std::move(warning));
    return warnings;
}

nlohmann::ordered_json to_json(const ranking::RankingPage& page, const std::vector<std::string>& warnings) {
    nlohmann::ordered_json result;
    // A page that states no count gives null rather than an empty string.
    result["member_count"] = page.member_count ? nlohmann::ordered_json(text::gbk_to_utf8(*page.member_count))
                                               : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const ranking::RankingRow& row : page.rows) {
        nlohmann::ordered_json cells = nlohmann::ordered_json::array();
        // Every row becomes exactly kRankingColumns cells, read by index through row_cell, so all
        // rows have the same width.
        for (int column = 0; column < ranking::kRankingColumns; ++column)
            cells.push_back(text::gbk_to_utf8(ranking::row_cell(row, column)));
        rows.push_back(std::move(cells));
    }
    result["rows"] = std::move(rows);
    result["warnings"] = warnings;
    return result;
}

}  // namespace

void print_page(const ranking::RankingPage& page) {
    const std::vector<std::string> warnings = page_warnings(page);
    // The whole object goes out as one line ending in '\n'. write_all returns a nonzero errno on
    // failure, and that errno is reported with status kFailed.
    if (const int error = platform::write_all(STDOUT_FILENO, to_json(page, warnings).dump() + '\n')) {
        throw CommandError{kFailed, std::string("cannot write the result to stdout: ") + std::strerror(error)};
    }
    if (!warnings.empty()) {
        std::string line = "the page's layout may have changed: ";
        // The warnings are joined with "; ": two warnings A and B give "the page's layout may have
        // changed: A; B".
        for (std::size_t i = 0; i < warnings.size(); ++i) line += (i == 0 ? "" : "; ") + warnings[i];
        warn(line);
    }
}

}  // namespace cli
