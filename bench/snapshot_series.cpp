// A series of snapshots of one made-up forum, as `track` keeps them, for the history and report
// benchmarks: the same CSV bytes for the same arguments in every run (a fixed seed).
//
//   kr_snapshot_series MEMBERS COUNT FOLDER [--seed N] [--daily] [--track]
//
// Writes FOLDER/YYYY-MM-DD.csv for COUNT Mondays from 2026-01-05 on (with --daily: COUNT consecutive
// days from that Monday). The first snapshot lists MEMBERS members ranked by experience; each week
// after, about 1% of the members leave (more of those with little experience), some of them come
// back later, about 1% new ones join (with little experience), and everyone else gains what a week
// gives them, so ranks move and levels are reached. A day brings a seventh of a week's leaving and
// joining, and a week's gain to one member in seven.
//
// --track then leaves the folder as `track` would after a run a day: its record (record.jsonl)
// made from the files, and every snapshot but the newest compressed at track's level, the plain
// file removed.
//
// Prints on stdout the members of each snapshot, the total of joined and left members and the bytes
// of the plain files.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "analysis/recorded_folder.h"
#include "analysis/snapshot_record.h"
#include "analysis/snapshots.h"
#include "bench/made_up_forum.h"
#include "platform/compressed_file.h"
#include "platform/descriptor.h"

#ifndef KR_VERSION
#error "KR_VERSION must name the project's version"
#endif

using namespace made_up_forum;

namespace {

// The date `days` after 1970-01-01 as YYYY-MM-DD (the civil-from-days algorithm of H. Hinnant).
std::string date_of(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day));
    return text;
}

constexpr std::int64_t kFirstMonday = 20458;  // 2026-01-05

struct Options {
    long members = 0;
    long count = 0;
    std::string folder;
    std::uint64_t seed = 20260105;
    bool daily = false;
    bool track = false;
};

bool parse_options(int argc, char** argv, Options& options) {
    if (argc < 4) return false;
    options.members = std::atol(argv[1]);
    options.count = std::atol(argv[2]);
    options.folder = argv[3];
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--daily") == 0) {
            options.daily = true;
        } else if (std::strcmp(argv[i], "--track") == 0) {
            options.track = true;
        } else {
            return false;
        }
    }
    return options.members >= 1 && options.count >= 1;
}

struct Moves {
    std::size_t joined = 0;
    std::size_t left = 0;
};

// One step of the forum: a week's changes, or a day's share of them (`daily`). The weekly step draws
// the same numbers in the same order as it always has, so that a weekly series keeps its bytes.
void advance(std::vector<Member>& all, SeededRandom& random, UniqueNames& names, bool daily, Moves& moves) {
    const std::size_t moving = all.size() / (daily ? 700 : 100);
    // Leaving: the members with little experience more often; a few who left come back.
    for (std::size_t n = 0; n < moving;) {
        Member& member = all[random.below(static_cast<std::uint32_t>(all.size()))];
        if (member.left) {
            if (random.chance(5)) {
                member.left = false;
                ++moves.joined;
            }
            continue;
        }
        if (member.experience > 2000 && !random.chance(10)) continue;
        member.left = true;
        ++moves.left;
        ++n;
    }
    for (Member& member : all) {
        if (member.left || (daily && random.below(7) != 0)) continue;
        member.experience += pick_gain(random, member.experience);
    }
    const std::size_t arriving =
        moving + static_cast<std::size_t>(random.below(static_cast<std::uint32_t>(moving / 10 + 2)));
    for (std::size_t n = 0; n < arriving; ++n) all.push_back(Member{names.next(), random.below(60)});
    moves.joined += arriving;
}

// Writes the snapshot of `all` as it stands to `path`, and keeps its ranks as the next one's old
// ranks (a member who left has none). The number of members written, or -1.
long write_snapshot(std::vector<Member>& all, const std::string& path) {
    std::vector<Member*> order = ranked(all, false);
    std::vector<std::string> changes;
    changes.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        changes.push_back(rank_change(order[i]->old_rank, static_cast<std::int64_t>(i + 1)));
    if (!write_export(path.c_str(), exports::ExportFormat::csv, order, changes)) return -1;
    for (Member& member : all) member.old_rank = 0;
    for (std::size_t i = 0; i < order.size(); ++i) order[i]->old_rank = static_cast<std::int64_t>(i + 1);
    return static_cast<long>(order.size());
}

// Compresses `files` at track's level on two threads (level 19 takes about two seconds a snapshot of
// 100,000 members), each plain file removed once its copy is in place. False when one failed.
bool compress_all(const std::vector<std::string>& files) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            if (platform::put_compressed_copy(files[i], files[i] + ".zst")) {
                std::fprintf(stderr, "kr_snapshot_series: cannot compress %s\n", files[i].c_str());
                failed = true;
            } else {
                platform::remove_file(files[i]);
            }
        }
    };
    std::thread other(work);
    work();
    other.join();
    return !failed;
}

// Leaves `folder` as track keeps it: the record made from its plain files, then every snapshot but
// the newest compressed and recorded under its new name, size and time.
bool keep_as_track_does(const std::string& folder) {
    analysis::RebuiltRecord rebuilt = analysis::record_from_files(analysis::folder_snapshots(folder), KR_VERSION);
    if (!rebuilt.unreadable.empty()) {
        std::fprintf(stderr, "kr_snapshot_series: %s\n", rebuilt.unreadable.front().second.c_str());
        return false;
    }
    analysis::SnapshotRecord& record = rebuilt.record;
    std::vector<std::string> older;
    for (std::size_t i = 0; i + 1 < record.snapshots.size(); ++i)
        older.push_back(folder + "/" + record.snapshots[i].file);
    if (!compress_all(older)) return false;
    // Each taken from the record as it stands: putting one in renames the `previous` of the next.
    for (std::size_t i = 0; i + 1 < record.snapshots.size(); ++i) {
        analysis::RecordedSnapshot moved = record.snapshots[i];
        moved.file += ".zst";
        const platform::FileSize now = platform::file_size_here(folder + "/" + moved.file);
        moved.bytes = now.bytes;
        moved.modified_ns = now.modified_ns;
        record.put(std::move(moved));
    }
    if (const int error = analysis::write_folder_record(folder, record)) {
        std::fprintf(stderr, "kr_snapshot_series: cannot write the record: %s\n", std::strerror(error));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr, "usage: kr_snapshot_series MEMBERS COUNT FOLDER [--seed N] [--daily] [--track]\n");
        return 2;
    }
    SeededRandom random(options.seed);
    UniqueNames names(random);
    std::vector<Member> all;
    for (long i = 0; i < options.members; ++i) all.push_back(Member{names.next(), pick_experience(random)});

    Moves moves;
    std::uint64_t plain_bytes = 0;
    const char* unit = options.daily ? "day" : "week";
    for (long step = 0; step < options.count; ++step) {
        if (step > 0) advance(all, random, names, options.daily, moves);
        const std::string path = options.folder + "/" + date_of(kFirstMonday + (options.daily ? 1 : 7) * step) + ".csv";
        const long written = write_snapshot(all, path);
        if (written < 0) return 1;
        plain_bytes += platform::file_size_here(path).bytes;
        std::printf("%s %ld %ld\n", unit, step + 1, written);
    }
    std::printf("joined %zu\nleft %zu\n", moves.joined, moves.left);
    std::printf("plain_bytes %llu\n", static_cast<unsigned long long>(plain_bytes));
    return options.track && !keep_as_track_does(options.folder) ? 1 : 0;
}
