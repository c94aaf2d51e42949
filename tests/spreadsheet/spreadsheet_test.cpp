// An export opened in a spreadsheet exactly as the README says. A forum whose members are named
// like numbers, dates, times, truth values and percentages is exported by the real
// korvel-ranvik-cli from a loopback server; LibreOffice Calc, headless, opens the CSV with the
// import options the README's command gives and the workbook as it is, and saves each as
// OpenDocument, which Python's zipfile and xml.etree read back (read_sheet.py). Every forum, member
// name and rank change must come back as the text it was, in a text cell.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sample_server/page_markup.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/loopback_server.h"
#include "tests/support/page_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;
using testing_support::run_to_completion;

// A LibreOffice run takes a few seconds; its first, which makes the profile, and any on a loaded
// machine take longer. A run that does not end within this is stopped and fails the test.
constexpr std::chrono::seconds kOfficeLimit{240};

// Names a spreadsheet reads as something else when it guesses each cell's type: leading zeros
// dropped, a long number rounded, a date, a time, a number in scientific notation, a truth value,
// a percentage, a fraction or date, a number with a group separator, a number with its sign.
const std::vector<std::string> kLookalikeNames = {
    "0012345", "12345678901234567890", "2024-01-02", "12:30", "1e5", "TRUE", "50%", "3/4", "1,234", "+86"};
// The forum's name is a date too: its column is text like the names.
constexpr const char* kForum = "2024-01-02";
const std::vector<std::string> kColumns = {"forum", "page", "rank", "name", "level", "experience", "rank_change"};

std::vector<sample_forum::Member> lookalike_members() {
    std::vector<sample_forum::Member> members;
    for (std::size_t i = 0; i < kLookalikeNames.size(); ++i) {
        sample_forum::Member member;
        member.rank = static_cast<std::int32_t>(i + 1);
        member.name = kLookalikeNames[i];
        member.level = static_cast<std::int32_t>(1 + i % 18);
        member.experience = 5000 - static_cast<std::int64_t>(i) * 100;
        member.change = static_cast<sample_forum::RankChange>(i % 3);
        member.change_amount = member.change == sample_forum::RankChange::unchanged ? 0 : 1 + static_cast<int>(i) * 4;
        members.push_back(member);
    }
    return members;
}

// The rank change as an export writes it: "-" unchanged, else the arrow and the places.
std::string rank_change(const sample_forum::Member& member) {
    switch (member.change) {
    case sample_forum::RankChange::up: return "↑" + std::to_string(member.change_amount);
    case sample_forum::RankChange::down: return "↓" + std::to_string(member.change_amount);
    default: return "-";
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The --infilter option of the README's command that converts an export into a spreadsheet
// ("soffice --headless --convert-to ods --infilter=... FILE"): what this test opens the CSV with.
std::string readme_csv_filter() {
    std::istringstream readme(read_file(KR_README_PATH));
    const std::string command = "soffice --headless --convert-to ods --infilter=";
    for (std::string line; std::getline(readme, line);) {
        const std::size_t at = line.find(command);
        if (at == std::string::npos) continue;
        const std::size_t start = at + command.size();
        return line.substr(start, line.find(' ', start) - start);
    }
    return "";
}

class ExportInASpreadsheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing_support::unset_proxy_variables(); }

    ExportInASpreadsheet() {
        server_.set_handler([](const httplib::Request& request, httplib::Response& response) {
            sample_forum::PageContents contents;
            contents.forum_name = request.get_param_value("kw");
            contents.page = std::stoi(request.get_param_value("pn"));
            contents.pages = 1;
            if (contents.page == 1) contents.members = lookalike_members();
            contents.member_count_text = std::to_string(kLookalikeNames.size());
            response.set_content(sample_forum::page_of(contents, testing_support::kTestImageHost),
                                 "text/html; charset=GBK");
        });
    }

    // Exports the forum with `options` into `file` through the real command-line companion.
    void export_forum(const std::string& file, const std::vector<std::string>& options) {
        std::vector<std::string> arguments = {"export", kForum, "-o", file, "--delay", "0"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const testing_support::Completed run =
            run_to_completion(KR_CLI_PATH, arguments,
                              {{"KORVEL_RANVIK_WEB_HOST", server_.host()},
                               {"KORVEL_RANVIK_IMAGE_HOST", std::string(testing_support::kTestImageHost)}});
        ASSERT_EQ(run.exit_status, 0) << run.err;
    }

    // Converts `file` into OpenDocument with LibreOffice (with `filter` as its import options
    // when given), in a profile of the test's own, and returns the first sheet as read_sheet.py
    // reads it.
    json open_in_calc(const std::string& file, const std::string& filter) {
        std::vector<std::string> arguments = {"-env:UserInstallation=file://" + dir_.file("office-profile"),
                                              "--headless", "--convert-to", "ods"};
        if (!filter.empty()) arguments.push_back("--infilter=" + filter);
        arguments.insert(arguments.end(), {"--outdir", dir_.file("sheets"), file});
        const testing_support::Completed office =
            run_to_completion(KR_SOFFICE_PATH, arguments, {{"HOME", dir_.path()}}, kOfficeLimit);
        EXPECT_EQ(office.exit_status, 0) << "soffice (libreoffice-calc-nogui, scripts/setup --for-tests installs it) "
                                         << office.out << office.err;
        const std::string stem = file.substr(file.rfind('/') + 1, file.rfind('.') - file.rfind('/') - 1);
        const std::string sheet = dir_.file("sheets/" + stem + ".ods");
        const testing_support::Completed read = run_to_completion(KR_PYTHON3_PATH, {KR_SHEET_READER, sheet});
        EXPECT_EQ(read.exit_status, 0) << "no sheet " << sheet << " from soffice: " << office.out << office.err
                                       << read.err;
        return read.exit_status == 0 ? json::parse(read.out) : json::array();
    }

    // Every text column of every member is a text cell holding exactly what was exported.
    static void expect_text_kept(const json& rows) {
        ASSERT_EQ(rows.size(), kLookalikeNames.size() + 1) << rows.dump();
        for (std::size_t column = 0; column < kColumns.size(); ++column) {
            EXPECT_EQ(rows[0][column], json::array({"string", kColumns[column]}));
        }
        const std::vector<sample_forum::Member> members = lookalike_members();
        for (std::size_t i = 0; i < members.size(); ++i) {
            SCOPED_TRACE("member " + members[i].name);
            const json& row = rows[i + 1];
            ASSERT_EQ(row.size(), kColumns.size()) << row.dump();
            EXPECT_EQ(row[0], json::array({"string", kForum}));
            EXPECT_EQ(row[3], json::array({"string", members[i].name}));
            EXPECT_EQ(row[6], json::array({"string", rank_change(members[i])}));
        }
    }

    testing_support::LoopbackServer server_;
    testing_support::TempDir dir_{"korvel-ranvik-spreadsheet"};
};

TEST_F(ExportInASpreadsheet, ACsvOpenedAsTheReadmeSaysKeepsEveryNameAndRankChangeAsText) {
    const std::string filter = readme_csv_filter();
    ASSERT_FALSE(filter.empty()) << "the README gives no soffice command to open an export with";
    const std::string csv = dir_.file("lookalikes.csv");
    export_forum(csv, {});
    // The CSV itself holds the names as they are (none needs the spreadsheet guard).
    const std::string written = read_file(csv);
    for (const std::string& name : kLookalikeNames) EXPECT_NE(written.find(name), std::string::npos) << name;
    expect_text_kept(open_in_calc(csv, filter));
}

TEST_F(ExportInASpreadsheet, AWorkbookKeepsEveryNameAndRankChangeAsTextWhateverTheImportOptions) {
    const std::string workbook = dir_.file("lookalikes.xlsx");
    export_forum(workbook, {"--format", "xlsx"});
    expect_text_kept(open_in_calc(workbook, ""));
}

}  // namespace
