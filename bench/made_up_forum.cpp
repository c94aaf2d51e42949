// The made-up forum of the export benchmarks (made_up_forum.h).
#include "bench/made_up_forum.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace made_up_forum {

namespace {

// Common characters of Chinese names and words used in member names.
constexpr std::string_view kHanzi[] = {
    "王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "小", "大", "天", "明", "月", "星", "风", "云",
    "雨", "雪", "山", "水", "海", "花", "龙", "凤", "梦", "心", "爱", "乐", "安", "静", "文", "武", "江", "湖",
    "春", "秋", "夜", "光", "白", "黑", "红", "青", "蓝", "金", "银", "石", "林", "森", "鱼", "猫", "狗", "熊",
    "吧", "友", "迷", "控", "君", "子", "儿", "哥", "姐", "妹", "弟", "丶", "の", "灬", "丨", "𠀀"};
constexpr std::string_view kWords[] = {"tieba", "user",   "fan",  "geo",  "map",   "river", "mount", "cloud",
                                       "lucky", "dragon", "sky",  "blue", "king",  "queen", "cat",   "dog",
                                       "xiao",  "ming",   "wang", "li",   "zhang", "chen",  "liu",   "zhou"};
constexpr std::string_view kEmoji[] = {"😀", "🌏", "🐱", "⭐", "🔥", "🍀"};
// What a spreadsheet would run, and texts that need quoting in CSV.
constexpr std::string_view kFormulaStarts[] = {"=", "+", "-", "@", "'="};
constexpr std::string_view kQuoted[] = {",", "\"", ", ", "\"\""};

// The service's experience needed for each level, from level 1.
constexpr std::uint64_t kLevelFloors[] = {0,    5,    15,   30,    50,    100,   200,   500,    1000,
                                          2000, 3000, 6000, 10000, 18000, 30000, 60000, 100000, 300000};

}  // namespace

// Scans every floor in ascending order and keeps the last one the experience reaches, so 0 gives
// level 1, 90 passes the floor 50 at index 4 and gives level 5, and 300000 or more gives level 18.
int level_of(std::uint64_t experience) {
    int level = 1;
    for (int i = 0; i < static_cast<int>(std::size(kLevelFloors)); ++i)
        if (experience >= kLevelFloors[i]) level = i + 1;
    return level;
}

std::string pick_name(SeededRandom& random) {
    std::string name;
    // A draw of 1 to 100 picks the name's shape: 1–45 Chinese only, 46–70 word and digits, 71–88
    // Chinese then a word, 89–93 Chinese then an emoji, 94–97 Chinese, a quoting text and a word,
    // and 98–100 a formula start.
    const int kind = random.between(1, 100);
    // The helpers append to `name` and draw from the same generator, so the order of the calls
    // fixes each name for a given seed.
    const auto hanzi = [&](int low, int high) {
        for (int i = random.between(low, high); i > 0; --i) name += kHanzi[random.below(std::size(kHanzi))];
    };
    const auto word = [&] { name += kWords[random.below(std::size(kWords))]; };
    const auto digits = [&] { name += std::to_string(random.below(100000)); };
    if (kind <= 45) {
        hanzi(2, 6);
    } else if (kind <= 70) {
        word();
        if (random.chance(50)) name += '_';
        digits();
    } else if (kind <= 88) {
        hanzi(1, 4);
        word();
        if (random.chance(50)) digits();
    } else if (kind <= 93) {
        hanzi(1, 3);
        name += kEmoji[random.below(std::size(kEmoji))];
    } else if (kind <= 97) {
        hanzi(1, 3);
        name += kQuoted[random.below(std::size(kQuoted))];
        word();
    } else {
        name += kFormulaStarts[random.below(std::size(kFormulaStarts))];
        word();
        digits();
    }
    return name;
}

// A forum's experience: log-normal, a median of about 90 points (level 5), a tenth of the members
// past 900 and the few most active past 100,000.
std::uint64_t pick_experience(SeededRandom& random) {
    // Adding 1 keeps u1 strictly between 0 and 1, so the log never sees zero.
    const double u1 = static_cast<double>(random.below(1'000'000) + 1) / 1'000'001.0;
    const double u2 = static_cast<double>(random.below(1'000'000)) / 1'000'000.0;
    // A Box–Muller transform turns the two uniform draws into a standard normal.
    const double normal = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.141592653589793 * u2);
    // The cast truncates toward zero, so a small normal can give 0 experience.
    return static_cast<std::uint64_t>(std::exp(4.5 + 1.8 * normal));
}

// A week's experience: a third gain nothing, most a little, a tenth a great deal.
std::uint64_t pick_gain(SeededRandom& random, std::uint64_t experience) {
    // The gain's cap grows with experience and has a ceiling. For 400 experience, kinds 34–90 draw
    // below 20 and kinds 91–100 draw below 280. Applying the min before the cast keeps the bound
    // within uint32.
    const int kind = random.between(1, 100);
    if (kind <= 33) return 0;
    if (kind <= 90)
        return random.below(static_cast<std::uint32_t>(std::min<std::uint64_t>(experience / 40 + 10, 5000)));
    return random.below(static_cast<std::uint32_t>(std::min<std::uint64_t>(experience / 5 + 200, 200000)));
}

// Ranks by experience, the most first; equal experience keeps the members' order.
std::vector<Member*> ranked(std::vector<Member>& members, bool include_left) {
    // The returned pointers point into `members`, so they dangle if that vector reallocates.
    std::vector<Member*> order;
    for (Member& member : members)
        if (include_left || !member.left) order.push_back(&member);
    std::stable_sort(order.begin(), order.end(),
                     [](const Member* a, const Member* b) { return a->experience > b->experience; });
    return order;
}

std::string rank_change(std::int64_t old_rank, std::int64_t new_rank) {
    // An old rank of 0 marks a member absent from the earlier export. Old 12 and new 5 give "↑7",
    // and old 5 and new 12 give "↓7".
    if (old_rank == 0 || old_rank == new_rank) return "-";
    return old_rank > new_rank ? "\u2191" + std::to_string(old_rank - new_rank)
                               : "\u2193" + std::to_string(new_rank - old_rank);
}

bool write_export(const char* path, exports::ExportFormat format, const std::vector<Member*>& order,
                  const std::vector<std::string>& changes) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::perror(path);
        return false;
    }
    std::string out = exports::export_preamble(format, false);
    exports::ExportRow row;
    row.forum = kForum;
    // `changes` is read by the same index, so it needs at least as many entries as `order`.
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::size_t rank = i + 1;
        // Twenty ranks per page: ranks 1–20 fall on page 1 and rank 21 on page 2.
        row.page = std::to_string((rank - 1) / 20 + 1);
        row.rank = std::to_string(rank);
        row.name = order[i]->name;
        row.level = std::to_string(level_of(order[i]->experience));
        row.experience = std::to_string(order[i]->experience);
        row.rank_change = changes[i];
        exports::append_row(out, format, row, true);
        // Writing out and clearing the buffer once it passes 1 MiB keeps memory bounded for large
        // forums.
        if (out.size() > (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), file);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), file);
    // The result is true only when the close succeeds.
    return std::fclose(file) == 0;
}

std::string UniqueNames::next() {
    std::string name = pick_name(random_);
    while (!taken_.insert(name).second) name += std::to_string(random_.below(10));
    return name;
}

}  // namespace made_up_forum
