// A season of weekly snapshots of one made-up forum, as `track` keeps them, for the history
// benchmark: the same bytes for the same arguments in every run (a fixed seed).
//
//   kr_snapshot_series MEMBERS WEEKS FOLDER [--seed N]
//
// Writes FOLDER/YYYY-MM-DD.csv for WEEKS Mondays from 2026-01-05 on. The first week lists MEMBERS
// members ranked by experience; each week after, about 1% of the members leave (more of those with
// little experience), some of them come back later, about 1% new ones join (with little
// experience), and everyone else gains what a week gives them, so ranks move and levels are
// reached. Prints on stdout the members of each week and the total of joined and left members.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/made_up_forum.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kr_snapshot_series MEMBERS WEEKS FOLDER [--seed N]\n");
        return 2;
    }
    const long members = std::atol(argv[1]);
    const long weeks = std::atol(argv[2]);
    const std::string folder = argv[3];
    std::uint64_t seed = 20260105;
    for (int i = 4; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
    if (members < 1 || weeks < 1) {
        std::fprintf(stderr, "kr_snapshot_series: MEMBERS and WEEKS must be at least 1\n");
        return 2;
    }
    SeededRandom random(seed);
    UniqueNames names(random);
    const auto fresh_name = [&] { return names.next(); };
    std::vector<Member> all;
    for (long i = 0; i < members; ++i) all.push_back(Member{fresh_name(), pick_experience(random)});

    std::size_t joined = 0, left = 0;
    for (long week = 0; week < weeks; ++week) {
        if (week > 0) {
            const std::size_t present = all.size();
            const std::size_t moving = present / 100;
            // Leaving: the members with little experience more often; a few who left come back.
            for (std::size_t n = 0; n < moving;) {
                Member& member = all[random.below(static_cast<std::uint32_t>(all.size()))];
                if (member.left) {
                    if (random.chance(5)) {
                        member.left = false;
                        ++joined;
                    }
                    continue;
                }
                if (member.experience > 2000 && !random.chance(10)) continue;
                member.left = true;
                ++left;
                ++n;
            }
            for (Member& member : all)
                if (!member.left) member.experience += pick_gain(random, member.experience);
            const std::size_t arriving =
                moving + static_cast<std::size_t>(random.below(static_cast<std::uint32_t>(moving / 10 + 2)));
            for (std::size_t n = 0; n < arriving; ++n) all.push_back(Member{fresh_name(), random.below(60)});
            joined += arriving;
        }
        std::vector<Member*> order = ranked(all, false);
        std::vector<std::string> changes;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const auto rank = static_cast<std::int64_t>(i + 1);
            changes.push_back(rank_change(order[i]->old_rank, rank));
        }
        const std::string path = folder + "/" + date_of(kFirstMonday + 7 * week) + ".csv";
        if (!write_export(path.c_str(), exports::ExportFormat::csv, order, changes)) return 1;
        // The ranks of this week are the old ranks of the next; a member who left has none.
        for (Member& member : all) member.old_rank = 0;
        for (std::size_t i = 0; i < order.size(); ++i) order[i]->old_rank = static_cast<std::int64_t>(i + 1);
        std::printf("week %ld %zu\n", week + 1, order.size());
    }
    std::printf("joined %zu\nleft %zu\n", joined, left);
    return 0;
}
