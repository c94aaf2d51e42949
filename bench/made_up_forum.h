// The made-up forum of the export benchmarks: its member names, experience and weekly gains, ranked
// and written by the export's own row writer, for two exports a week apart (export_pair.cpp) and a
// season of weekly snapshots (snapshot_series.cpp). A fixed seed gives the same bytes every run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "exports/format.h"
#include "tests/support/seeded_random.h"

namespace made_up_forum {

using testing_support::SeededRandom;

inline constexpr std::string_view kForum = "地理";

// The service's level for an amount of experience.
int level_of(std::uint64_t experience);

struct Member {
    std::string name;
    std::uint64_t experience = 0;
    std::int64_t old_rank = 0;  // 0: not in the export before
    int old_level = 0;
    bool left = false;
};

// A member name: Chinese, ASCII, both, emoji, some quoted in CSV, some a spreadsheet would run.
std::string pick_name(SeededRandom& random);
// Names no other member of the forum has: pick_name's, with digits added until the name is new.
class UniqueNames {
public:
    explicit UniqueNames(SeededRandom& random) : random_(random) {}
    std::string next();

private:
    SeededRandom& random_;
    std::unordered_set<std::string> taken_;
};
// A forum's experience: log-normal, a median of about 90 points (level 5), a tenth of the members
// past 900 and the few most active past 100,000.
std::uint64_t pick_experience(SeededRandom& random);
// A week's experience: a third gain nothing, most a little, a tenth a great deal.
std::uint64_t pick_gain(SeededRandom& random, std::uint64_t experience);
// Ranks by experience, the most first; equal experience keeps the members' order.
std::vector<Member*> ranked(std::vector<Member>& members, bool include_left);
// The rank change cell: "-", "↑N" or "↓N".
std::string rank_change(std::int64_t old_rank, std::int64_t new_rank);
// Writes the export of `order` (rank 1 first) with the rank changes `changes`; false (with a
// message) when it cannot.
bool write_export(const char* path, exports::ExportFormat format, const std::vector<Member*>& order,
                  const std::vector<std::string>& changes);

}  // namespace made_up_forum
