// A tracked forum's folder: the folder name of a forum and back, the names of snapshots, and which
// files of a folder a history reads, in which order.
#include "analysis/snapshots.h"
#include "analysis/recorded_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using analysis::SnapshotFile;
using exports::ExportFormat;

// Each case is checked in both directions, so the escaping must be reversible: the forum maps to
// the folder name, and that folder name maps back to the same forum. The cases escape '/', '%',
// control bytes (NUL and 0x7F among them) and a first '.', each as '%' and two uppercase hex
// digits. A dot elsewhere stays, so "x.y." is unchanged and ".." becomes "%2E.". Any other
// character, CJK, a space and '&' included, stands as it is.
TEST(TrackedFolderName, EscapesOnlyWhatCannotStandInAFolderNameAndComesBack) {
    struct Case {
        std::string forum;
        std::string folder;
    };
    // The explicit length of 14 keeps the embedded NUL in the string, where a plain literal would
    // end at it: "tab", tab, "here", newline, "nul", 0x01 and NUL make 3+1+4+1+3+1+1 bytes.
    const std::vector<Case> cases = {
        {"古文", "古文"},
        {"a b&c", "a b&c"},
        {"a/b", "a%2Fb"},
        {"..", "%2E."},
        {".hidden", "%2Ehidden"},
        {"x.y.", "x.y."},
        {"100%", "100%25"},
        {"%2F", "%252F"},
        {std::string("tab\there\nnul\x01\0", 14) + "\x7F", "tab%09here%0Anul%01%00%7F"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(analysis::tracked_folder_name(c.forum), c.folder) << c.forum;
        EXPECT_EQ(analysis::forum_of_folder_name(c.folder), c.forum) << c.folder;
    }
}

// None of these names can come out of tracked_folder_name, so each must be refused. They are an
// empty name, an unescaped leading dot, a '%' without two hex digits, lowercase hex, and escapes
// of characters that never need one ("%41", or "%2E" for a dot not at the start). Accepting them
// would let two different folders name one forum.
TEST(TrackedFolderName, RefusesFolderNamesNoForumMakes) {
    for (const char* folder : {"", ".x", "%", "%2", "%zz", "%41", "a%2fb", "a%2E"}) {
        EXPECT_EQ(analysis::forum_of_folder_name(folder), std::nullopt) << folder;
    }
}

// A name is a snapshot only if it is a real calendar date with zero-padded fields followed by
// exactly ".csv" or ".jsonl". The leap-day cases tell them apart: 2024 and 2000 have a 29
// February, while 1900 (a century year not divisible by 400) and 2026 do not. Partial files,
// backup copies ending in '~' and any prefix are refused.
TEST(SnapshotName, ReadsOnlyRealDatesInTheTwoFormats) {
    struct Case {
        const char* name;
        const char* date;  // nullptr: not a snapshot
        ExportFormat format;
    };
    const Case cases[] = {
        {"2026-12-14.csv", "2026-12-14", ExportFormat::csv},  {"2026-12-14.jsonl", "2026-12-14", ExportFormat::jsonl},
        {"2024-02-29.csv", "2024-02-29", ExportFormat::csv},  {"2000-02-29.csv", "2000-02-29", ExportFormat::csv},
        {"1900-02-29.csv", nullptr, ExportFormat::csv},       {"2026-02-29.csv", nullptr, ExportFormat::csv},
        {"2026-13-01.csv", nullptr, ExportFormat::csv},       {"2026-04-31.csv", nullptr, ExportFormat::csv},
        {"2026-00-10.csv", nullptr, ExportFormat::csv},       {"2026-1-10.csv", nullptr, ExportFormat::csv},
        {"2026-12-14.xlsx", nullptr, ExportFormat::csv},      {"2026-12-14.csv.part", nullptr, ExportFormat::csv},
        {".2026-12-14.csv.part", nullptr, ExportFormat::csv}, {"2026-12-14.csv~", nullptr, ExportFormat::csv},
        {"x2026-12-14.csv", nullptr, ExportFormat::csv},
    };
    for (const Case& c : cases) {
        const auto name = analysis::snapshot_name(c.name);
        // A null date in the case table means the name must not parse at all.
        if (c.date == nullptr) {
            EXPECT_EQ(name, std::nullopt) << c.name;
            continue;
        }
        ASSERT_TRUE(name.has_value()) << c.name;
        EXPECT_EQ(name->date, c.date);
        EXPECT_EQ(name->format, c.format);
        // Naming a parsed date and format must give back the exact file name, so reading names and
        // writing them agree.
        EXPECT_EQ(analysis::snapshot_file_name(name->date, name->format), c.name);
    }
}

// A partial name is "." + the complete name + ".part". Only that exact shape with a valid date is
// read: a missing dot, a missing ".part", month 13, or nothing around ".part" are all refused.
TEST(SnapshotName, PartialNamesAreTheHiddenPartOfACompleteName) {
    EXPECT_EQ(analysis::partial_snapshot_file_name("2026-12-14", ExportFormat::jsonl), ".2026-12-14.jsonl.part");
    const auto partial = analysis::partial_snapshot_name(".2026-12-14.jsonl.part");
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->date, "2026-12-14");
    EXPECT_EQ(partial->format, ExportFormat::jsonl);
    for (const char* other : {"2026-12-14.jsonl", ".2026-12-14.jsonl", "2026-12-14.jsonl.part", ".2026-13-14.csv.part",
                              ".part", "..part"}) {
        EXPECT_EQ(analysis::partial_snapshot_name(other), std::nullopt) << other;
    }
}

// A compressed snapshot is a valid complete name plus exactly one ".zst" (zstd) or ".gz" (gzip)
// suffix. Doubled, mixed, unknown or misplaced suffixes are refused, as are hidden names and
// compressed partial names. A plain name reads as Compression::none.
TEST(SnapshotName, CompressedNamesSayTheirCompressionPartialNamesStayPlain) {
    using analysis::Compression;
    struct Case {
        const char* name;
        const char* date;  // nullptr: not a snapshot
        ExportFormat format;
        Compression compression;
    };
    const Case cases[] = {
        {"2026-12-14.csv.zst", "2026-12-14", ExportFormat::csv, Compression::zstd},
        {"2026-12-14.jsonl.zst", "2026-12-14", ExportFormat::jsonl, Compression::zstd},
        {"2026-12-14.csv.gz", "2026-12-14", ExportFormat::csv, Compression::gzip},
        {"2026-12-14.jsonl.gz", "2026-12-14", ExportFormat::jsonl, Compression::gzip},
        {"2026-12-14.csv", "2026-12-14", ExportFormat::csv, Compression::none},
        {"2024-02-29.csv.zst", "2024-02-29", ExportFormat::csv, Compression::zstd},
        {"2026-02-29.csv.zst", nullptr, ExportFormat::csv, Compression::none},
        {"2026-12-14.zst", nullptr, ExportFormat::csv, Compression::none},
        {"2026-12-14.csv.zst.zst", nullptr, ExportFormat::csv, Compression::none},
        {"2026-12-14.csv.gz.zst", nullptr, ExportFormat::csv, Compression::none},
        {"2026-12-14.csv.zstd", nullptr, ExportFormat::csv, Compression::none},
        {"2026-12-14.csv.xz", nullptr, ExportFormat::csv, Compression::none},
        {"2026-12-14.xlsx.zst", nullptr, ExportFormat::csv, Compression::none},
        {".zst", nullptr, ExportFormat::csv, Compression::none},
        {".2026-12-14.csv.zst", nullptr, ExportFormat::csv, Compression::none},
        {"2026-12-14.csv.part.zst", nullptr, ExportFormat::csv, Compression::none},
        {".2026-12-14.csv.part.zst", nullptr, ExportFormat::csv, Compression::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto name = analysis::snapshot_name(c.name);
        // No name in this table is ever taken for a partial snapshot, whether or not it reads as a
        // complete one.
        EXPECT_EQ(analysis::partial_snapshot_name(c.name), std::nullopt);
        if (c.date == nullptr) {
            EXPECT_EQ(name, std::nullopt);
            continue;
        }
        ASSERT_TRUE(name.has_value());
        EXPECT_EQ(name->date, c.date);
        EXPECT_EQ(name->format, c.format);
        EXPECT_EQ(name->compression, c.compression);
    }
    // The compressed name written here always uses zstd: ".zst" appended to the plain name.
    EXPECT_EQ(analysis::compressed_snapshot_file_name("2026-12-14", ExportFormat::csv), "2026-12-14.csv.zst");
    EXPECT_EQ(analysis::compressed_snapshot_file_name("2026-12-14", ExportFormat::jsonl), "2026-12-14.jsonl.zst");
    // A partial snapshot is written plain: its compressed name is nobody's.
    for (const char* other : {".2026-12-14.csv.part.zst", ".2026-12-14.csv.zst.part", ".2026-12-14.jsonl.gz.part"})
        EXPECT_EQ(analysis::partial_snapshot_name(other), std::nullopt) << other;
}

// Empty files suffice, because the listings in these tests go by file names.
void touch(const std::string& path) { std::ofstream(path) << ""; }

// Labels in list order, so one vector comparison checks both which snapshots were chosen and their
// order.
std::vector<std::string> labels(const std::vector<SnapshotFile>& files) {
    std::vector<std::string> out;
    for (const SnapshotFile& file : files) out.push_back(file.label);
    return out;
}

// Only complete snapshot names are listed, sorted by date. On one date the .csv comes before the
// .jsonl, as the two path checks below show. A partial file, notes, a backup copy, an impossible
// date (30 February) and a directory named like a snapshot are all left out.
TEST(FolderSnapshots, CompleteSnapshotsInDateOrderAndNothingElse) {
    const testing_support::TempDir dir("korvel-ranvik-snapshots");
    for (const char* name : {"2026-12-14.csv", "2025-01-02.jsonl", "2026-12-14.jsonl", "2031-01-01.csv",
                             ".2026-12-15.csv.part", "notes.txt", "2026-12-13.csv~", "2026-02-30.csv"}) {
        touch(dir.file(name));
    }
    ::mkdir(dir.file("2026-12-01.csv").c_str(), 0700);  // a folder with a snapshot's name is no snapshot
    const std::vector<SnapshotFile> files = analysis::folder_snapshots(dir.path());
    EXPECT_EQ(labels(files), (std::vector<std::string>{"2025-01-02", "2026-12-14", "2026-12-14", "2031-01-01"}));
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[1].path, dir.file("2026-12-14.csv"));
    EXPECT_EQ(files[2].path, dir.file("2026-12-14.jsonl"));

    // An empty folder lists nothing, while a folder that does not exist throws instead of listing
    // nothing.
    const testing_support::TempDir empty("korvel-ranvik-snapshots");
    EXPECT_TRUE(analysis::folder_snapshots(empty.path()).empty());
    EXPECT_THROW(analysis::folder_snapshots(dir.file("missing")), std::runtime_error);
}

// Where one snapshot is present both plain and compressed (12-15), the plain file is listed and
// its compressed copy is not. Where it is kept both as .gz and .zst (12-22), only .zst is listed.
// A .csv and a .jsonl of one date are different snapshots, so both stay, the .csv first (12-08,
// 12-29). A leftover temporary name with an extra suffix is ignored.
TEST(FolderSnapshots, CompressedSnapshotsListedAndAPlainOneBeforeItsCompressedCopy) {
    const testing_support::TempDir dir("korvel-ranvik-snapshots");
    for (const char* name :
         {"2026-12-01.csv.zst", "2026-12-08.jsonl.gz", "2026-12-08.csv.zst", "2026-12-15.csv", "2026-12-15.csv.zst",
          "2026-12-22.jsonl.gz", "2026-12-22.jsonl.zst", "2026-12-29.csv", "2026-12-29.jsonl.zst",
          ".2026-12-30.csv.part", "2026-12-30.csv.zst.korvel-ranvik-part-abcdef"}) {
        touch(dir.file(name));
    }
    std::vector<std::string> paths;
    for (const SnapshotFile& file : analysis::folder_snapshots(dir.path())) paths.push_back(file.path);
    // 2026-12-15: a compression cut short after the copy was in place; 2026-12-22: kept twice
    // compressed (zstd listed, as the one this tool writes).
    EXPECT_EQ(paths, (std::vector<std::string>{dir.file("2026-12-01.csv.zst"), dir.file("2026-12-08.csv.zst"),
                                               dir.file("2026-12-08.jsonl.gz"), dir.file("2026-12-15.csv"),
                                               dir.file("2026-12-22.jsonl.zst"), dir.file("2026-12-29.csv"),
                                               dir.file("2026-12-29.jsonl.zst")}));
    // A single file given on its own that is named like a snapshot, compressed or not, is labelled
    // by its date.
    EXPECT_EQ(labels(analysis::history_inputs({dir.file("2026-12-01.csv.zst")})),
              (std::vector<std::string>{"2026-12-01"}));
}

// Inputs keep the order they were given in. A folder is replaced in place by its snapshots in date
// order, and a single file stays where it was. That is why 2026-11-30 stays last although it is
// the earliest date. A file with a snapshot's name is labelled by its date; any other file is
// labelled by its path.
TEST(HistoryInputs, AFolderStandsForItsSnapshotsAFileForItself) {
    const testing_support::TempDir dir("korvel-ranvik-snapshots");
    ::mkdir(dir.file("forum").c_str(), 0700);
    touch(dir.file("forum/2026-12-07.csv"));
    touch(dir.file("forum/2026-12-14.csv"));
    touch(dir.file("old export.csv"));
    touch(dir.file("2026-11-30.jsonl"));
    const std::vector<SnapshotFile> files =
        analysis::history_inputs({dir.file("old export.csv"), dir.file("forum"), dir.file("2026-11-30.jsonl")});
    EXPECT_EQ(labels(files),
              (std::vector<std::string>{dir.file("old export.csv"), "2026-12-07", "2026-12-14", "2026-11-30"}));
    EXPECT_EQ(files[0].path, dir.file("old export.csv"));
    EXPECT_EQ(files[2].path, dir.file("forum/2026-12-14.csv"));
}

}  // namespace

namespace {

// Builds entries with a label and a made-up path "f/<label>.csv" and creates nothing on disk,
// since folder_pair and keep_dates are given only these entries.
std::vector<SnapshotFile> dated(const std::vector<std::string>& labels) {
    std::vector<SnapshotFile> snapshots;
    for (const std::string& label : labels) snapshots.push_back({"f/" + label + ".csv", label});
    return snapshots;
}

// Without a date, the pair is the last two entries (the list is in date order); with a date, it is
// that snapshot and the newest. The three faults are fewer than two snapshots, a date with no
// snapshot, and the newest's own date, which would pair it with itself. Labels are checked only
// when no fault is expected.
TEST(FolderPair, TheNewestTwoOrADateWithTheNewest) {
    using analysis::FolderPairFault;
    struct Case {
        const char* title;
        std::vector<std::string> labels;
        std::optional<std::string_view> date;
        std::string old_label, new_label;
        std::optional<FolderPairFault> fault;
    };
    const std::vector<std::string> three = {"2026-12-01", "2026-12-08", "2026-12-15"};
    const Case cases[] = {
        {"the newest two", three, std::nullopt, "2026-12-08", "2026-12-15", std::nullopt},
        {"a date and the newest", three, "2026-12-01", "2026-12-01", "2026-12-15", std::nullopt},
        {"one snapshot", {"2026-12-15"}, std::nullopt, "", "", FolderPairFault::fewer_than_two},
        {"none", {}, std::nullopt, "", "", FolderPairFault::fewer_than_two},
        {"a date without a snapshot", three, "2026-12-02", "", "", FolderPairFault::no_such_date},
        {"the newest's own date", three, "2026-12-15", "", "", FolderPairFault::date_is_newest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const analysis::FolderPair pair = analysis::folder_pair(dated(c.labels), c.date);
        EXPECT_EQ(pair.fault, c.fault);
        if (!c.fault) {
            EXPECT_EQ(pair.old_snapshot.label, c.old_label);
            EXPECT_EQ(pair.new_snapshot.label, c.new_label);
        }
    }
}

// keep_dates filters the list in place, and both ends of the period are inclusive. Its result is
// empty when every label could be placed as a date. A label that cannot be placed is returned
// instead, and the list is left whole.
TEST(KeepDates, ThePeriodAskedForAndNothingThatCannotBePlaced) {
    const std::vector<std::string> labels = {"2026-11-30", "2026-12-01", "2026-12-08", "2026-12-15"};
    struct Case {
        const char* title;
        std::optional<std::string> since, until;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"no period", std::nullopt, std::nullopt, labels},
        {"since, the day itself included", "2026-12-01", std::nullopt, {"2026-12-01", "2026-12-08", "2026-12-15"}},
        {"until, the day itself included", std::nullopt, "2026-12-08", {"2026-11-30", "2026-12-01", "2026-12-08"}},
        {"both", "2026-12-02", "2026-12-14", {"2026-12-08"}},
        {"an empty period", "2026-12-16", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<SnapshotFile> snapshots = dated(labels);
        // An empty result means every label was a date, and the filtered list is the vector that
        // was passed in.
        EXPECT_EQ(analysis::keep_dates(snapshots, c.since, c.until), std::nullopt);
        std::vector<std::string> kept;
        for (const SnapshotFile& snapshot : snapshots) kept.push_back(snapshot.label);
        EXPECT_EQ(kept, c.kept);
    }
    std::vector<SnapshotFile> with_a_path = dated(labels);
    with_a_path.push_back({"may.csv", "may.csv"});
    EXPECT_EQ(analysis::keep_dates(with_a_path, "2026-12-01", std::nullopt), "may.csv");
    EXPECT_EQ(with_a_path.size(), labels.size() + 1) << "nothing kept out when one cannot be placed";
}

}  // namespace
