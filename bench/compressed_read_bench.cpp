// A day's snapshot kept compressed against the same snapshot plain: one made-up forum's export
// (100,000 members unless --members says otherwise) read as one side of a diff
// (analysis::read_diff_side) plain, as zstd at the level snapshots are written at, and as gzip; and
// the snapshot compressed at each zstd level, its ratio beside the time, for the choice of
// platform::kSnapshotZstdLevel: the export benchmarks' forum (bench/made_up_forum.h) in CSV and in
// JSON Lines, and the sample server's forum of as many members (sample_server/forums.h) in CSV.
//
//   kr_compressed_read_bench [--members N] [Google Benchmark flags]
//
// Counters: `ratio` is plain bytes over compressed bytes, `plain_MB` the snapshot's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/diff.h"
#include "bench/made_up_forum.h"
#include "platform/compressed_file.h"
#include "platform/descriptor.h"
#include "sample_server/forums.h"
#include "tests/support/compressed_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

using namespace made_up_forum;

namespace {

long g_members = 100'000;

struct Snapshot {
    std::string plain;  // the path of each
    std::string zstd;
    std::string gzip;
    std::uint64_t plain_bytes = 0;
};

// A snapshot of the made-up forum in `format`, the members ranked by experience with rank changes
// of a week, as track writes it.
std::string write_plain(const testing_support::TempDir& dir, exports::ExportFormat format) {
    SeededRandom random(20261214);
    UniqueNames names(random);
    std::vector<Member> all;
    all.reserve(static_cast<std::size_t>(g_members));
    for (long i = 0; i < g_members; ++i) all.push_back(Member{names.next(), pick_experience(random)});
    std::vector<Member*> order = ranked(all, false);
    std::vector<std::string> changes;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int drift = random.chance(40) ? 0 : random.between(-30, 30);
        changes.push_back(rank_change(static_cast<std::int64_t>(i + 1) + drift, static_cast<std::int64_t>(i + 1)));
    }
    const std::string path = dir.file(format == exports::ExportFormat::csv ? "2026-12-14.csv" : "2026-12-14.jsonl");
    if (!write_export(path.c_str(), format, order, changes)) std::exit(1);
    return path;
}

// The sample server's forum of g_members members as an export writes it (CSV, guarded).
std::string write_sample_forum(const testing_support::TempDir& dir) {
    const std::string forum = "members-" + std::to_string(g_members);
    std::string text = exports::export_preamble(exports::ExportFormat::csv, false);
    for (std::int32_t rank = 1; rank <= static_cast<std::int32_t>(g_members); ++rank) {
        const sample_forum::Member member = sample_forum::member_at(forum, rank);
        const std::string amount = std::to_string(member.change_amount);
        const std::string change = member.change == sample_forum::RankChange::up     ? "↑" + amount
                                   : member.change == sample_forum::RankChange::down ? "↓" + amount
                                                                                     : "-";
        exports::append_row(text, exports::ExportFormat::csv,
                            {forum, std::to_string((rank - 1) / 20 + 1), std::to_string(rank), member.name,
                             std::to_string(member.level), std::to_string(member.experience), change},
                            true);
    }
    const std::string path = dir.file("2026-12-15.csv");
    const platform::Descriptor file = platform::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!file || ::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(1);
    return path;
}

// Which snapshot: the made-up forum in CSV (0) or JSON Lines (1), the sample server's forum (2).
const Snapshot& snapshot(int source) {
    static const testing_support::TempDir dir("korvel-ranvik-compressed-bench");
    static Snapshot made[3];
    Snapshot& snapshot = made[source];
    if (!snapshot.plain.empty()) return snapshot;
    snapshot.plain = source == 2
                         ? write_sample_forum(dir)
                         : write_plain(dir, source == 0 ? exports::ExportFormat::csv : exports::ExportFormat::jsonl);
    snapshot.zstd = snapshot.plain + ".zst";
    snapshot.gzip = snapshot.plain + ".gz";
    if (const platform::CompressedCopy copy = platform::put_compressed_copy(snapshot.plain, snapshot.zstd)) {
        std::fprintf(stderr, "kr_compressed_read_bench: cannot compress %s\n", snapshot.plain.c_str());
        std::exit(1);
    }
    const std::string text = testing_support::read_whole_file(snapshot.plain);
    snapshot.plain_bytes = text.size();
    // gzip -6, as the gzip tool writes by default.
    const platform::Descriptor gzip = platform::open_file(snapshot.gzip, O_WRONLY | O_CREAT | O_TRUNC);
    const std::string member = testing_support::gzip_member(text, 6);
    if (!gzip || ::write(gzip.get(), member.data(), member.size()) != static_cast<ssize_t>(member.size())) std::exit(1);
    return snapshot;
}

void read_side(benchmark::State& state, std::string Snapshot::*which) {
    const Snapshot& made = snapshot(0);
    const std::string& path = made.*which;
    for (auto _ : state) {
        analysis::DiffSide side(path);
        analysis::read_diff_side(side);
        if (side.members().size() != static_cast<std::size_t>(g_members)) state.SkipWithError("members lost");
        benchmark::DoNotOptimize(side.members().data());
    }
    const std::uint64_t stored = platform::file_size(path).bytes;
    state.counters["ratio"] = static_cast<double>(made.plain_bytes) / static_cast<double>(stored);
    state.counters["plain_MB"] = static_cast<double>(made.plain_bytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * made.plain_bytes));
}

void BM_ReadDiffSidePlain(benchmark::State& state) { read_side(state, &Snapshot::plain); }
void BM_ReadDiffSideZstd(benchmark::State& state) { read_side(state, &Snapshot::zstd); }
void BM_ReadDiffSideGzip(benchmark::State& state) { read_side(state, &Snapshot::gzip); }

// Compressing the snapshot range(1) (see snapshot()) at the level in range(0).
void BM_CompressSnapshot(benchmark::State& state) {
    const Snapshot& made = snapshot(static_cast<int>(state.range(1)));
    const int level = static_cast<int>(state.range(0));
    const platform::Descriptor in = platform::open_file(made.plain, O_RDONLY);
    const platform::Descriptor out = platform::open_file("/dev/null", O_WRONLY);
    platform::CompressOutcome outcome;
    for (auto _ : state) {
        platform::seek_start(in.get());
        outcome = platform::compress_to_zstd(in.get(), out.get(), level);
        if (outcome) state.SkipWithError("compression failed");
    }
    state.counters["ratio"] = static_cast<double>(outcome.plain_bytes) / static_cast<double>(outcome.compressed_bytes);
    state.counters["plain_MB"] = static_cast<double>(made.plain_bytes) / 1e6;
    static const char* const kSources[] = {"made-up forum, csv", "made-up forum, jsonl", "sample server forum, csv"};
    state.SetLabel(kSources[state.range(1)]);
}

BENCHMARK(BM_ReadDiffSidePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDiffSideZstd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDiffSideGzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressSnapshot)->ArgsProduct({{1, 3, 5, 7, 9, 12, 15, 19}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--members") == 0 && i + 1 < argc) {
            g_members = std::atol(argv[++i]);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
