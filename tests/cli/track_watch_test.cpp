// What track tells of a change: the names of who joined and who left, the members watched, the JSON
// an --on-change hook reads, and how a hook that fails or hangs leaves the snapshot standing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/track_fixture.h"
#include "tests/support/notification_server.h"
#include "tests/support/session_bus.h"

namespace {

using namespace track_testing;
using Json = nlohmann::json;

// Where the CSV field that begins at `start` of `line` ends (at its comma or the line's end), a
// quoted field's doubled quotes and commas included.
std::size_t field_end(const std::string& line, std::size_t start) {
    // An unquoted field ends at the next comma or newline, and the search from `start` finds
    // whichever comes first.
    if (line[start] != '"') return line.find_first_of(",\n", start);
    // A quoted field is scanned quote by quote. A quote followed by another quote is an escaped
    // pair and is stepped over. The first lone quote closes the field, which ends just after it.
    // For `"a""b",x` from 0: the quote at 2 is doubled, so the scan resumes at 4; the quote at 5
    // is followed by a comma, so the result is 6.
    std::size_t at = start + 1;
    for (;;) {
        at = line.find('"', at);
        if (line[at + 1] != '"') return at + 1;
        at += 2;
    }
}

// A CSV field as its reader gives it back: unquoted, doubled quotes single.
std::string unquoted(const std::string& field) {
    // An empty or unquoted field is returned unchanged.
    if (field.empty() || field[0] != '"') return field;
    std::string out;
    // The bounds skip the opening and closing quotes.
    for (std::size_t i = 1; i + 1 < field.size(); ++i) {
        out += field[i];
        // After a quote is copied, its doubled partner is skipped, so `"a""b"` gives a"b.
        if (field[i] == '"') ++i;
    }
    return out;
}

// Calls `row` with each data line of an export, its rank and where its name field lies.
template <typename Row>
void for_each_row(const std::string& csv, Row row) {
    // The first line is the header and is skipped.
    std::size_t start = csv.find('\n') + 1;
    while (start < csv.size()) {
        // `end` lies one past the newline, so each line keeps its newline and `renamed` can copy
        // it back exactly as it was.
        const std::size_t end = csv.find('\n', start) + 1;
        const std::string line = csv.substr(start, end - start);
        start = end;
        // The rank is the third field. It begins after the second comma, so the first two fields
        // must hold no comma.
        const std::size_t rank_start = line.find(',', line.find(',') + 1) + 1;
        // The name field begins after the comma that ends the rank.
        const std::size_t name_start = line.find(',', rank_start) + 1;
        // `name_start - 1` is that comma, so the substring holds only the rank's digits.
        row(line, std::stoi(line.substr(rank_start, name_start - 1 - rank_start)), name_start,
            field_end(line, name_start));
    }
}

// `csv` (an export) with the members at ranks `first` to `last` renamed "gone-RANK": compared with
// the export as it is, those joined and the gone ones left.
std::string renamed(const std::string& csv, int first, int last) {
    // The header is copied as it is.
    std::string out = csv.substr(0, csv.find('\n') + 1);
    for_each_row(csv, [&](const std::string& line, int rank, std::size_t name_start, std::size_t name_end) {
        // Rows outside `first`..`last` are kept byte for byte.
        if (rank < first || rank > last) {
            out += line;
            return;
        }
        // Only the name field is replaced; the comma and fields after it, and the newline, stay. A
        // quoted name becomes the unquoted "gone-RANK", which needs no quotes.
        out += line.substr(0, name_start) + "gone-" + std::to_string(rank) + line.substr(name_end);
    });
    return out;
}

// The name at `rank` in an export.
std::string name_at(const std::string& csv, int wanted) {
    // The result is empty when no row has the wanted rank.
    std::string name;
    for_each_row(csv, [&](const std::string& line, int rank, std::size_t name_start, std::size_t name_end) {
        if (rank == wanted) name = unquoted(line.substr(name_start, name_end - name_start));
    });
    return name;
}

// The fixture adds an older snapshot beside today's, so that a run of track has a change to
// report.
class TrackChange : public Track {
protected:
    // An older snapshot of `forum` with 12 members renamed (ranks 5 to 16): today's run finds 12
    // joined and 12 left.
    void older_snapshot(const std::string& forum) {
        // `whole_` keeps today's export, so later checks can compare the snapshot file with it
        // byte for byte.
        whole_ = exported(forum);
        fs::create_directories(folder(forum));
        // Ranks 5 to 16 are twelve rows. Their real names are new today and their gone-N names are
        // missing, so with 65 members 53 stay.
        std::ofstream(folder(forum) + "/2026-01-05.csv") << renamed(whole_, 5, 16);
    }
    std::string whole_;
};

TEST_F(TrackChange, TheReportNamesWhoJoinedAndWhoLeftAndEveryWatchedMember) {
    const std::string forum = "members-65";
    older_snapshot(forum);
    std::ofstream(folder(forum) + "/watch") << "\n" << name_at(whole_, 3) << "\r\n\xFF\xFE\nnobody-here\n\n";
    const Completed run = track(forum, {"--watch", "gone-7"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string& out = run.out;
    // 12 joined plus 53 stayed gives the 65 members of today's export.
    EXPECT_NE(out.find("joined: 12, left: 12, stayed: 53\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\njoined: 12 members, the first 10 by new rank\n"), std::string::npos) << out;
    for (int rank = 5; rank <= 14; ++rank) {
        // Joined names are today's names at ranks 5 to 14, the first ten by new rank.
        EXPECT_NE(out.find(std::string("  ") + name_at(whole_, rank) + "\n"), std::string::npos) << rank;
        EXPECT_NE(out.find(std::string("gone-") + std::to_string(rank) + "\n"), std::string::npos) << rank;
    }
    // The name at rank 15 is the eleventh joined member, so it is left out of the list.
    EXPECT_EQ(out.find(name_at(whole_, 15) + "\n"), std::string::npos) << "only the first ten are named";
    // 12 joined minus the 10 named gives "and 2 more". The left list follows with its own header.
    EXPECT_NE(out.find("  and 2 more\n\nleft: 12 members, the first 10 by old rank\n"), std::string::npos) << out;
    // Watched: --watch first, then the file's names; a line that is no name is skipped with a word.
    const std::size_t watched = out.find("\nwatched: 3 members\n");
    ASSERT_NE(watched, std::string::npos) << out;
    // The rest of the output from the watched header on, so the order checks below look only at
    // the table.
    const std::string table = out.substr(watched);
    EXPECT_NE(table.find("old rank  new rank  old level  new level  name\n"), std::string::npos) << table;
    // --watch names come before the file's names, and the file's names keep their file order.
    EXPECT_LT(table.find("gone-7"), table.find(name_at(whole_, 3)));
    EXPECT_LT(table.find(name_at(whole_, 3)), table.find("nobody-here"));
    EXPECT_NE(run.err.find(folder(forum) + "/watch:3: skipped, no member's name: not UTF-8"), std::string::npos)
        << run.err;
}

TEST_F(TrackChange, TheHookReadsTheChangeAsJsonAndItsFailuresLeaveTheSnapshotStanding) {
    const std::string forum = "members-65";
    older_snapshot(forum);
    // `got` receives the JSON the hook reads on its standard input, and `again` the exit status of
    // the nested run.
    const std::string got = dir_.file("hook.json");
    const std::string again = dir_.file("again");
    // The hook may run track itself: the forum's folder is no longer locked once the snapshot is whole.
    const std::string hook = std::string("cat > '") + got + "'; '" + kCli + "' track " + forum + " --dir '" +
                             dir_.path() + "' -q; echo $? > '" + again + "'";
    // With -q the report is not printed, so the output must stay empty even though a hook runs.
    const Completed run = track(forum, {"--watch", "gone-7", "--on-change", hook, "-q"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The nested track run inside the hook exited 0, so it found the forum free while the outer
    // run was still waiting on its hook.
    EXPECT_EQ(read_whole_file(again), "0\n");
    const Json change = Json::parse(read_whole_file(got));
    EXPECT_EQ(change["forum"], forum);
    // The old date comes from the older snapshot's file name.
    EXPECT_EQ(change["old"]["date"], "2026-01-05");
    EXPECT_EQ(change["new"]["date"], today());
    EXPECT_EQ(change["new"]["file"], folder(forum) + "/" + today() + ".csv");
    // Renaming keeps the row count, so both snapshots hold 65 members.
    EXPECT_EQ(change["old"]["members"], 65);
    EXPECT_EQ(change["new"]["members"], 65);
    ASSERT_EQ(change["joined"].size(), 12u);
    // Joined members are in new-rank order, so the first is today's name at rank 5.
    EXPECT_EQ(change["joined"][0]["name"], name_at(whole_, 5));
    EXPECT_EQ(change["joined"][0]["rank"], 5);
    EXPECT_TRUE(change["joined"][0]["level"].is_number());
    EXPECT_TRUE(change["joined"][0]["experience"].is_number());
    ASSERT_EQ(change["left"].size(), 12u);
    // Left members are in old-rank order; the twelfth of ranks 5 to 16 is gone-16.
    EXPECT_EQ(change["left"][11]["name"], "gone-16");
    EXPECT_EQ(change["counts"]["joined"], 12);
    EXPECT_EQ(change["counts"]["left"], 12);
    ASSERT_EQ(change["watched"].size(), 1u);
    EXPECT_EQ(change["watched"][0]["name"], "gone-7");
    // gone-7 is in the old snapshot only, so it left with old rank 7 and has no new rank (null).
    EXPECT_EQ(change["watched"][0]["status"], "left");
    EXPECT_EQ(change["watched"][0]["old_rank"], 7);
    EXPECT_TRUE(change["watched"][0]["new_rank"].is_null());

    // Failing and hanging hooks: a warning each, exit 0, the snapshot in place.
    struct Case {
        // Each case has a title for the trace, the command for --on-change (empty means none), the
        // environment for the run and a piece of the expected warning.
        const char* title;
        std::string command;
        testing_support::EnvironmentChanges environment;
        std::string said;
    };
    // The cases are a hook that exits 1, one that outlives a one-second timeout, and one taken
    // from the environment setting when no --on-change is given.
    const Case cases[] = {
        {"exits 1", "echo 'hook trouble' >&2; exit 1", {}, "the --on-change command exited with status 1"},
        {"hangs", "sleep 600", {{"KORVEL_RANVIK_ON_CHANGE_TIMEOUT", "1"}}, "ran longer than 1 s and was ended"},
        {"from the setting", "", {{"KORVEL_RANVIK_ON_CHANGE", "exit 4"}}, "exited with status 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Today's snapshot is removed, so the byte comparison below checks what this run wrote
        // rather than a file left by an earlier run.
        fs::remove(folder(forum) + "/" + today() + ".csv");
        std::vector<std::string> options = {"-q"};
        // --on-change is passed only for a non-empty command, which lets the third case rely on
        // the setting alone.
        if (!c.command.empty()) options.insert(options.end(), {"--on-change", c.command});
        const Completed failed = track(forum, options, c.environment);
        EXPECT_EQ(failed.exit_status, 0) << failed.err;
        EXPECT_NE(failed.err.find(c.said), std::string::npos) << failed.err;
        EXPECT_NE(failed.err.find("the snapshot stands"), std::string::npos) << failed.err;
        // Even when the hook fails or is ended, the snapshot matches today's export exactly.
        EXPECT_EQ(read_whole_file(folder(forum) + "/" + today() + ".csv"), whole_);
    }
}

TEST_F(Track, NoChangeRunsNoHookAndTestNotifyTriesTheSettingsWithoutARequest) {
    const std::string forum = "members-40";
    const std::string ran = dir_.file("ran");
    // The first run writes today's snapshot.
    ASSERT_EQ(track(forum, {"-q"}).exit_status, 0);
    // Renaming it to an older date makes the next run compare two identical exports.
    fs::rename(folder(forum) + "/" + today() + ".csv", folder(forum) + "/2026-01-05.csv");
    // The hook would create `ran`; nothing changed, so it must not run.
    const Completed same = track(forum, {"-q", "--on-change", std::string("touch '") + ran + "'"});
    ASSERT_EQ(same.exit_status, 0) << same.err;
    EXPECT_FALSE(fs::exists(ran)) << "nobody joined or left";

    // --test-notify asks nothing of the service: here there is none.
    const std::string got = dir_.file("test.json");
    // The web host points at a local port, and the run must not need it to answer: --test-notify
    // fetches nothing.
    const Completed tried = run_to_completion(
        kCli,
        {"track", "古文", "--dir", dir_.path(), "--test-notify", "--on-change", std::string("cat > '") + got + "'"},
        {{"KORVEL_RANVIK_WEB_HOST", "127.0.0.1:9"}});
    EXPECT_EQ(tried.exit_status, 0) << tried.err;
    const Json change = Json::parse(read_whole_file(got));
    // The forum name in its multi-byte form reaches the JSON unchanged, with a change of 2 joined
    // and 2 left.
    EXPECT_EQ(change["forum"], "古文");
    EXPECT_EQ(change["counts"]["joined"], 2);
    EXPECT_EQ(change["counts"]["left"], 2);
    EXPECT_NE(tried.out.find("joined: 2, left: 2"), std::string::npos) << tried.out;
    // A try leaves no folder behind for the forum.
    EXPECT_FALSE(fs::exists(folder("古文"))) << "nothing written for a try";

    // With no hook and no notification to try, --test-notify exits with status 2.
    const Completed nothing = run_to_completion(kCli, {"track", "古文", "--dir", dir_.path(), "--test-notify"});
    EXPECT_EQ(nothing.exit_status, 2);
    EXPECT_NE(nothing.err.find("nothing to try"), std::string::npos) << nothing.err;
    // A failing hook under --test-notify exits with status 1. A real run with a failing hook still
    // exits 0.
    const Completed failing = run_to_completion(
        kCli, {"track", "古文", "--dir", dir_.path(), "--test-notify", "-q", "--on-change", "exit 9"});
    EXPECT_EQ(failing.exit_status, 1) << failing.err;
}

TEST_F(Track, SettingsAndNamesThatCannotBeUsedAreSaidSo) {
    struct Case {
        const char* title;
        std::vector<std::string> options;
        testing_support::EnvironmentChanges environment;
        int status;
        std::string said;
    };
    // A misspelt setting only draws a warning and the run exits 0. Values that cannot be read, and
    // unusable --watch names, exit with status 2.
    const Case cases[] = {
        {"a setting spelt wrong",
         {"-q"},
         {{"KORVEL_RANVIK_NOTFY", "1"}},
         0,
         "the setting KORVEL_RANVIK_NOTFY is not one korvel-ranvik-cli reads: ignored"},
        {"a notify setting that is no yes or no",
         {"-q"},
         {{"KORVEL_RANVIK_NOTIFY", "maybe"}},
         2,
         "KORVEL_RANVIK_NOTIFY must be 1, yes or true"},
        {"a timeout that is no number",
         {"-q"},
         {{"KORVEL_RANVIK_ON_CHANGE_TIMEOUT", "soon"}},
         2,
         "KORVEL_RANVIK_ON_CHANGE_TIMEOUT must be seconds"},
        {"--watch with a tab", {"--watch", "a\tb"}, {}, 2, "no member's name: a control character"},
        {"--watch with a bidi control",
         {"--watch",
          "\xE2\x80\xAE"
          "x"},
         {},
         2,
         "a bidirectional control"},
        {"--watch empty", {"--watch", ""}, {}, 2, "an empty name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Completed run = track("members-20", c.options, c.environment);
        EXPECT_EQ(run.exit_status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // Even the case whose name holds a tab must show no raw tab on standard error.
        EXPECT_EQ(run.err.find("\t"), std::string::npos) << "names are shown printable";
    }
}

}  // namespace

namespace {

TEST_F(TrackChange, TheNotificationReachesTheDesktopOrOneWarningSaysWhyNot) {
    const std::string forum = "members-65";
    older_snapshot(forum);
    // A private session bus is used, so the test touches no desktop of its own.
    const testing_support::SessionBus bus;
    {
        // The server is given "body" and "body-markup", and the body checks below expect markup
        // escaping.
        const testing_support::NotificationServer server(bus.address(), {{"body", "body-markup"}});
        const Completed run = track(forum, {"-q", "--watch", "gone-7"},
                                    {{"KORVEL_RANVIK_NOTIFY", "1"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        // A delivered notification produces no warning at all.
        EXPECT_EQ(run.err, "");
        const std::vector<testing_support::ReceivedNotification> received = server.received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].app_name, "korvel-ranvik");
        // The summary gives the forum and both counts.
        EXPECT_EQ(received[0].summary, forum + ": 12 joined, 12 left");
        // The first five of each, escaped for a server that reads markup.
        EXPECT_EQ(received[0].body.find("joined: "), 0u) << received[0].body;
        EXPECT_NE(received[0].body.find("&lt;书明&gt;5674125"), std::string::npos) << received[0].body;
        // Five names of each are listed, then 12 minus 5 gives "and 7 more". A line for each
        // watched member follows.
        EXPECT_NE(received[0].body.find(" and 7 more\nleft: gone-5, gone-6, gone-7, gone-8, gone-9 and 7 more\n"
                                        "watched gone-7: left"),
                  std::string::npos)
            << received[0].body;
    }
    // Each case gives the bus address and the expected reason after the common warning prefix.
    struct Case {
        const char* title;
        std::string address;
        std::string said;
    };
    // The first case reuses the bus after the notification server's scope has ended, so nothing
    // answers on it. The second names a socket path that does not exist.
    const Case cases[] = {
        {"nothing shows notifications", bus.address(), "nothing on the session bus shows notifications"},
        {"no session bus", "unix:path=" + dir_.file("no-bus"), "there is no session bus to send it on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Today's snapshot is removed, so each case writes it again and the final check reads this
        // run's file.
        fs::remove(folder(forum) + "/" + today() + ".csv");
        // --notify asks for a notification on the command line instead of through the setting.
        const Completed run = track(forum, {"-q", "--notify"}, {{"DBUS_SESSION_BUS_ADDRESS", c.address}});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        // The warning must begin standard error, with the fixed prefix followed by the reason.
        EXPECT_EQ(run.err.find("korvel-ranvik-cli: warning: no notification sent: " + c.said), 0u) << run.err;
        // A single newline means the warning is the only line written.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one warning, nothing else";
        // A failed notification leaves the snapshot written in full.
        EXPECT_EQ(read_whole_file(folder(forum) + "/" + today() + ".csv"), whole_);
    }
}

}  // namespace
