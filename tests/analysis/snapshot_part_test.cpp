// What track does with what an earlier run left: each leftover judged by its rows, then planned
// for. Nothing may mislabel a day, block the runs after it, or end as a snapshot with a page missing.
#include "analysis/snapshot_part.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using analysis::AsideReason;
using analysis::LeftoverPart;
using analysis::PartState;
using exports::ExportFormat;

// The column order that every CSV part here starts with.
const std::string kHeader = "forum,page,rank,name,level,experience,rank_change\n";

// Rows of `forum` on the pages given, one row a page.
std::string csv_rows(const std::string& forum, const std::vector<int>& pages) {
    // Ranks and names count up one per row (m1, m2, and so on), whatever the page. Every row has
    // level 3, experience 40 and "-" for rank_change.
    std::string rows = kHeader;
    int rank = 0;
    for (const int page : pages) {
        ++rank;
        rows +=
            forum + "," + std::to_string(page) + "," + std::to_string(rank) + ",m" + std::to_string(rank) + ",3,40,-\n";
    }
    return rows;
}

// pages is the number of whole pages from page 1 with no gap. page is the first page that breaks
// that run.
TEST(JudgePart, ARowsPagesMustRunFromOneWithoutAGap) {
    struct Case {
        const char* title;
        std::string content;
        ExportFormat format;
        PartState state;
        std::int32_t pages;
        std::int64_t page;
    };
    // {1, 2, 4, 5} gives pages 2 and page 4. {2, 3} gives pages 0 and page 2. {1, 2, 1} gives
    // pages 2 and page 1. A part with no row at all, or only the header, has no whole page.
    const Case cases[] = {
        {"pages 1 to 3, a page of several rows", csv_rows("f", {1, 1, 2, 3, 3}), ExportFormat::csv, PartState::usable,
         3, 0},
        {"empty", "", ExportFormat::csv, PartState::no_whole_page, 0, 0},
        {"the header only", kHeader, ExportFormat::csv, PartState::no_whole_page, 0, 0},
        {"a page missing", csv_rows("f", {1, 2, 4, 5}), ExportFormat::csv, PartState::pages_out_of_order, 2, 4},
        {"not from page 1", csv_rows("f", {2, 3}), ExportFormat::csv, PartState::pages_out_of_order, 0, 2},
        {"a last page no forum has", csv_rows("f", {2147483646}), ExportFormat::csv, PartState::pages_out_of_order, 0,
         2147483646},
        {"a page again after another", csv_rows("f", {1, 2, 1}), ExportFormat::csv, PartState::pages_out_of_order, 2,
         1},
        {"another forum's rows", csv_rows("f", {1}) + "g,2,2,x,1,1,-\n", ExportFormat::csv, PartState::other_forum, 1,
         0},
        {"JSON Lines in a CSV's name", "{\"forum\":\"f\"}\n", ExportFormat::csv, PartState::other_format, 0, 0},
        {"CSV in a JSON Lines' name", csv_rows("f", {1}), ExportFormat::jsonl, PartState::other_format, 0, 0},
        {"a line that is not a row", kHeader + "f,1,1\n", ExportFormat::csv, PartState::unreadable, 0, 0},
        {"JSON Lines, pages 1 and 2",
         "{\"forum\":\"f\",\"page\":\"1\",\"rank\":\"1\",\"name\":\"a\",\"level\":\"1\",\"experience\":\"1\","
         "\"rank_change\":\"-\"}\n{\"forum\":\"f\",\"page\":\"2\",\"rank\":\"21\",\"name\":\"b\",\"level\":\"1\","
         "\"experience\":\"1\",\"rank_change\":\"-\"}\n",
         ExportFormat::jsonl, PartState::usable, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Every part is judged against forum "f".
        const analysis::PartJudgement judged = analysis::judge_part(c.content, c.format, "f");
        EXPECT_EQ(judged.state, c.state);
        // Fields other than state are checked only for the states that set them.
        if (c.state == PartState::usable || c.state == PartState::pages_out_of_order) {
            EXPECT_EQ(judged.pages, c.pages);
        }
        if (c.state == PartState::pages_out_of_order) {
            EXPECT_EQ(judged.page, c.page);
        }
        if (c.state == PartState::other_forum) {
            EXPECT_EQ(judged.forum, "g");
        }
        if (c.state == PartState::unreadable) {
            EXPECT_EQ(judged.line, 2u);
        }
    }
}

TEST(JudgePart, AnIncompleteLastLineDropsItsPageAsResumingDoes) {
    // The write of page 3 broke off inside its second row: pages 1 and 2 are what the part holds.
    const std::string content = csv_rows("f", {1, 2, 3, 3}).substr(0, csv_rows("f", {1, 2, 3, 3}).size() - 4);
    const analysis::PartJudgement judged = analysis::judge_part(content, ExportFormat::csv, "f");
    EXPECT_EQ(judged.state, PartState::usable);
    EXPECT_EQ(judged.pages, 2);
}

LeftoverPart part(const std::string& date, PartState state, std::int64_t age = 60,
                  ExportFormat format = ExportFormat::csv, bool regular = true) {
    // The file name is hidden: a dot, the date, the format's extension, then ".part". Usable parts
    // hold 3 pages and all others 0. Ages are in seconds, and a non-regular part stands for a link
    // or a FIFO.
    LeftoverPart leftover;
    leftover.name = {date, format};
    leftover.file_name = "." + date + (format == ExportFormat::csv ? ".csv.part" : ".jsonl.part");
    leftover.regular = regular;
    leftover.judgement.state = state;
    leftover.judgement.pages = state == PartState::usable ? 3 : 0;
    leftover.age_seconds = age;
    return leftover;
}

TEST(PlanLeftovers, EachLeftoverIsContinuedOrSetAsideAndTheDayIsNeverMislabelled) {
    const std::string today = "2026-12-15";
    // One second past kPartStaysFresh, just old enough to be set aside.
    constexpr std::int64_t kOld = analysis::kPartStaysFresh + 1;
    struct Aside {
        // Index into the case's parts and the reason it was set aside.
        std::size_t part;
        AsideReason reason;
        bool operator==(const Aside&) const = default;
    };
    struct Case {
        const char* title;
        std::vector<LeftoverPart> parts;
        // Dates that already have a complete snapshot. continued is the index of the part to
        // resume, and date is the day the run will write under.
        std::vector<std::string> complete;
        std::optional<std::size_t> continued;
        std::string date;
        std::vector<Aside> aside;
    };
    // In the last case, the unreadable part is set aside, the day-before-today part is continued
    // under its own date, and today's part is neither continued nor set aside.
    const Case cases[] = {
        {"nothing left over: today's starts", {}, {}, std::nullopt, today, {}},
        {"today's part is continued", {part(today, PartState::usable)}, {}, 0, today, {}},
        {"yesterday's, written an hour ago, keeps its date",
         {part("2026-12-14", PartState::usable, 3600)},
         {},
         0,
         "2026-12-14",
         {}},
        {"yesterday's, too old to be that day's ranking",
         {part("2026-12-14", PartState::usable, kOld)},
         {},
         std::nullopt,
         today,
         {{0, AsideReason::too_old}}},
        {"today's is never too old", {part(today, PartState::usable, 20 * 3600)}, {}, 0, today, {}},
        {"an empty part of an earlier day becomes today's",
         {part("2026-12-01", PartState::no_whole_page, kOld)},
         {},
         0,
         today,
         {}},
        {"an empty part when today is complete",
         {part("2026-12-01", PartState::no_whole_page)},
         {today},
         std::nullopt,
         today,
         {{0, AsideReason::day_complete}}},
        {"an empty part waits while today's holds pages",
         {part("2026-12-01", PartState::no_whole_page), part(today, PartState::usable)},
         {},
         1,
         today,
         {}},
        {"the other format",
         {part(today, PartState::usable, 60, ExportFormat::jsonl)},
         {},
         std::nullopt,
         today,
         {{0, AsideReason::other_format}}},
        {"bytes of the other format",
         {part(today, PartState::other_format)},
         {},
         std::nullopt,
         today,
         {{0, AsideReason::other_format}}},
        {"another forum's",
         {part(today, PartState::other_forum)},
         {},
         std::nullopt,
         today,
         {{0, AsideReason::other_forum}}},
        {"pages with a gap",
         {part(today, PartState::pages_out_of_order)},
         {},
         std::nullopt,
         today,
         {{0, AsideReason::pages_out_of_order}}},
        {"not a row", {part(today, PartState::unreadable)}, {}, std::nullopt, today, {{0, AsideReason::unreadable}}},
        {"a link or a FIFO",
         {part(today, PartState::usable, 60, ExportFormat::csv, false)},
         {},
         std::nullopt,
         today,
         {{0, AsideReason::not_a_file}}},
        {"a day complete already",
         {part("2026-12-14", PartState::usable)},
         {"2026-12-14"},
         std::nullopt,
         today,
         {{0, AsideReason::day_complete}}},
        {"the oldest usable first, the rest wait",
         {part("2026-12-13", PartState::unreadable), part("2026-12-14", PartState::usable),
          part(today, PartState::usable)},
         {},
         1,
         "2026-12-14",
         {{0, AsideReason::unreadable}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Plans for CSV, the format today's run writes.
        const analysis::LeftoverPlan plan = analysis::plan_leftovers(c.parts, today, ExportFormat::csv, c.complete);
        EXPECT_EQ(plan.continued, c.continued);
        EXPECT_EQ(plan.date, c.date);
        std::vector<Aside> aside;
        // Only the index and the reason are compared.
        for (const analysis::SetAside& set : plan.set_aside) aside.push_back({set.part, set.reason});
        EXPECT_EQ(aside, c.aside);
    }
}

TEST(PlanLeftovers, ASetAsideNameIsNoSnapshotNorPart) {
    // ".part" becomes ".aside", and a count above 1 is appended as "-n".
    EXPECT_EQ(analysis::aside_file_name(".2026-12-14.csv.part", 1), ".2026-12-14.csv.aside");
    EXPECT_EQ(analysis::aside_file_name(".2026-12-14.jsonl.part", 3), ".2026-12-14.jsonl.aside-3");
    for (const std::string& name :
         {analysis::aside_file_name(".2026-12-14.csv.part", 1), analysis::aside_file_name(".2026-12-14.csv.part", 2)}) {
        // Neither name is taken as a partial snapshot or a snapshot, so later runs leave set-aside
        // files alone.
        EXPECT_FALSE(analysis::partial_snapshot_name(name)) << name;
        EXPECT_FALSE(analysis::snapshot_name(name)) << name;
    }
}

}  // namespace
