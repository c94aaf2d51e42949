// The report page without a process or a browser (report/): names from the files escaped and
// isolated, the experience bins, the figures each chart names, the newest interval's tables, and
// the page as a whole built from snapshots read through read_history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/history.h"
#include "analysis/recorded_folder.h"
#include "exports/format.h"
#include "report/charts.h"
#include "report/html_text.h"
#include "report/report_data.h"
#include "report/report_page.h"
#include "report/report_style.h"
#include "tests/support/temp_dir.h"

namespace {

using report::ExperienceBin;

// The search resumes one byte after each match, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Each of & < > " ' is replaced. An existing entity is escaped again, and non-ASCII text passes
// through unchanged.
TEST(HtmlText, EscapesWhatWouldBeMarkupAndKeepsTheRest) {
    const struct {
        std::string_view text;
        std::string_view escaped;
    } cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"Tom&Jerry", "Tom&amp;Jerry"},
        {"\"onmouseover=\"x", "&quot;onmouseover=&quot;x"},
        {"it's", "it&#39;s"},
        {"&amp;", "&amp;amp;"},
        {"张三丰", "张三丰"},
    };
    for (const auto& c : cases) EXPECT_EQ(report::escaped(c.text), c.escaped) << c.text;
}

// append_name appends to out and wraps the name in bdi. The override, each control byte (ESC and
// BEL) and the invalid byte \xFF each become one replacement sequence, while printable text such
// as "]0;title" stays.
TEST(HtmlText, ANameIsIsolatedWithItsControlsShownAsReplacementCharacters) {
    const struct {
        std::string_view name;
        std::string_view shown;
    } cases[] = {
        {"abc", "<bdi>abc</bdi>"},
        // A right-to-left override would turn the rest of the line around.
        {"\xE2\x80\xAE"
         "evil",
         "<bdi>\xEF\xBF\xBD"
         "evil</bdi>"},
        {"a\x1B]0;title\x07"
         "b",
         "<bdi>a\xEF\xBF\xBD]0;title\xEF\xBF\xBD"
         "b</bdi>"},
        {"\xFF<b>", "<bdi>\xEF\xBF\xBD&lt;b&gt;</bdi>"},
    };
    for (const auto& c : cases) {
        std::string out;
        report::append_name(out, c.name);
        EXPECT_EQ(out, c.shown);
    }
}

// With a limit of 40, the 10,003-byte name is kept whole (escaped) in the title attribute, and the
// shown part is cut to end with the ellipsis. A name within the limit gets a plain bdi with no
// title.
TEST(HtmlText, ALongNameIsCutWithTheWholeNameInItsTitle) {
    const std::string name = "<x>" + std::string(10'000, 'n');
    std::string out;
    report::append_name(out, name, 40);
    EXPECT_EQ(out.find("<bdi title=\"&lt;x&gt;" + std::string(10'000, 'n') + "\">&lt;x&gt;"), 0u) << out.substr(0, 80);
    EXPECT_NE(out.find("\xE2\x80\xA6</bdi>"), std::string::npos);  // ends with the ellipsis
    EXPECT_LT(out.size() - out.find("\">"), 80u);                  // the shown part is short
    std::string short_name;
    report::append_name(short_name, "张三丰", 40);
    EXPECT_EQ(short_name, "<bdi>张三丰</bdi>");
}

// ExperienceBin is {low, high, members}. Each decade is cut at 1, 2 and 5, so 4 falls in [2, 5)
// and 1999 in [1000, 2000), while 0 has its own bin [0, 1). The bin holding UINT64_MAX starts at
// 10^19 and has high 0.
TEST(ExperienceBins, EachDecadeIsCutAtOneTwoAndFive) {
    const struct {
        std::uint64_t experience;
        ExperienceBin bin;
    } cases[] = {
        {0, {0, 1, 0}},
        {1, {1, 2, 0}},
        {2, {2, 5, 0}},
        {4, {2, 5, 0}},
        {9, {5, 10, 0}},
        {10, {10, 20, 0}},
        {1999, {1000, 2000, 0}},
        {2000, {2000, 5000, 0}},
        {9'999'999, {5'000'000, 10'000'000, 0}},
        {UINT64_MAX, {10'000'000'000'000'000'000ULL, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(report::experience_bin(c.experience), c.bin) << c.experience;
}

TEST(ExperienceBins, TheHistogramRunsFromTheLowestToTheHighestBinWithTheEmptyOnesBetween) {
    report::ExperienceHistogram histogram;
    EXPECT_TRUE(histogram.bins().empty());
    // 3, 4 and 4 fill [2, 5) with 3 members, 60 falls in [50, 100), and UINT64_MAX goes in the
    // last bin. The bins run [2,5), [5,10), [10,20), [20,50), [50,100) and on, so index 4 is [50,
    // 100) and index 2 is empty.
    for (const std::uint64_t experience : std::vector<std::uint64_t>{3, 4, 4, 60, UINT64_MAX})
        histogram.add(experience);
    const std::vector<ExperienceBin> bins = histogram.bins();
    ASSERT_FALSE(bins.empty());
    EXPECT_EQ(bins.front(), (ExperienceBin{2, 5, 3}));
    EXPECT_EQ(bins.back(), (ExperienceBin{10'000'000'000'000'000'000ULL, 0, 1}));
    // Contiguous: each bin starts where the one before ends.
    for (std::size_t i = 1; i < bins.size(); ++i) EXPECT_EQ(bins[i].low, bins[i - 1].high) << i;
    EXPECT_EQ(bins[4], (ExperienceBin{50, 100, 1}));
    EXPECT_EQ(bins[2].members, 0u);
}

// file is the snapshot label plus ".csv". joined and left are set as values; the chart test resets
// them to leave them empty.
analysis::SnapshotFigures figures(std::string snapshot, std::uint64_t members, std::uint64_t joined,
                                  std::uint64_t left) {
    analysis::SnapshotFigures result;
    result.snapshot = std::move(snapshot);
    result.file = result.snapshot + ".csv";
    result.members = members;
    result.joined = joined;
    result.left = left;
    return result;
}

// The first snapshot's joined and left are reset. Figures are shown with thousands separators, so
// 3354 becomes "3,354".
TEST(Charts, EveryPointAndBarNamesItsExactFigure) {
    std::vector<analysis::SnapshotFigures> snapshots = {figures("2026-12-07", 3354, 0, 0),
                                                        figures("2026-12-14", 3356, 4, 2)};
    snapshots.front().joined.reset();
    snapshots.front().left.reset();
    snapshots[0].levels[10] = 800;
    snapshots[1].levels[10] = 826;
    snapshots[1].levels[0] = 3;

    const std::string members = report::members_chart(snapshots);
    EXPECT_NE(members.find("<title>2026-12-07: 3,354 members</title>"), std::string::npos);
    EXPECT_NE(members.find("<title>2026-12-14: 3,356 members</title>"), std::string::npos);
    // One circle for each snapshot. Movement has bars only for the second snapshot, which has
    // joined and left; levels has 19 bars per snapshot, and level 0 is reported as "other levels".
    EXPECT_EQ(occurrences(members, "<circle"), 2u);

    const std::string movement = report::movement_chart(snapshots);
    EXPECT_NE(movement.find("<title>2026-12-14: 4 joined</title>"), std::string::npos);
    EXPECT_NE(movement.find("<title>2026-12-14: 2 left</title>"), std::string::npos);
    EXPECT_EQ(occurrences(movement, "<rect"), 2u);  // the first snapshot has nothing before it

    const std::string levels = report::levels_chart(&snapshots[0], snapshots[1]);
    EXPECT_NE(levels.find("<title>level 10: 826 members</title>"), std::string::npos);
    EXPECT_NE(levels.find("<title>level 10 on 2026-12-07: 800 members</title>"), std::string::npos);
    EXPECT_NE(levels.find("<title>other levels: 3 members</title>"), std::string::npos);
    EXPECT_EQ(occurrences(levels, "<rect"), 2u * 19u);  // levels 1 to 18 and the others, two snapshots

    // The bins are passed in with the newest label. A single-value bin [1, 2) reads "1 experience"
    // even with 0 members, and [2, 5) is labelled with 4 as its top value.
    const std::string experience =
        report::experience_chart({{0, 1, 12}, {1, 2, 0}, {2, 5, 1}, {5, 10, 1}, {10, 20, 1}}, "2026-12-14");
    EXPECT_NE(experience.find("<title>0 experience: 12 members</title>"), std::string::npos);
    EXPECT_NE(experience.find("<title>2\xE2\x80\x93"
                              "4 experience: 1 member</title>"),
              std::string::npos);
    EXPECT_NE(experience.find("<title>1 experience: 0 members</title>"), std::string::npos);
    EXPECT_NE(experience.find("logarithmic"), std::string::npos);

    // Every chart starts with the same svg element and 640 by 300 viewBox and carries an axis
    // title.
    for (const std::string* chart : {&members, &movement, &levels, &experience}) {
        EXPECT_EQ(chart->find("<svg class=\"chart\" viewBox=\"0 0 640 300\" role=\"img\"><title>"), 0u);
        EXPECT_NE(chart->find("class=\"axis-title\""), std::string::npos);
    }
}

// A dot is ringed in the background's colour, so dots drawn closer than their width ring over the
// line and the dots before them: a year of daily snapshots showed one dot and no line. However many
// snapshots, the dots drawn never overlap and the newest is always drawn; every point keeps its
// figure.
TEST(Charts, TheMembersLineStaysVisibleHoweverManySnapshots) {
    // This prefix matches only the painted member dots. Every point still has a circle, as the
    // count check shows, but only those whose markup starts this way are parsed for cx and checked
    // to be at least 12 apart.
    const std::string drawn = "<circle class=\"s-members\" cx=\"";
    for (const std::size_t count : {2u, 20u, 44u, 52u, 365u, 2000u}) {
        SCOPED_TRACE(count);
        std::vector<analysis::SnapshotFigures> snapshots;
        for (std::size_t i = 0; i < count; ++i)
            snapshots.push_back(figures("day " + std::to_string(i), 100 + i % 7, 0, 0));
        const std::string chart = report::members_chart(snapshots);
        EXPECT_EQ(occurrences(chart, "<circle"), count);
        EXPECT_EQ(occurrences(chart, "<polyline"), 1u);
        EXPECT_NE(chart.find("<title>day " + std::to_string(count - 1) + ": "), std::string::npos);
        std::vector<double> xs;
        for (std::size_t at = chart.find(drawn); at != std::string::npos; at = chart.find(drawn, at + 1))
            xs.push_back(std::stod(chart.substr(at + drawn.size())));
        ASSERT_FALSE(xs.empty()) << "the newest point is not drawn";
        EXPECT_EQ(chart.rfind(drawn), chart.rfind("<circle")) << "the newest point is not drawn";
        for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_GE(xs[i] - xs[i - 1], 12.0) << "dots overlap";
        // Few enough to stand apart, every point is a dot.
        if (count <= 44) {
            EXPECT_EQ(xs.size(), count);
        }
    }
    // Unpainted circles are transparent and unstroked, so they keep their title without ringing
    // over the line.
    EXPECT_NE(report::kReportStyle.find("circle.unpainted{fill:transparent;stroke:none}"), std::string::npos);
}

// With one snapshot, the members and movement charts are empty strings. The levels chart, given no
// previous snapshot, draws 18 bars and no " on " comparison labels.
TEST(Charts, OneSnapshotDrawsNoLineAndLevelsWithoutComparison) {
    const std::vector<analysis::SnapshotFigures> one = {figures("2026-12-14", 5, 0, 0)};
    EXPECT_EQ(report::members_chart(one), "");
    EXPECT_EQ(report::movement_chart(one), "");
    const std::string levels = report::levels_chart(nullptr, one[0]);
    EXPECT_EQ(occurrences(levels, "<rect"), 18u);
    EXPECT_EQ(levels.find(" on "), std::string::npos);
}

// The labels come from file names. They are escaped in the title, and the override is removed.
TEST(Charts, ALabelFromAFileNameIsTextInTheChart) {
    std::vector<analysis::SnapshotFigures> snapshots = {figures("<script>a</script>.csv", 1, 0, 0),
                                                        figures("x\xE2\x80\xAE\".csv", 2, 1, 0)};
    const std::string chart = report::members_chart(snapshots);
    EXPECT_EQ(chart.find("<script"), std::string::npos);
    EXPECT_EQ(chart.find("\xE2\x80\xAE"), std::string::npos);
    EXPECT_NE(chart.find("&lt;script&gt;a&lt;/script&gt;.csv: 1 member</title>"), std::string::npos);
}

// Snapshots written as export files and read back through read_history, as the command reads them.
class ReportPage : public ::testing::Test {
protected:
    // The page column is derived from rank in groups of 20: rank 1 and rank 20 give page 1, rank
    // 21 gives page 2.
    struct Member {
        std::string name;
        int rank;
        int level;
        std::uint64_t experience;
    };

    // Writes the export preamble and one CSV row per member through the export code, then returns
    // the path of the written file. A later test expects these paths to lie in process_temp_dir().
    static std::string write_snapshot(const std::string& file, const std::string& forum,
                                      const std::vector<Member>& members) {
        std::string bytes = exports::export_preamble(exports::ExportFormat::csv, false);
        for (const Member& member : members) {
            exports::append_row(bytes, exports::ExportFormat::csv,
                                {forum, std::to_string((member.rank + 19) / 20), std::to_string(member.rank),
                                 member.name, std::to_string(member.level), std::to_string(member.experience), "-"},
                                true);
        }
        return testing_support::write_temp_file(file, bytes);
    }

    // The builder is told how many snapshots are coming and how many rows a table keeps (top).
    // read_history passes each step to take, and finish yields the data; generator is then
    // replaced by fixed text.
    static report::ReportData read(const std::vector<std::string>& paths, std::size_t top) {
        const std::vector<analysis::SnapshotFile> snapshots = analysis::history_inputs(paths);
        report::ReportBuilder builder(snapshots.size(), top);
        analysis::read_history(snapshots, [&](const analysis::HistoryStep& step) { builder.take(step); });
        report::ReportData data = builder.finish();
        data.generator = "korvel-ranvik-cli test";
        return data;
    }
};

// The forum name mixes markup, the override, & and a quote, and must come out escaped in both the
// h1 and the title. The long name joins in the newest snapshot, so its full text must appear only
// once, in the title of its joined row.
TEST_F(ReportPage, HostileNamesAndForumAreTextNeverMarkup) {
    const std::string forum = "<script>alert('f')</script>\xE2\x80\xAE&\"";
    const std::string long_name = "\xE9\x95\xBF" + std::string(10'000, 'w');  // 长wwww...
    const std::vector<Member> old_members = {{"stay", 1, 5, 100}, {"<img src=x onerror=alert(1)>", 2, 4, 90}};
    const std::vector<Member> new_members = {{"stay", 1, 6, 300},
                                             {"<script>alert(1)</script>", 2, 3, 20},
                                             {"\"'><b>x</b>", 3, 3, 10},
                                             {"\xE2\x80\xAE"
                                              "cba",
                                              4, 2, 5},
                                             {long_name, 5, 1, 0}};
    const report::ReportData data = read(
        {write_snapshot("2026-12-07.csv", forum, old_members), write_snapshot("2026-12-14.csv", forum, new_members)},
        20);
    const std::string page = report::report_html(data);

    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("\xE2\x80\xAE"), std::string::npos);  // no override survives
    EXPECT_NE(page.find("<bdi>&lt;script&gt;alert(1)&lt;/script&gt;</bdi>"), std::string::npos);
    EXPECT_NE(page.find("<bdi>&lt;img src=x onerror=alert(1)&gt;</bdi>"), std::string::npos);
    EXPECT_NE(page.find("<bdi>&quot;&#39;&gt;&lt;b&gt;x&lt;/b&gt;</bdi>"), std::string::npos);
    EXPECT_NE(page.find("<bdi>\xEF\xBF\xBD"
                        "cba</bdi>"),
              std::string::npos);
    EXPECT_NE(page.find("<h1><bdi>&lt;script&gt;alert(&#39;f&#39;)&lt;/script&gt;\xEF\xBF\xBD&amp;&quot;</bdi>"),
              std::string::npos);
    EXPECT_NE(page.find("<title>&lt;script&gt;alert(&#39;f&#39;)"), std::string::npos);
    // The long name: cut in its table cell, whole in its title, and the whole name only there (the
    // table of joined members holds it once).
    EXPECT_EQ(occurrences(page, std::string(10'000, 'w')), 1u);
    EXPECT_NE(page.find("<bdi title=\"\xE9\x95\xBF" + std::string(10'000, 'w') + "\">"), std::string::npos);
}

// Three snapshots: the newest holds a, b and d, so 3 members, with b the 1 joined. Level 4 is a
// alone, and level 3 in the middle snapshot is a, c and d. The policy's quotes appear as &#39;
// because the attribute is escaped.
TEST_F(ReportPage, IsOneFileThatAsksForNothing) {
    const report::ReportData data =
        read({write_snapshot("2026-11-30.csv", "f", {{"a", 1, 2, 50}, {"c", 2, 2, 40}, {"d", 3, 2, 30}}),
              write_snapshot("2026-12-07.csv", "f", {{"a", 1, 3, 60}, {"c", 2, 3, 40}, {"d", 3, 3, 30}}),
              write_snapshot("2026-12-14.csv", "f", {{"a", 1, 4, 70}, {"b", 2, 1, 1}, {"d", 3, 3, 30}})},
             20);
    const std::string page = report::report_html(data);
    EXPECT_EQ(page.find("<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"), 0u);
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src &#39;none&#39;; "
                        "style-src &#39;unsafe-inline&#39;; img-src data:;"),
              std::string::npos);
    EXPECT_NE(page.find("prefers-color-scheme:dark"), std::string::npos);
    EXPECT_NE(page.find("@media print"), std::string::npos);
    EXPECT_NE(page.find("\"Noto Sans CJK SC\""), std::string::npos);
    EXPECT_LT(page.find("\"Microsoft YaHei\""), page.find("sans-serif}"));
    // None of these strings may appear, so the page holds nothing that could load another
    // resource.
    for (const std::string_view absent : {"<script", "http:", "https:", "url(", "@import", "<link", "<img", "src="}) {
        EXPECT_EQ(page.find(absent), std::string::npos) << absent;
    }
    // Each chart is there: members, joined and left, levels, experience.
    EXPECT_EQ(occurrences(page, "<svg class=\"chart\""), 4u);
    EXPECT_NE(page.find("<title>2026-12-14: 3 members</title>"), std::string::npos);
    EXPECT_NE(page.find("<title>2026-12-14: 1 joined</title>"), std::string::npos);
    EXPECT_NE(page.find("<title>level 4: 1 member</title>"), std::string::npos);
    EXPECT_NE(page.find("<title>level 3 on 2026-12-07: 3 members</title>"), std::string::npos);
    EXPECT_NE(page.find("3 snapshots, <bdi>2026-11-30</bdi> to <bdi>2026-12-14</bdi>"), std::string::npos);
}

// The 30 joined and the 30 left have disjoint names, so no member is in both snapshots and there
// are no climbers. With top set to 3, only joined1 to joined3 are listed, yet the heading still
// counts all 30.
TEST_F(ReportPage, TheNewestIntervalsTablesShowTheFirstTopRowsAndTheCountOfAll) {
    std::vector<Member> old_members;
    std::vector<Member> new_members;
    for (int i = 1; i <= 30; ++i) new_members.push_back({"joined" + std::to_string(i), i, 2, 10});
    for (int i = 1; i <= 30; ++i) old_members.push_back({"left" + std::to_string(i), i, 2, 10});
    const report::ReportData data =
        read({write_snapshot("a.csv", "f", old_members), write_snapshot("b.csv", "f", new_members)}, 3);
    ASSERT_TRUE(data.interval);
    EXPECT_EQ(data.interval->joined, 30u);
    EXPECT_EQ(data.interval->left, 30u);
    const std::string page = report::report_html(data);
    EXPECT_NE(page.find("<h3>joined <span class=\"count\">30 members</span></h3><p class=\"note\">the first 3 by new "
                        "rank</p>"),
              std::string::npos);
    EXPECT_NE(page.find("<bdi>joined3</bdi>"), std::string::npos);
    EXPECT_EQ(page.find("<bdi>joined4</bdi>"), std::string::npos);
    EXPECT_NE(page.find("<h3>biggest climbers <span class=\"count\">0 members</span></h3><p class=\"note\">nobody"),
              std::string::npos);
    // Files not named for a date are labelled by their paths as given.
    EXPECT_NE(page.find("From <bdi>" + testing_support::process_temp_dir().file("a.csv") + "</bdi> to <bdi>" +
                        testing_support::process_temp_dir().file("b.csv") + "</bdi>"),
              std::string::npos)
        << page.substr(0, 4000);
}

// One snapshot gives no interval. Both members count toward experience, a and b make level 3 hold
// 2, and b alone has 0 experience. No changes section is written.
TEST_F(ReportPage, OneSnapshotIsAReportOfItsLevelsAndExperience) {
    const report::ReportData data =
        read({write_snapshot("2026-12-14.csv", "f", {{"a", 1, 3, 50}, {"b", 2, 3, 0}})}, 20);
    EXPECT_FALSE(data.interval);
    EXPECT_EQ(data.experience_members, 2u);
    const std::string page = report::report_html(data);
    EXPECT_EQ(occurrences(page, "<svg class=\"chart\""), 2u);  // levels and experience
    EXPECT_NE(page.find("<title>level 3: 2 members</title>"), std::string::npos);
    EXPECT_NE(page.find("<title>0 experience: 1 member</title>"), std::string::npos);
    EXPECT_EQ(page.find("id=\"changes\""), std::string::npos);
}

}  // namespace
