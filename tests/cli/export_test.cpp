// korvel-ranvik-cli export, the real binary, against a loopback server that serves the sample
// forum's pages and makes chosen pages fail: a table of faults and one of exports continued with
// --resume, each row run on its own and checked row by row against what the pages hold and byte for
// byte against an export that ran without trouble. Files go to the test process's own temporary
// folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sample_server/sample_forum.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_names.h"
#include "tests/support/text_lines.h"
#include "tests/support/whole_file.h"

namespace {

using nlohmann::json;
using sample_forum::Member;
using testing_support::lines_of;
using testing_support::read_whole_file;
using testing_support::run_to_completion;

const std::string kCli = KR_CLI_PATH;
const std::string kPython = KR_PYTHON3_PATH;
constexpr const char* kImageHost = "static.tieba.baidu.com";
using Row = std::vector<std::string>;  // forum, page, rank, name, level, experience, rank change

// A member whose name the page writes differently: `written` (GBK, as on the page) must read
// back as `name` (UTF-8) once its character references are decoded.
struct Rename {
    std::string written;
    std::string name;
};

// What the server does besides serving the sample forum.
struct Faults {
    std::map<std::int32_t, int> failures = {};    // page -> how many 503 answers come before the page
    std::int32_t verification_page = 0;           // redirected to a verification page on another host name
    bool moving = false;                          // page 2 lists page 1's last member first (the ranking moved)
    std::map<std::int32_t, Rename> renamed = {};  // rank -> its name
    int failure_status = 503;                     // of the failures above
    std::string retry_after = {};                 // sent with them: seconds, or "date+N" for the HTTP date N s on
    bool cookie_check = false;                    // a request without the cookie is sent back to itself, setting it
    std::int32_t no_levels_page = 0;              // this page's level cells lose their markup: no level matches
    std::int32_t change_image_gone_page = 0;      // this page's first rank-change image is gone
};

// The HTTP date `seconds` from now.
std::string http_date_in(int seconds) {
    const std::time_t when = std::time(nullptr) + seconds;
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

constexpr const char* kChangeImage = "<img src=\"http://static.tieba.baidu.com/tb/static-member/img/furank_num_";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string change_text(const Member& member) {
    switch (member.change) {
    case sample_forum::RankChange::up: return "↑" + std::to_string(member.change_amount);
    case sample_forum::RankChange::down: return "↓" + std::to_string(member.change_amount);
    default: return "-";
    }
}

// The page as the server sends it, and the rows an export must write for it.
std::string served_page(const std::string& forum, std::int32_t page, const Faults& faults) {
    std::string body = sample_forum::ranking_page(forum, page, kImageHost);
    for (const Member& member : sample_forum::members_on_page(forum, page)) {
        const auto renamed = faults.renamed.find(member.rank);
        if (renamed != faults.renamed.end()) {
            body = replace_all(body, sample_forum::name_as_written(member), renamed->second.written);
        }
    }
    if (faults.moving && page == 2) {
        body = replace_all(body, sample_forum::name_as_written(sample_forum::members_on_page(forum, 2).front()),
                           sample_forum::name_as_written(sample_forum::members_on_page(forum, 1).back()));
    }
    if (page == faults.no_levels_page) body = replace_all(body, "bg_lv", "bg_xx");
    if (page == faults.change_image_gone_page) {
        const std::size_t image = body.find(kChangeImage);
        if (image != std::string::npos) body.erase(image, body.find('>', image) + 1 - image);
    }
    return body;
}

struct Expected {
    std::vector<Row> rows;
    int repeats = 0;
    int missing = 0;
};

// A CSV cell as the export writes it with the spreadsheet guard: an apostrophe before a cell that
// begins with = + - @, a tab or CR (after any apostrophes), unless it is a plain number or a lone "-".
std::string guarded(const std::string& cell) {
    const std::size_t start = cell.find_first_not_of('\'');
    if (start == std::string::npos || std::string("=+-@\t\r").find(cell[start]) == std::string::npos) return cell;
    static const std::regex number(R"([-+]?[0-9]+(\.[0-9]+)?|-)");
    if (std::regex_match(cell, number)) return cell;
    return "'" + cell;
}

Expected expected_export(const std::string& forum, const Faults& faults, std::int32_t from, std::int32_t to) {
    Expected expected;
    std::set<std::string> seen;
    for (std::int32_t page = from; page <= to; ++page) {
        const std::vector<Member> members = sample_forum::members_on_page(forum, page);
        for (std::size_t i = 0; i < members.size(); ++i) {
            const Member& member = members[i];
            std::string name = member.name;
            if (faults.renamed.contains(member.rank)) name = faults.renamed.at(member.rank).name;
            if (faults.moving && page == 2 && i == 0) name = sample_forum::members_on_page(forum, 1).back().name;
            if (!seen.insert(name).second) {
                ++expected.repeats;
                ++expected.missing;
                continue;
            }
            expected.rows.push_back({forum, std::to_string(page), std::to_string(member.rank), name,
                                     page == faults.no_levels_page ? "" : std::to_string(member.level),
                                     std::to_string(member.experience),
                                     page == faults.change_image_gone_page ? "" : change_text(member)});
        }
    }
    return expected;
}

// The sample forum's pages behind a loopback server, with the faults of one case.
class ForumServer {
public:
    ForumServer() {
        server_.set_handler([this](const httplib::Request& request, httplib::Response& response) {
            if (request.path == "/verify") {
                response.set_content("<html><body>请输入验证码</body></html>", "text/html; charset=UTF-8");
                return;
            }
            const std::string forum = request.get_param_value("kw");
            const std::int32_t page = std::stoi(request.get_param_value("pn"));
            std::lock_guard lock(mutex_);
            if (faults_.cookie_check && request.get_header_value("Cookie").find("CHECK=passed") == std::string::npos) {
                response.set_header("Set-Cookie", "CHECK=passed; Path=/");
                response.set_redirect(request.target);
                return;
            }
            if (page == faults_.verification_page && verifying_) {
                response.set_redirect("http://localhost:" + std::to_string(server_.port()) + "/verify?from=furank",
                                      302);
                return;
            }
            if (failures_left_[page] > 0) {
                --failures_left_[page];
                response.status = faults_.failure_status;
                const std::string& after = faults_.retry_after;
                if (after.starts_with("date+")) {
                    response.set_header("Retry-After", http_date_in(std::stoi(after.substr(5))));
                } else if (!after.empty()) {
                    response.set_header("Retry-After", after);
                }
                response.set_content("busy", "text/plain");
                return;
            }
            response.set_content(served_page(forum, page, faults_), "text/html; charset=GBK");
        });
    }
    void set_faults(const Faults& faults) {
        std::lock_guard lock(mutex_);
        faults_ = faults;
        failures_left_ = faults.failures;
        verifying_ = true;
    }
    // The service lets the client through again.
    void stop_verifying() {
        std::lock_guard lock(mutex_);
        verifying_ = false;
    }
    std::vector<std::int32_t> pages_asked() const {
        std::vector<std::int32_t> pages;
        for (const auto& request : server_.requests()) {
            if (request.path == "/f/like/furank") pages.push_back(std::stoi(request.pn));
        }
        return pages;
    }
    void clear() { server_.clear_requests(); }
    std::string host() const { return server_.host(); }

private:
    testing_support::LoopbackServer server_;
    mutable std::mutex mutex_;
    Faults faults_;
    std::map<std::int32_t, int> failures_left_;
    bool verifying_ = true;
};

// Forums of the sample server with the shape a case needs and no name twice, found by name.
std::string forum_with(std::string_view prefix, std::int32_t min_members, std::int32_t max_members) {
    for (int i = 0;; ++i) {
        const std::string name = std::string(prefix) + std::to_string(i);
        const std::int32_t count = sample_forum::member_count(name);
        if (count < min_members || count > max_members) continue;
        std::set<std::string> names;
        for (std::int32_t rank = 1; rank <= count; ++rank) names.insert(sample_forum::member_at(name, rank).name);
        if (names.size() == static_cast<std::size_t>(count)) return name;
    }
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The rows of an export file, read by another program's reader: Python's csv module for CSV
// (the byte-order mark skipped), a JSON parser per line for JSON Lines. Each text is checked to be
// what the reading expects before it is read, so that a bad file fails the case with a message
// rather than an exception.
void read_rows(const std::string& path, bool jsonl, std::vector<Row>& rows) {
    const char* const keys[] = {"forum", "page", "rank", "name", "level", "experience", "rank_change"};
    if (jsonl) {
        for (const std::string& line : lines_of(read_whole_file(path))) {
            ASSERT_TRUE(json::accept(line)) << "not JSON: " << line;
            const json object = json::parse(line);
            ASSERT_TRUE(object.is_object()) << line;
            EXPECT_EQ(object.size(), 7u);
            Row row;
            for (const char* key : keys) {
                ASSERT_TRUE(object.contains(key) && object.at(key).is_string()) << key << " in " << line;
                row.push_back(object.at(key));
            }
            rows.push_back(row);
        }
        return;
    }
    const auto read =
        run_to_completion(kPython, {"-c",
                                    "import csv, json, sys\n"
                                    "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                                    "    sys.stdout.write(json.dumps(list(csv.reader(f, strict=True))))\n",
                                    path});
    EXPECT_EQ(read.exit_status, 0) << read.err;
    ASSERT_TRUE(json::accept(read.out)) << "Python's csv reader gave no JSON:\n" << read.out << read.err;
    const json records = json::parse(read.out);
    ASSERT_TRUE(records.is_array()) << read.out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i == 0) {
            EXPECT_EQ(records[0], json({"forum", "page", "rank", "name", "level", "experience", "rank_change"}));
            continue;
        }
        ASSERT_TRUE(records[i].is_array()) << records[i];
        for (const json& cell : records[i]) ASSERT_TRUE(cell.is_string()) << records[i];
        rows.push_back(records[i].get<Row>());
    }
}

std::string plural(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// ---------------------------------------------------------------------------------------------
// Two tables share the checks below: the faults of a service or a page and what the export shows
// of them, and the exports that stop (or find a file already there) and are continued with --resume.

// The forums the rows export, found once: 5 pages, the last partly filled; one without a count; one
// whose name begins with a dash.
const std::string& counted_forum() {
    static const std::string forum = forum_with("forum-", 81, 99);
    return forum;
}
const std::string& nocount_forum() {
    static const std::string forum = forum_with("nocount-", 41, 59);
    return forum;
}
const std::string& dash_forum() {
    static const std::string forum = forum_with("-dash-", 81, 99);
    return forum;
}

// The figures of the last summary line on `err`: members written, repeats dropped.
std::pair<int, int> summary_figures(const std::string& err) {
    static const std::regex summary(
        R"(export (complete|stopped): \d+ pages?, (\d+) members? written, (\d+) repeats? dropped)");
    std::smatch match;
    std::pair<int, int> figures{-1, -1};
    for (auto it = std::sregex_iterator(err.begin(), err.end(), summary); it != std::sregex_iterator(); ++it) {
        figures = {std::stoi((*it)[2]), std::stoi((*it)[3])};
    }
    return figures;
}

bool has_option(const std::vector<std::string>& options, const std::string& option) {
    return std::find(options.begin(), options.end(), option) != options.end();
}

// One row's export: the forum, the row's file and its reference (the same export without trouble),
// the command line, and the pages the file ends up holding.
struct ExportSetup {
    std::string forum;
    std::int32_t pages = 0;  // the forum's
    bool jsonl = false;
    bool raw = false;
    std::string path;
    std::string reference;
    std::vector<std::string> arguments;
    std::int32_t from = 1;
    std::int32_t to = 0;
};

// `options` besides FORUM, -o FILE and the fast pace and retries; a forum whose name begins with a
// dash is given after "--". With `file_decides_from`, the file already there says where the export
// goes on, so the file holds the pages from 1 whatever --from says.
ExportSetup export_setup(const std::string& title, const std::string& forum, const std::vector<std::string>& options,
                         bool dash_forum, std::int32_t file_ends_after, bool file_decides_from) {
    ExportSetup setup;
    setup.forum = forum;
    setup.pages = sample_forum::page_count(forum);
    setup.jsonl = has_option(options, "jsonl");
    setup.raw = has_option(options, "--raw-cells");
    const std::string stem =
        testing_support::process_temp_dir().file("export_" + testing_support::test_name_from(title));
    setup.path = stem + (setup.jsonl ? ".jsonl" : ".csv");
    setup.reference = stem + ".reference";
    std::remove(setup.path.c_str());
    std::remove(setup.reference.c_str());
    setup.arguments = {"export", forum, "-o", setup.path, "--delay", "0", "--retry-wait", "5"};
    if (dash_forum) setup.arguments = {"export", "-o", setup.path, "--delay", "0", "--retry-wait", "5"};
    setup.arguments.insert(setup.arguments.end(), options.begin(), options.end());
    if (dash_forum) setup.arguments.insert(setup.arguments.end(), {"--", forum});
    setup.to = file_ends_after > 0 ? file_ends_after : setup.pages;
    for (std::size_t i = 0; i + 1 < options.size(); ++i) {
        if (options[i] == "--from" && !file_decides_from) setup.from = std::stoi(options[i + 1]);
        if (options[i] == "--to") setup.to = std::stoi(options[i + 1]);
    }
    return setup;
}

// The row's pages as they read without the faults that make a download fail: what the reference
// export and a resumed export are served.
Faults pages_without_failures(const Faults& faults) {
    Faults content = faults;
    content.failures.clear();
    content.verification_page = 0;
    return content;
}

// What an export without trouble writes, with the same pages and options (for a forum whose pages
// themselves end the export early, what it writes up to there): always a fresh file from the first
// page.
testing_support::Completed run_reference(const ExportSetup& setup, bool file_decides_from,
                                         const testing_support::EnvironmentChanges& environment) {
    std::vector<std::string> reference_arguments = setup.arguments;
    std::replace(reference_arguments.begin(), reference_arguments.end(), setup.path, setup.reference);
    for (auto it = reference_arguments.begin(); it != reference_arguments.end();) {
        if (*it == "--resume") {
            it = reference_arguments.erase(it);
        } else if (*it == "--from" && file_decides_from) {
            it = reference_arguments.erase(it, it + 2);
        } else {
            ++it;
        }
    }
    return run_to_completion(kCli, reference_arguments, environment);
}

// The bytes of a file the export may not have made yet.
std::string bytes_so_far(const std::string& path) {
    return std::filesystem::exists(path) ? read_whole_file(path) : std::string();
}

// Waits (5 s at most) until the export has written `pages` pages (a header and 20 rows each for
// CSV), for what a row does to it while it runs.
void wait_for_pages(const ExportSetup& setup, std::size_t pages) {
    const std::size_t lines_wanted = pages * 20 + (setup.jsonl ? 0 : 1);
    for (int wait = 0; wait < 1000; ++wait) {
        const std::string so_far = bytes_so_far(setup.path);
        if (static_cast<std::size_t>(std::count(so_far.begin(), so_far.end(), '\n')) >= lines_wanted) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// What every first run must show: its status, nothing on stdout, the row's parts on stderr, the
// progress line only on a terminal, a summary line always (but not for a refused file), and each
// warning once however many pages show its fault.
void check_first_run(const testing_support::Completed& first, int status, const std::vector<std::string>& err_has,
                     bool terminal) {
    EXPECT_EQ(first.exit_status, status) << first.err;
    EXPECT_EQ(first.out, "");
    for (const std::string& part : err_has)
        EXPECT_NE(first.err.find(part), std::string::npos) << part << " in\n" << first.err;
    EXPECT_EQ(first.err.find("pages/s") != std::string::npos, terminal) << first.err;
    EXPECT_EQ(first.err.find('\r') != std::string::npos, terminal) << first.err;
    if (status != 2) {
        EXPECT_NE(first.err.find(status == 0 ? "export complete: " : "export stopped: "), std::string::npos)
            << first.err;
    }
    for (const std::string& part : err_has) {
        if (part.starts_with("warning: ")) {
            EXPECT_EQ(first.err.find("warning: ", first.err.find(part) + 1), std::string::npos) << first.err;
        }
    }
}

// The pages a first run asks for, in order: as a row lists them ({-1}: none), or else each page
// from the first to the last once, and one page more after a full last page when the pages state
// a count and nothing ends the export before its last page (the count may be behind the pages).
std::vector<std::int32_t> pages_to_ask(const std::vector<std::int32_t>& listed, const ExportSetup& setup,
                                       bool one_more_after_a_full_page) {
    std::vector<std::int32_t> pages = listed;
    if (pages.empty()) {
        for (std::int32_t page = setup.from; page <= setup.to; ++page) pages.push_back(page);
        if (one_more_after_a_full_page && sample_forum::member_count(setup.forum) % 20 == 0) {
            pages.push_back(setup.to + 1);
        }
    }
    if (pages == std::vector<std::int32_t>{-1}) pages.clear();
    return pages;
}

// Whatever stopped the first run, the summary counts the rows in the file, and the file holds only
// whole pages, as the export without trouble wrote them.
void check_summary_counts_the_file(const ExportSetup& setup, const std::string& err) {
    std::vector<Row> in_file;
    ASSERT_NO_FATAL_FAILURE(read_rows(setup.path, setup.jsonl, in_file));
    EXPECT_EQ(summary_figures(err).first, static_cast<int>(in_file.size())) << err;
    const std::string bytes = read_whole_file(setup.path);
    EXPECT_EQ(read_whole_file(setup.reference).substr(0, bytes.size()), bytes)
        << "only whole pages, as without trouble";
}

// The file in the end, row by row against the pages (into `expected`), and byte for byte against
// the export without trouble.
void check_file_holds_the_pages(const ExportSetup& setup, const Faults& faults, bool mark, Expected& expected) {
    expected = expected_export(setup.forum, faults, setup.from, setup.to);
    if (!setup.jsonl && !setup.raw) {
        for (Row& row : expected.rows) {
            for (std::string& cell : row) cell = guarded(cell);
        }
    }
    std::vector<Row> rows;
    ASSERT_NO_FATAL_FAILURE(read_rows(setup.path, setup.jsonl, rows));
    EXPECT_EQ(rows, expected.rows);
    EXPECT_EQ(read_whole_file(setup.path), read_whole_file(setup.reference));
    EXPECT_EQ(read_whole_file(setup.path)
                  .starts_with("\xEF\xBB\xBF"
                               "forum,page,rank,"),
              mark);
}

// ---------------------------------------------------------------------------------------------
// The fault table: what a faulty service or page does to an export that runs once, and what its
// file, stderr and exit status must show.

struct ExportFaultCase {
    const char* title;
    Faults faults = {};
    std::vector<std::string> options = {};       // besides FORUM, -o FILE and the fast pace and retries
    bool second_export_after_a_page = false;     // another export into the same file once a page is written
    bool terminal = false;                       // stderr is a pseudo-terminal
    int status = 0;                              // of the run
    std::vector<std::string> err_has = {};       // on its stderr
    std::vector<std::int32_t> pages_asked = {};  // in order; empty: the first to the last, once each
    bool nocount = false;                        // a forum whose pages state no member count
    std::string forum = "";                      // a sample forum of its own (its instructions), else counted_forum()
    std::int32_t file_ends_after = 0;            // the last page the file holds in the end; 0: the forum's last
};

std::vector<ExportFaultCase> export_fault_cases() {
    return {
        {.title = "a whole forum as CSV, its last page partly filled"},
        {.title = "a whole forum as JSON Lines", .options = {"--format", "jsonl"}},
        {.title = "from and to", .options = {"--from", "2", "--to", "3"}, .pages_asked = {2, 3}},
        {.title = "a forum without a member count ends at the first page without rows",
         .pages_asked = {1, 2, 3, 4},
         .nocount = true},
        {.title = "a page that fails twice, then comes",
         .faults = {.failures = {{3, 2}}},
         .pages_asked = {1, 2, 3, 3, 3, 4, 5}},
        {.title = "a ranking that moves: a member on two pages is written once",
         .faults = {.moving = true},
         .err_has = {"1 repeat dropped", "1 rank missing"}},
        {.title = "names with commas, quotes and line breaks, after a byte-order mark",
         .faults = {.renamed = {{4, {"a,b &quot;c&quot;", "a,b \"c\""}},
                                {14, {"two&#10;lines, &#39;q&#39;", "two\nlines, 'q'"}},
                                {24, {"cr&#13;&#10;lf\"", "cr\r\nlf\""}}}},
         .options = {"--bom"}},
        {.title = "names a spreadsheet would run are guarded in CSV", .forum = "members-90-formulas"},
        {.title = "names a spreadsheet would run, raw with --raw-cells",
         .options = {"--raw-cells"},
         .forum = "members-90-formulas"},
        {.title = "names a spreadsheet would run stay exact in JSON Lines",
         .options = {"--format", "jsonl"},
         .forum = "members-90-formulas"},
        {.title = "a second export into the same file is refused while the first goes on",
         .options = {"--delay", "250"},
         .second_export_after_a_page = true},
        {.title = "a count with group separators and a full last page: one page more is asked",
         .err_has = {"export complete: 52 pages, 1040 members written"},
         .forum = "members-1040-grouped"},
        {.title = "an empty page before the count's last page is a failed page",
         .status = 1,
         .err_has = {"stopped at page 2", "lists no members", "to continue, run: ", "70 ranks missing"},
         .pages_asked = {1, 2, 2, 2, 2},
         .forum = "members-90-empty-p2",
         .file_ends_after = 1},
        {.title = "the end of the service's list: a page answered with page 1 is not written",
         .err_has = {"the service lists ranks up to 40 of 90 members", "export complete: 2 pages, 40 members written"},
         .pages_asked = {1, 2, 3},
         .forum = "members-90-endafter-p2",
         .file_ends_after = 2},
        {.title = "a ranking that moved: a page that brings new ranks is written and the export goes on",
         .err_has = {"warning: page 2: the page lists ranks 20 to 39 rather than 21 to 40: the ranking moved",
                     "export complete: 3 pages, 59 members written, 1 repeat dropped, 1 rank missing"},
         .forum = "members-60-overlap-p2"},
        {.title = "a missing level cell stops the export at its page",
         .status = 1,
         .err_has = {"stopped at page 2: 19 level matches for 20 ranks", "level column"},
         .pages_asked = {1, 2},
         .forum = "members-90-nolevel-p2",
         .file_ends_after = 1},
        {.title = "a name with a line break stops the export at its page",
         .status = 1,
         .err_has = {"stopped at page 3", "name column"},
         .pages_asked = {1, 2, 3},
         .forum = "members-90-linebreak-p3",
         .file_ends_after = 2},
        {.title = "rank changes that do not line up are written empty with one warning",
         .faults = {.change_image_gone_page = 2},
         .err_has = {"warning: page 2: 19 rank change matches for 20 ranks"}},
        {.title = "a column without any match is warned about once and the export goes on",
         .faults = {.no_levels_page = 3},
         .err_has = {"warning: page 3: no level on the page"}},
        {.title = "the progress line on a terminal", .terminal = true, .err_has = {"page 5/5", "pages/s"}},
        {.title = "429 with Retry-After in seconds is waited out and counted as a retry",
         .faults = {.failures = {{3, 1}}, .failure_status = 429, .retry_after = "1"},
         .err_has = {"1 retry after waiting 1.00 s"},
         .pages_asked = {1, 2, 3, 3, 4, 5}},
        {.title = "503 with Retry-After as an HTTP date, shown on the progress line",
         .faults = {.failures = {{2, 1}}, .retry_after = "date+2"},
         .terminal = true,
         .err_has = {"page 2: HTTP 503, retry 1 of 3 in ", ", as the server asked", "1 retry after waiting "},
         .pages_asked = {1, 2, 2, 3, 4, 5}},
        {.title = "a cookie set with a redirect back is kept for the whole run",
         .faults = {.cookie_check = true},
         .pages_asked = {1, 1, 2, 3, 4, 5}},
    };
}

// A row in a failure message: its title.
void PrintTo(const ExportFaultCase& c, std::ostream* out) { *out << c.title; }

class CliExportFault : public ::testing::TestWithParam<ExportFaultCase> {};

TEST_P(CliExportFault, WritesEveryMemberOnceAndShowsWhatWentWrong) {
    const ExportFaultCase& c = GetParam();
    ForumServer server;
    const testing_support::EnvironmentChanges environment{{"KORVEL_RANVIK_WEB_HOST", server.host()}};
    const std::string forum = !c.forum.empty() ? c.forum : c.nocount ? nocount_forum() : counted_forum();
    const ExportSetup setup = export_setup(c.title, forum, c.options, false, c.file_ends_after, false);

    server.set_faults(pages_without_failures(c.faults));
    const auto clean = run_reference(setup, false, environment);
    if (c.file_ends_after == 0 || c.status == 0) {
        ASSERT_EQ(clean.exit_status, 0) << clean.err;
    }

    server.set_faults(c.faults);
    server.clear();
    testing_support::Completed first;
    if (!c.second_export_after_a_page) {
        first = run_to_completion(kCli, setup.arguments, environment, std::chrono::seconds(60),
                                  {.stderr_on_terminal = c.terminal});
    } else {
        const std::string err_path = setup.path + ".err";
        testing_support::RunningChild child(kCli, setup.arguments, environment, err_path);
        wait_for_pages(setup, 1);
        for (const bool resume : {false, true}) {
            std::vector<std::string> second = setup.arguments;
            if (resume) second.push_back("--resume");
            const auto refused = run_to_completion(kCli, second, environment);
            EXPECT_EQ(refused.exit_status, 2) << refused.err;
            EXPECT_EQ(refused.err, "korvel-ranvik-cli: " + setup.path + " is being written by another export\n");
        }
        first.exit_status = child.wait_for_exit(std::chrono::seconds(10));
        first.err = read_whole_file(err_path);
    }
    check_first_run(first, c.status, c.err_has, c.terminal);
    if (!c.second_export_after_a_page) {
        EXPECT_EQ(server.pages_asked(), pages_to_ask(c.pages_asked, setup, !c.nocount && c.file_ends_after == 0));
    }
    ASSERT_NO_FATAL_FAILURE(check_summary_counts_the_file(setup, first.err));

    Expected expected;
    ASSERT_NO_FATAL_FAILURE(check_file_holds_the_pages(setup, c.faults, has_option(c.options, "--bom"), expected));
    if (c.status == 0) {
        EXPECT_NE(first.err.find(plural(static_cast<int>(expected.rows.size()), "member", "members") + " written, " +
                                 plural(expected.repeats, "repeat", "repeats") + " dropped, " +
                                 plural(expected.missing, "rank", "ranks") + " missing"),
                  std::string::npos)
            << first.err;
    }
    std::remove(setup.path.c_str());
    std::remove(setup.reference.c_str());
}

INSTANTIATE_TEST_SUITE_P(Faults, CliExportFault, ::testing::ValuesIn(export_fault_cases()),
                         testing_support::title_as_test_name<ExportFaultCase>);

// ---------------------------------------------------------------------------------------------
// The resume table: an export that stops (a page that keeps failing, a signal, a full disk) and is
// run again as its last line says, and a file already there that --resume continues or refuses.

enum class Before { nothing, foreign_file, cut_in_page_3, other_forum, other_format };

struct ExportResumeCase {
    const char* title;
    Faults faults = {};
    std::vector<std::string> options = {};  // besides FORUM, -o FILE and the fast pace and retries
    Before before = Before::nothing;
    int signal_after_two_pages = 0;  // SIGINT, SIGTERM or SIGHUP once two pages are written
    // Rather sent once this page has been asked for (and answered with a Retry-After to wait out):
    // the summary then counts only the part of the wait that went by.
    std::int32_t signal_in_wait_at_page = 0;
    // Or sent while the export is busy with page 2: stderr is a pipe already full, so the page's
    // warning blocks there until the test reads it, after the signal.
    bool signal_while_page_2_warns = false;
    int status = 0;                         // of the first run
    std::vector<std::string> err_has = {};  // on the first run's stderr
    // Asked by the first run, in order; empty: the first to the last, once each; {-1}: none.
    std::vector<std::int32_t> pages_asked = {};
    bool resume = false;                           // then run it again as printed, with --resume, which completes
    bool dash_forum = false;                       // the forum's name begins with "-": given after "--"
    std::string forum = "";                        // a sample forum of its own (its instructions), else counted_forum()
    std::uint64_t file_size_limit = 0;             // the first run's files may grow to this many bytes (a full disk)
    std::vector<std::int32_t> resume_pages = {};   // asked by the run with --resume, when given
    std::vector<std::string> resume_err_has = {};  // on its stderr
};

std::vector<ExportResumeCase> export_resume_cases() {
    return {
        {.title = "a page that keeps failing stops the export",
         .faults = {.failures = {{3, 9}}},
         .status = 1,
         .err_has = {"stopped at page 3", "download failed after 4 attempts: HTTP 503", "--resume"},
         .pages_asked = {1, 2, 3, 3, 3, 3},
         .resume = true},
        {.title = "a verification page at page 4 stops it; --resume completes it",
         .faults = {.verification_page = 4},
         .status = 1,
         .err_has = {"stopped at page 4", "holds no ranking", "redirected to localhost",
                     "to continue, run: ", "--resume\n"},
         .pages_asked = {1, 2, 3, 4},
         .resume = true},
        {.title = "a member who moved across the resume point is dropped after the resume",
         .faults = {.failures = {{2, 9}}, .moving = true},
         .status = 1,
         .err_has = {"stopped at page 2", "export stopped: 1 page, 20 members written, 0 repeats dropped"},
         .pages_asked = {1, 2, 2, 2, 2},
         .resume = true,
         .resume_pages = {2, 3, 4, 5},
         .resume_err_has = {"export complete: 4 pages, ", " members written, 1 repeat dropped, 1 rank missing",
                            "(continued after 20 rows)"}},
        {.title = "guarded names read back on resume are the same members",
         .faults = {.failures = {{2, 9}}, .moving = true},
         .status = 1,
         .err_has = {"stopped at page 2"},
         .pages_asked = {1, 2, 2, 2, 2},
         .resume = true,
         .forum = "members-90-formulas",
         .resume_pages = {2, 3, 4, 5},
         .resume_err_has = {"1 repeat dropped"}},
        {.title = "SIGINT in the middle, then --resume",
         .options = {"--delay", "250"},
         .signal_after_two_pages = SIGINT,
         .status = 130,
         .err_has = {"interrupted by SIGINT", "to continue, run: "},
         .resume = true},
        {.title = "SIGTERM in the middle of JSON Lines, then --resume",
         .options = {"--delay", "250", "--format", "jsonl"},
         .signal_after_two_pages = SIGTERM,
         .status = 143,
         .err_has = {"interrupted by SIGTERM", "to continue, run: "},
         .resume = true},
        {.title = "a full disk while writing the file: whole pages kept, the summary counts them",
         .status = 1,
         .err_has = {"cannot write", "File too large", "to continue, run: "},
         .pages_asked = {1, 2, 3},
         .resume = true,
         .file_size_limit = 2048},
        {.title = "a file whose last line was cut: the cut page is asked for again",
         .options = {"--resume"},
         .before = Before::cut_in_page_3,
         .status = 0,
         .err_has = {"incomplete line"},
         .pages_asked = {3, 4, 5}},
        {.title = "resume from a page past the file's next page is refused",
         .options = {"--resume", "--from", "5"},
         .before = Before::cut_in_page_3,
         .status = 2,
         .err_has = {"the file's next page is 3"},
         .pages_asked = {-1}},
        {.title = "an existing file is refused and left as it is",
         .before = Before::foreign_file,
         .status = 2,
         .pages_asked = {-1}},
        {.title = "another forum's file is refused and left as it is",
         .options = {"--resume"},
         .before = Before::other_forum,
         .status = 2,
         .err_has = {"\"someone else\"", "not \"forum-"},
         .pages_asked = {-1}},
        {.title = "a JSON Lines file is not continued as CSV",
         .options = {"--resume"},
         .before = Before::other_format,
         .status = 2,
         .err_has = {"a JSON Lines export, not CSV"},
         .pages_asked = {-1}},
        {.title = "SIGHUP in the middle is taken as SIGTERM, then --resume",
         .options = {"--delay", "250"},
         .signal_after_two_pages = SIGHUP,
         .status = 129,
         .err_has = {"interrupted by SIGHUP after page 2", "to continue, run: "},
         .resume = true},
        {.title = "SIGTERM during a Retry-After wait counts the time waited so far, then --resume",
         .faults = {.failures = {{3, 1}}, .failure_status = 429, .retry_after = "60"},
         .options = {"--delay", "0"},
         .signal_after_two_pages = SIGTERM,
         .signal_in_wait_at_page = 3,
         .status = 143,
         .err_has = {"interrupted by SIGTERM after page 2", "to continue, run: ", ", 1 retry after waiting "},
         .resume = true},
        {.title = "SIGINT while a page is handled ends the export before the next request, then --resume",
         .faults = {.change_image_gone_page = 2},
         .options = {"--delay", "0"},
         .signal_after_two_pages = SIGINT,
         .signal_while_page_2_warns = true,
         .status = 130,
         .err_has = {"warning: page 2: 19 rank change matches", "interrupted by SIGINT after page 2",
                     "to continue, run: ", "export stopped: 2 pages, "},
         .resume = true},
        {.title = "SIGTERM while a page is handled ends the export before the next request, then --resume",
         .faults = {.change_image_gone_page = 2},
         .options = {"--delay", "50", "--format", "jsonl"},
         .signal_after_two_pages = SIGTERM,
         .signal_while_page_2_warns = true,
         .status = 143,
         .err_has = {"warning: page 2: 19 rank change matches", "interrupted by SIGTERM after page 2",
                     "to continue, run: ", "export stopped: 2 pages, "},
         .resume = true},
        {.title = "a 429 that keeps coming uses up the retries, then --resume",
         .faults = {.failures = {{4, 9}}, .failure_status = 429, .retry_after = "0"},
         .status = 1,
         .err_has = {"stopped at page 4", "download failed after 4 attempts: HTTP 429",
                     "3 retries after waiting 0.00 s"},
         .pages_asked = {1, 2, 3, 4, 4, 4, 4},
         .resume = true},
        {.title = "a forum whose name begins with a dash continues as printed",
         .faults = {.failures = {{3, 9}}},
         .status = 1,
         .err_has = {"stopped at page 3", "--resume -- -"},
         .pages_asked = {1, 2, 3, 3, 3, 3},
         .resume = true,
         .dash_forum = true},
    };
}

// A row in a failure message: its title.
void PrintTo(const ExportResumeCase& c, std::ostream* out) { *out << c.title; }

// What the row's file holds before the export starts (`reference` is the export without trouble).
std::string file_before(Before before, const std::string& forum, const std::string& reference) {
    switch (before) {
    case Before::nothing: return "";
    case Before::foreign_file: return "name,score\nsomeone,1\n";
    case Before::other_forum:
        return std::string("forum,page,rank,name,level,experience,rank_change\n") + "someone else,1,1,a,1,1,-\n";
    case Before::other_format:
        return R"({"forum":")" + forum +
               R"(","page":"1","rank":"1","name":"a","level":"1","experience":"1","rank_change":"-"})"
               "\n";
    case Before::cut_in_page_3: {
        // Half of the fifth row of page 3: the rows before it stay, page 3 is asked for again.
        const std::string whole = read_whole_file(reference);
        std::size_t at = whole.find("\n" + forum + ",3,");
        for (int row = 0; row < 4; ++row) at = whole.find('\n', at + 1);
        return whole.substr(0, at + 8 + forum.size());
    }
    }
    return "";
}

// Runs the export with stderr on a pipe that is full before it starts, and sends `signal_number`
// once the export is blocked writing on it: the first line it writes there is page 2's warning,
// while it is busy with page 2. Then reads the pipe, which lets it go on. Its exit status and what
// it wrote on stderr.
testing_support::Completed interrupted_while_a_page_warns(const ExportSetup& setup,
                                                          const testing_support::EnvironmentChanges& environment,
                                                          int signal_number) {
    testing_support::Completed run;
    const std::string fifo = setup.path + ".stderr";
    ::unlink(fifo.c_str());
    if (::mkfifo(fifo.c_str(), 0600) != 0) return run;
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0 || ::fcntl(reader, F_SETPIPE_SZ, 4096) <= 0) return run;
    std::size_t filled = 0;
    {
        const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string block(512, '.');
        for (ssize_t n = 0; (n = ::write(filler, block.data(), block.size())) > 0;)
            filled += static_cast<std::size_t>(n);
        ::close(filler);
    }
    testing_support::RunningChild child(kCli, setup.arguments, environment, fifo);
    // Blocked in write(2) on its stderr, as /proc tells its system call and first argument.
    const std::string writing_stderr = std::to_string(SYS_write) + " 0x2 ";
    bool blocked = false;
    for (int wait = 0; wait < 2000 && !blocked; ++wait) {
        std::ifstream syscall("/proc/" + std::to_string(child.pid()) + "/syscall");
        std::string line;
        std::getline(syscall, line);
        blocked = line.starts_with(writing_stderr);
        if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(blocked) << "the export never blocked on its stderr";
    EXPECT_EQ(testing_support::lines_of(bytes_so_far(setup.path)).size(), setup.jsonl ? 20u : 21u)
        << "busy with page 2, page 1 written";
    child.send_signal(signal_number);
    std::string err;
    char buffer[4096];
    for (int wait = 0; wait < 2000; ++wait) {
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n > 0) {
            err.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;  // the export has gone, and its stderr with it
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    run.exit_status = child.wait_for_exit(std::chrono::seconds(5));
    run.err = err.size() >= filled ? err.substr(filled) : "";
    ::close(reader);
    ::unlink(fifo.c_str());
    return run;
}

class CliExportResume : public ::testing::TestWithParam<ExportResumeCase> {};

TEST_P(CliExportResume, WritesEveryMemberOnceAndContinuesWhereItStopped) {
    const ExportResumeCase& c = GetParam();
    ForumServer server;
    const testing_support::EnvironmentChanges environment{{"KORVEL_RANVIK_WEB_HOST", server.host()}};
    const std::string forum = !c.forum.empty() ? c.forum : c.dash_forum ? dash_forum() : counted_forum();
    const bool file_decides_from = c.before == Before::cut_in_page_3;
    const ExportSetup setup = export_setup(c.title, forum, c.options, c.dash_forum, 0, file_decides_from);

    const Faults content = pages_without_failures(c.faults);
    server.set_faults(content);
    const auto clean = run_reference(setup, file_decides_from, environment);
    ASSERT_EQ(clean.exit_status, 0) << clean.err;

    const std::string before = file_before(c.before, forum, setup.reference);
    if (c.before != Before::nothing) write_bytes(setup.path, before);

    server.set_faults(c.faults);
    server.clear();
    testing_support::Completed first;
    if (c.signal_after_two_pages == 0) {
        first = run_to_completion(kCli, setup.arguments, environment, std::chrono::seconds(60),
                                  {.file_size_limit = c.file_size_limit});
    } else if (c.signal_while_page_2_warns) {
        first = interrupted_while_a_page_warns(setup, environment, c.signal_after_two_pages);
        ASSERT_FALSE(first.err.empty()) << "stderr could not be read";
        EXPECT_EQ(server.pages_asked(), (std::vector<std::int32_t>{1, 2})) << "nothing asked after the signal";
    } else {
        const std::string err_path = setup.path + ".err";
        testing_support::RunningChild child(kCli, setup.arguments, environment, err_path);
        wait_for_pages(setup, 2);
        if (c.signal_in_wait_at_page > 0) {
            const auto asked = [&] {
                const std::vector<std::int32_t> pages = server.pages_asked();
                return std::find(pages.begin(), pages.end(), c.signal_in_wait_at_page) != pages.end();
            };
            for (int wait = 0; wait < 1000 && !asked(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The answer is on its way back: the export is in the wait it asks for by now.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        child.send_signal(c.signal_after_two_pages);
        first.exit_status = child.wait_for_exit(std::chrono::seconds(5));
        first.err = read_whole_file(err_path);
        const std::string written = read_whole_file(setup.path);
        EXPECT_LT(std::count(written.begin(), written.end(), '\n'), setup.jsonl ? 100 : 101) << "it ran to the end";
        EXPECT_EQ(read_whole_file(setup.reference).substr(0, written.size()), written)
            << "the pages written stay whole";
    }
    check_first_run(first, c.status, c.err_has, false);
    if (c.signal_in_wait_at_page > 0) {
        // Not the 60 s the server asked for: the part of the wait that went by before the signal.
        std::smatch waited;
        ASSERT_TRUE(std::regex_search(first.err, waited, std::regex(R"(, 1 retry after waiting ([0-9.]+) s)")))
            << first.err;
        EXPECT_LT(std::stod(waited[1]), 30.0) << first.err;
    }
    if (c.signal_after_two_pages == 0) {
        EXPECT_EQ(server.pages_asked(), pages_to_ask(c.pages_asked, setup, true));
    }

    if (c.status == 2) {
        EXPECT_EQ(read_whole_file(setup.path), before) << "a refused file is left as it was";
        EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 1) << first.err;
        EXPECT_NE(first.err.find(setup.path), std::string::npos) << first.err;
        return;
    }
    if (c.before == Before::nothing) {
        ASSERT_NO_FATAL_FAILURE(check_summary_counts_the_file(setup, first.err));
    }
    if (c.resume) {
        // The line printed is the command that continues it.
        const std::string marker = "to continue, run: ";
        const std::size_t marked = first.err.find(marker);
        ASSERT_NE(marked, std::string::npos) << first.err;
        const std::size_t start = marked + marker.size();
        const std::string printed = first.err.substr(start, first.err.find('\n', start) - start);
        // --resume is an option only before a "--".
        std::vector<std::string> resumed_arguments = setup.arguments;
        resumed_arguments.insert(std::find(resumed_arguments.begin(), resumed_arguments.end(), "--"), "--resume");
        std::string expected_command = kCli;
        for (const std::string& argument : resumed_arguments) expected_command += " " + argument;
        EXPECT_EQ(printed, expected_command);
        server.stop_verifying();
        server.set_faults(content);
        server.clear();
        // Run as printed: split into words by the shell's rules, as Python's shlex reads them (no
        // shell is started by the tests), and those words run.
        const auto resumed = run_to_completion(
            kPython,
            {"-c", "import os, shlex, sys\nwords = shlex.split(sys.argv[1])\nos.execv(words[0], words)\n", printed},
            environment);
        EXPECT_EQ(resumed.exit_status, 0) << resumed.err;
        EXPECT_NE(resumed.err.find("export complete: "), std::string::npos) << resumed.err;
        if (!c.resume_pages.empty()) {
            EXPECT_EQ(server.pages_asked(), c.resume_pages);
        }
        for (const std::string& part : c.resume_err_has) {
            EXPECT_NE(resumed.err.find(part), std::string::npos) << part << " in\n" << resumed.err;
        }
    }

    Expected expected;
    ASSERT_NO_FATAL_FAILURE(check_file_holds_the_pages(setup, c.faults, has_option(c.options, "--bom"), expected));
    std::remove(setup.path.c_str());
    std::remove(setup.reference.c_str());
}

INSTANTIATE_TEST_SUITE_P(Resume, CliExportResume, ::testing::ValuesIn(export_resume_cases()),
                         testing_support::title_as_test_name<ExportResumeCase>);

// An output whose reader goes away or stalls: the export neither dies unheard nor waits for ever.
// Each row runs the real binary against the loopback server.
enum class Reader { goes_away_after_a_line, stalls_on_a_fifo };
struct OutputCase {
    const char* title;
    Reader reader;
    int signal_number = 0;  // sent once the reader has stalled
    int status = 0;
    const char* err_has = "";
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.title; }

class CliExportOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(CliExportOutput, EndsPromptlyWithWholeRowsAndOneLineThatSaysWhy) {
    const OutputCase& c = GetParam();
    ForumServer server;
    const testing_support::EnvironmentChanges environment{{"KORVEL_RANVIK_WEB_HOST", server.host()}};
    const std::string stem =
        testing_support::process_temp_dir().file("output_" + testing_support::test_name_from(c.title));
    const std::string err_path = stem + ".err";
    // 20 pages or more: more than the pipe holds.
    static const std::string forum = forum_with("long-", 400, 480);
    std::vector<std::string> arguments{"export", forum, "--delay", "50"};
    int fifo_reader = -1;
    if (c.reader == Reader::stalls_on_a_fifo) {
        ::unlink(stem.c_str());
        ASSERT_EQ(::mkfifo(stem.c_str(), 0600), 0);
        // A reader that never reads, of a pipe that holds one memory page: the export's second page
        // fills it and its write blocks.
        fifo_reader = ::open(stem.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifo_reader, 0);
        ASSERT_GT(::fcntl(fifo_reader, F_SETPIPE_SZ, 4096), 0);
        arguments.insert(arguments.end(), {"-o", stem});
    }
    testing_support::RunningChild child(kCli, arguments, environment, err_path);
    if (c.reader == Reader::goes_away_after_a_line) {
        // `export FORUM | head -1`.
        EXPECT_EQ(child.read_line(std::chrono::seconds(10)), "forum,page,rank,name,level,experience,rank_change");
        child.close_output();
    } else {
        // Full once what it holds stops growing for half a second, ten times the pause between pages:
        // the export's write is blocked by then.
        int held = 0;
        int steady = 0;
        for (int wait = 0; wait < 400 && steady < 10; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            int now = 0;
            ASSERT_EQ(::ioctl(fifo_reader, FIONREAD, &now), 0);
            steady = now > 0 && now == held ? steady + 1 : 0;
            held = now;
        }
        ASSERT_EQ(steady, 10) << "the pipe never filled";
        child.send_signal(c.signal_number);
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(child.wait_for_exit(std::chrono::seconds(5)), c.status) << read_whole_file(err_path);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "it did not end promptly";
    const std::string err = read_whole_file(err_path);
    EXPECT_NE(err.find(c.err_has), std::string::npos) << err;
    std::size_t mentions = 0;
    for (std::size_t at = err.find(c.err_has); at != std::string::npos; at = err.find(c.err_has, at + 1)) ++mentions;
    EXPECT_EQ(mentions, 1u) << err;
    EXPECT_NE(err.find("export stopped: "), std::string::npos) << err;
    if (c.reader == Reader::stalls_on_a_fifo) {
        EXPECT_NE(err.find("to continue, run: "), std::string::npos) << err;
        ::close(fifo_reader);
        ::unlink(stem.c_str());
    }
    // Nothing was asked after the end.
    const std::size_t asked = server.pages_asked().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.pages_asked().size(), asked);
    std::remove(err_path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, CliExportOutput,
                         ::testing::Values(OutputCase{"a reader that goes away: exit 1, not death by SIGPIPE",
                                                      Reader::goes_away_after_a_line, 0, 1,
                                                      "cannot write stdout: Broken pipe"},
                                           OutputCase{"SIGTERM ends a write blocked on a stalled FIFO",
                                                      Reader::stalls_on_a_fifo, SIGTERM, 143, "interrupted by SIGTERM"},
                                           OutputCase{"SIGINT ends a write blocked on a stalled FIFO",
                                                      Reader::stalls_on_a_fifo, SIGINT, 130, "interrupted by SIGINT"},
                                           OutputCase{"SIGHUP ends a write blocked on a stalled FIFO",
                                                      Reader::stalls_on_a_fifo, SIGHUP, 129, "interrupted by SIGHUP"}),
                         testing_support::title_as_test_name<OutputCase>);

// The sample server's bot check sets a cookie and sends the client back to the same address:
// export and fetch follow it as a browser does, and keep the cookie nowhere but in memory.
TEST(CliCookies, TheSampleServersCookieCheckIsPassedAndNothingIsWrittenToDisk) {
    testing_support::RunningChild sample(KR_SAMPLE_SERVER_PATH, {});
    const std::string host = testing_support::announced_host(sample);
    ASSERT_FALSE(host.empty()) << "the sample server did not say where it listens";
    const std::string home = testing_support::process_temp_dir().file("cookie_home");
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    const testing_support::EnvironmentChanges environment{{"KORVEL_RANVIK_WEB_HOST", host}, {"HOME", home},
                                                          {"XDG_DATA_HOME", home},          {"XDG_CONFIG_HOME", home},
                                                          {"XDG_CACHE_HOME", home},         {"TMPDIR", home}};
    const std::string forum = "korvel-members-45-cookie";
    const std::string path = home + "/cookie.csv";
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        const char* out_has;
        const char* err_has;
    } cases[] = {
        {"export", {"export", forum, "-o", path, "--delay", "0"}, "", "export complete: 3 pages, 45 members written"},
        {"fetch", {"fetch", forum, "2"}, "\"rows\":[[\"21\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto completed = run_to_completion(kCli, c.arguments, environment);
        EXPECT_EQ(completed.exit_status, 0) << completed.err;
        EXPECT_NE(completed.out.find(c.out_has), std::string::npos) << completed.out;
        EXPECT_NE(completed.err.find(c.err_has), std::string::npos) << completed.err;
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        files.push_back(entry.path().string());
    EXPECT_EQ(files, std::vector<std::string>{path}) << "only the export's own file";
    std::filesystem::remove_all(home);
}

// The rest of the export's command line: refused before any request, with one line and status 2.
TEST(CliExport, RefusesABadCommandLineBeforeAnyRequest) {
    ForumServer server;
    const std::string path = testing_support::process_temp_dir().file("export_refused.csv");
    std::remove(path.c_str());
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {"no forum", {"export"}, "FORUM is required"},
        {"page 0", {"export", "f", "--from", "0"}, "--from"},
        {"a negative last page", {"export", "f", "--to", "-1"}, "--to"},
        {"to before from", {"export", "f", "--from", "5", "--to", "4"}, "before --from"},
        {"an unknown format", {"export", "f", "--format", "xlsx"}, "--format"},
        {"a negative delay", {"export", "f", "--delay", "-1"}, "--delay"},
        {"resume without a file", {"export", "f", "--resume"}, "-o FILE"},
        {"a byte-order mark on JSON Lines", {"export", "f", "--format", "jsonl", "--bom"}, "--bom"},
        {"a forum name that is not UTF-8", {"export", "\xD6\xD0", "-o", path}, "not valid UTF-8"},
        {"an empty forum name", {"export", "", "-o", path}, "the forum name is empty"},
        {"fetch: an empty forum name", {"fetch", ""}, "the forum name is empty"},
        {"fetch: an empty forum name and a page", {"fetch", "", "2"}, "the forum name is empty"},
        {"a number in hexadecimal",
         {"export", "f", "--delay", "0x10"},
         "korvel-ranvik-cli: --delay 0x10: give a whole number from 0 to"},
        {"a page in hexadecimal", {"export", "f", "--from", "0x2"}, "korvel-ranvik-cli: --from 0x2:"},
        {"a number with an exponent", {"export", "f", "--retries", "1e1"}, "korvel-ranvik-cli: --retries 1e1:"},
        {"a number with a plus sign", {"export", "f", "--to", "+5"}, "korvel-ranvik-cli: --to +5:"},
        {"a negative retry wait names its option",
         {"export", "f", "--retry-wait", "-1"},
         "korvel-ranvik-cli: --retry-wait -1:"},
        {"too many retries names its option",
         {"export", "f", "--retries", "31"},
         "korvel-ranvik-cli: --retries 31: give a whole number from 0 to 30"},
        {"a page number with a sign", {"export", "f", "--from", "-2"}, "korvel-ranvik-cli: --from -2:"},
        {"a delay beyond a day", {"export", "f", "--delay", "86400001"}, "korvel-ranvik-cli: --delay 86400001:"},
        {"an output that cannot be opened",
         {"export", "f", "-o", "/nonexistent-dir/out.csv"},
         "cannot open /nonexistent-dir/out.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto completed = run_to_completion(kCli, c.arguments, {{"KORVEL_RANVIK_WEB_HOST", server.host()}});
        EXPECT_EQ(completed.exit_status, 2);
        EXPECT_EQ(completed.out, "");
        EXPECT_EQ(std::count(completed.err.begin(), completed.err.end(), '\n'), 1) << completed.err;
        EXPECT_NE(completed.err.find(c.message), std::string::npos) << completed.err;
    }
    EXPECT_TRUE(server.pages_asked().empty());
    EXPECT_FALSE(std::ifstream(path).good()) << "no file is made for a refused command";
}

}  // namespace
