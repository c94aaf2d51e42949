// Parse throughput: the tool's parser against two floors on the same bytes, a memchr scan for
// "<" and a memmem scan for the six patterns' literal starts. Every page is checked against the
// result the parser must give before it is timed; a wrong result is reported, not hidden. Times
// are CPU time (Google Benchmark's default): the machines are shared, and a single-threaded scan
// that waits for a core has done no more work.
//
//   kr_parse_bench [Google Benchmark flags]
//       exits with status 1 when the parser gave a wrong result on a page it timed
//   kr_parse_bench --write-pages=DIR [NAME...]
//       writes the named pages (all by default) to DIR/<name>.html for the peers
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_pages.h"
#include "ranking/ranking_parser.h"

namespace {

const bench_pages::BenchPage& page(const std::string& name) {
    static std::map<std::string, bench_pages::BenchPage> pages;
    auto found = pages.find(name);
    if (found == pages.end()) found = pages.emplace(name, bench_pages::page_by_name(name)).first;
    return found->second;
}

std::string describe_difference(const ranking::RankingPage& got, const ranking::RankingPage& expected) {
    if (got.rows.size() != expected.rows.size()) {
        return "wrong result: " + std::to_string(got.rows.size()) + " rows instead of " +
               std::to_string(expected.rows.size());
    }
    for (std::size_t k = 0; k < got.rows.size(); ++k) {
        if (got.rows[k] != expected.rows[k]) return "wrong result: row " + std::to_string(k) + " differs";
    }
    return "wrong result: member count differs";
}

bool any_wrong_result = false;

void parse_page(benchmark::State& state, const std::string& name) {
    const bench_pages::BenchPage& p = page(name);
    const ranking::RankingParser parser(bench_pages::kImageHost);
    const ranking::RankingPage result = parser.parse(p.bytes);
    const bool correct = result == p.expected;
    if (!correct) {
        state.SetLabel(describe_difference(result, p.expected));
        any_wrong_result = true;
    }
    for (auto _ : state) {
        ranking::RankingPage parsed = parser.parse(p.bytes);
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["correct"] = correct ? 1 : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes.size()));
}

// Every "<" of the page, found one memchr call at a time.
void memchr_floor(benchmark::State& state, const std::string& name) {
    const std::string& bytes = page(name).bytes;
    for (auto _ : state) {
        std::size_t found = 0;
        const char* at = bytes.data();
        const char* const end = bytes.data() + bytes.size();
        while ((at = static_cast<const char*>(std::memchr(at, '<', static_cast<std::size_t>(end - at)))) != nullptr) {
            ++found;
            ++at;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Every occurrence of each of the six literal starts, one memmem pass per start.
void memmem_floor(benchmark::State& state, const std::string& name) {
    const std::string& bytes = page(name).bytes;
    const std::vector<std::string> prefixes = bench_pages::literal_prefixes();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const std::string& prefix : prefixes) {
            const char* at = bytes.data();
            const char* const end = bytes.data() + bytes.size();
            while ((at = static_cast<const char*>(
                        memmem(at, static_cast<std::size_t>(end - at), prefix.data(), prefix.size()))) != nullptr) {
                ++found;
                ++at;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

bool write_pages(const std::string& directory, std::vector<std::string> names) {
    if (names.empty()) names = bench_pages::page_names();
    for (const std::string& name : names) {
        const std::string path = directory + "/" + name + ".html";
        std::ofstream out(path, std::ios::binary);
        out << page(name).bytes;
        if (!out) {
            std::cerr << "cannot write " << path << "\n";
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string write_flag = "--write-pages=";
    if (argc >= 2 && std::strncmp(argv[1], write_flag.c_str(), write_flag.size()) == 0) {
        return write_pages(argv[1] + write_flag.size(), std::vector<std::string>(argv + 2, argv + argc)) ? 0 : 1;
    }
    for (const std::string& name : bench_pages::page_names()) {
        benchmark::RegisterBenchmark(("parse/" + name).c_str(), parse_page, name);
        benchmark::RegisterBenchmark(("memchr/" + name).c_str(), memchr_floor, name);
        benchmark::RegisterBenchmark(("memmem/" + name).c_str(), memmem_floor, name);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (any_wrong_result) std::cerr << "kr_parse_bench: the parser gave a wrong result on a page\n";
    return any_wrong_result ? 1 : 0;
}
