// Two exports of one made-up forum, a week apart, for the diff and summary benchmarks: the same
// bytes for the same arguments in every run (a fixed seed), written by the export's own row writer.
//
//   kr_export_pair MEMBERS OLD_FILE NEW_FILE [--format csv|jsonl] [--seed N]
//
// Both exports list MEMBERS members ranked by experience, as the service ranks them. Names mix
// Chinese, ASCII, both together and emoji; some hold a comma or a quote (quoted in CSV) and some
// begin with what a spreadsheet would run (written with the export's guard). A week later about 3%
// of the members have left and as many new ones joined; every member's experience grew by a
// member's own measure (most a little, some not at all, a few a lot), so members climb and fall and
// some reach the next level. Prints the counts on stdout ("left N", "joined N", ...).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/made_up_forum.h"

using namespace made_up_forum;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kr_export_pair MEMBERS OLD_FILE NEW_FILE [--format csv|jsonl] [--seed N]\n");
        return 2;
    }
    const long members = std::atol(argv[1]);
    exports::ExportFormat format = exports::ExportFormat::csv;
    std::uint64_t seed = 20261214;
    for (int i = 4; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--format") == 0)
            format = std::strcmp(argv[i + 1], "jsonl") == 0 ? exports::ExportFormat::jsonl : exports::ExportFormat::csv;
        if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    if (members < 1) {
        std::fprintf(stderr, "kr_export_pair: MEMBERS must be at least 1\n");
        return 2;
    }
    SeededRandom random(seed);
    UniqueNames names(random);
    const auto fresh_name = [&] { return names.next(); };

    const auto count = static_cast<std::size_t>(members);
    const std::size_t moving = count * 3 / 100;
    std::vector<Member> all;
    all.reserve(count + moving);
    for (std::size_t i = 0; i < count; ++i) all.push_back(Member{fresh_name(), pick_experience(random)});

    // The old export, with rank changes of its own week.
    std::vector<Member*> old_order = ranked(all, false);
    std::vector<std::string> changes;
    for (std::size_t i = 0; i < old_order.size(); ++i) {
        old_order[i]->old_rank = static_cast<std::int64_t>(i + 1);
        old_order[i]->old_level = level_of(old_order[i]->experience);
        const int drift = random.chance(40) ? 0 : random.between(-30, 30);
        changes.push_back(rank_change(static_cast<std::int64_t>(i + 1) + drift, static_cast<std::int64_t>(i + 1)));
    }
    if (!write_export(argv[2], format, old_order, changes)) return 1;

    // A week later: some left (more of the members with little experience), as many joined (with
    // little), and everyone else gained what a week gives them.
    std::size_t left = 0;
    while (left < moving) {
        Member& member = all[random.below(static_cast<std::uint32_t>(count))];
        if (member.left || (member.old_rank < static_cast<std::int64_t>(count / 10) && !random.chance(10))) continue;
        member.left = true;
        ++left;
    }
    for (Member& member : all) member.experience += pick_gain(random, member.experience);
    for (std::size_t i = 0; i < moving; ++i) all.push_back(Member{fresh_name(), random.below(60)});
    std::vector<Member*> new_order = ranked(all, false);
    changes.clear();
    std::size_t climbed = 0, fell = 0, level_ups = 0;
    for (std::size_t i = 0; i < new_order.size(); ++i) {
        const auto rank = static_cast<std::int64_t>(i + 1);
        changes.push_back(rank_change(new_order[i]->old_rank, rank));
        if (new_order[i]->old_rank != 0) {
            climbed += new_order[i]->old_rank > rank;
            fell += new_order[i]->old_rank < rank;
            level_ups += level_of(new_order[i]->experience) > new_order[i]->old_level;
        }
    }
    if (!write_export(argv[3], format, new_order, changes)) return 1;
    std::printf("members %zu %zu\nleft %zu\njoined %zu\nclimbed %zu\nfell %zu\nlevel_ups %zu\n", old_order.size(),
                new_order.size(), left, moving, climbed, fell, level_ups);
    return 0;
}
