/*
 * Compares two exports of one forum by member name. read_diff_side streams an export file into a
 * DiffSide, which stores each distinct name once in one shared string, a compact Member per name
 * and an open-addressing hash index over the names; a repeated name is counted and dropped, and a
 * row of another forum stops the read. Matches pairs each of NEW's members with OLD's member of
 * the same name. From that, write_diff_records writes one CSV or JSON Lines record per member, and
 * write_diff_report writes a text report of who joined, left, climbed, fell, gained experience or
 * levelled. Both sides must be read in full before either writer runs, because Matches holds
 * indexes into their member lists.
 */
#include "cli/export_diff.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <functional>

#include "cli/display_width.h"
#include "cli/export_format.h"

namespace cli {

namespace {

// FNV-1a over the name's bytes: names are short, and this needs no allocation.
std::uint32_t name_hash(std::string_view name) {
    // The 32-bit FNV offset basis. Each byte is XORed in and then multiplied by the FNV prime,
    // wrapping modulo 2^32.
    std::uint32_t hash = 2166136261u;
    for (const char c : name) {
        // The cast keeps bytes of 0x80 and above, as in UTF-8 names, from being sign-extended.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

// Returns `none` for any text that is not a plain decimal number fitting Number: empty text, a
// sign, trailing characters or an overflow. A value equal to `none` itself is also returned as
// `none`, so the marker always means "not given". Example: "42" gives 42, while "", "-3", "4x" and
// " 7" give `none`.
template <typename Number>
Number digits_or(std::string_view text, Number none) {
    // The largest 64-bit number has 20 digits, so longer text cannot fit; the bound also keeps the
    // parse short.
    if (text.empty() || text.size() > 20) return none;
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars must consume all of the text, and the text must start with a digit.
    if (error != std::errc() || end != text.data() + text.size() || text.front() < '0' || text.front() > '9' ||
        value == none) {
        return none;
    }
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One export

std::uint32_t DiffSide::find(std::string_view name) const {
    // Linear probing from hash & mask until an empty slot ends the chain. The stored hash is
    // compared first, so most mismatches cost no string comparison. add keeps the table at most
    // half full, so the loop always meets an empty slot. Returns the member's index, or kNone when
    // the name is absent or nothing has been added yet.
    if (slots_.empty()) return kNone;
    const std::uint32_t hash = name_hash(name);
    // The slot count is 1024 doubled any number of times, always a power of two, so & mask works
    // as the modulo.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        // member_plus_one holds the member's index plus one, so that 0 can mark an empty slot.
        if (slot.member_plus_one == 0) return kNone;
        if (slot.hash == hash) {
            const Member& member = members_[slot.member_plus_one - 1];
            if (this->name(member) == name) return slot.member_plus_one - 1;
        }
    }
}

// Starts at 1024 slots and doubles each time. Used slots are placed again by their stored hash, so
// no name is hashed twice. Example: with 512 members in 1024 slots, adding the 513th gives 513 * 2
// = 1026 > 1024, so the table grows to 2048 before the new member is placed.
void DiffSide::grow_index() {
    std::vector<Slot> slots(slots_.empty() ? 1024 : slots_.size() * 2, Slot{0, 0});
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : slots_) {
        if (slot.member_plus_one == 0) continue;
        std::size_t i = slot.hash & mask;
        while (slots[i].member_plus_one != 0) i = (i + 1) & mask;
        slots[i] = slot;
    }
    slots_.swap(slots);
}

void DiffSide::add(const ExportRowView& row) {
    // The first row fixes the side's forum; any later row of another forum stops the read with the
    // file and the line.
    if (!forum_) {
        forum_ = std::string(row.forum);
    } else if (row.forum != *forum_) {
        throw ExportReadError(
            file_, row.line,
            "a row of the forum \"" + std::string(row.forum) + "\" in an export of \"" + *forum_ + "\"");
    }
    // At most half full, so that probing stays short.
    if ((members_.size() + 1) * 2 > slots_.size()) grow_index();
    const std::uint32_t hash = name_hash(row.name);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    // Walks the probe chain to either the same name or the empty slot where the name goes; on
    // leaving the loop, i is that empty slot.
    for (; slots_[i].member_plus_one != 0; i = (i + 1) & mask) {
        if (slots_[i].hash == hash && name(members_[slots_[i].member_plus_one - 1]) == row.name) {
            // A repeated name keeps the first row's values. Only the first repeat's name and line
            // are kept; the rest are only counted.
            if (repeats_++ == 0) {
                first_repeat_ = std::string(row.name);
                first_repeat_line_ = row.line;
            }
            return;
        }
    }
    // Name offsets and lengths are 32-bit, and kNone must stay free as a marker, so a side that
    // would outgrow these bounds stops with an error rather than wrapping around.
    if (members_.size() >= kNone - 1 || names_.size() + row.name.size() >= kNone) {
        throw ExportReadError(file_, row.line, "too many members to compare");
    }
    // A member is its name's offset and length in names_, then rank, level and experience; any of
    // these that is not plain digits is stored as kNone or kNoExperience.
    Member member{static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(row.name.size()),
                  digits_or<std::uint32_t>(row.rank, kNone), digits_or<std::uint32_t>(row.level, kNone),
                  digits_or<std::uint64_t>(row.experience, kNoExperience)};
    names_.append(row.name);
    // Only known ranks widen the range. With none known, first_rank_ stays kNone, which ranks_text
    // prints as "no ranks".
    if (member.rank != kNone) {
        first_rank_ = std::min(first_rank_, member.rank);
        last_rank_ = std::max(last_rank_, member.rank);
    }
    // The slot stores the index the member is about to take, plus one.
    slots_[i] = Slot{static_cast<std::uint32_t>(members_.size() + 1), hash};
    members_.push_back(member);
}

// Returns the side to its state before the first row, rank bounds and repeat count included;
// read_export_file is given this to call.
void DiffSide::clear() {
    forum_.reset();
    names_.clear();
    members_.clear();
    slots_.clear();
    first_rank_ = kNone;
    last_rank_ = 0;
    repeats_ = 0;
    first_repeat_.clear();
    first_repeat_line_ = 0;
}

// Example: a 1,400,000-byte file reserves 1,400,000 name bytes and 1,400,000 / 14 + 1 = 100,001
// members. The cap keeps each reservation below kNone / 2 whatever the file's size.
void DiffSide::reserve_for(std::uint64_t file_bytes) {
    // A row takes 14 bytes at the very least ("f,1,1,a,1,1,-\n"), and its name fewer than the row.
    // Reserving by these bounds costs address space only: pages never written are never resident.
    const std::uint64_t cap = kNone / 2;
    names_.reserve(static_cast<std::size_t>(std::min(file_bytes, cap)));
    members_.reserve(static_cast<std::size_t>(std::min(file_bytes / 14 + 1, cap)));
}

void read_diff_side(DiffSide& side) {
    // Only a regular file has a size worth reserving for. A pipe, or a failing stat, just skips
    // the reservation, and the vectors grow as rows come.
    struct stat status {};
    if (::stat(side.file().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        side.reserve_for(static_cast<std::uint64_t>(status.st_size));
    }
    read_export_file(
        side.file(), [&](const ExportRowView& row) { side.add(row); }, [&] { side.clear(); });
}

// ---------------------------------------------------------------------------------------------
// Records

namespace {

// OLD's member of each of NEW's members (kNone: joined), and which of OLD's members NEW has.
struct Matches {
    std::vector<std::uint32_t> old_of_new;
    std::vector<bool> old_in_new;

    // One lookup in OLD's index for each of NEW's members. The OLD members that no NEW member
    // finds stay false in old_in_new; those are the ones that left.
    Matches(const DiffSide& old_side, const DiffSide& new_side)
        : old_of_new(new_side.members().size()), old_in_new(old_side.members().size(), false) {
        for (std::size_t i = 0; i < new_side.members().size(); ++i) {
            const std::uint32_t found = old_side.find(new_side.name(new_side.members()[i]));
            old_of_new[i] = found;
            if (found != DiffSide::kNone) old_in_new[found] = true;
        }
    }
};

// Visits NEW's members first, in NEW's order, as stayed or joined, then OLD's members that NEW
// lacks, in OLD's order, as left. Each side's names are distinct, so each name of either side is
// visited once.
template <typename Visit>
void visit_records(const DiffSide& old_side, const DiffSide& new_side, const Matches& matches, Visit&& visit) {
    const auto& olds = old_side.members();
    const auto& news = new_side.members();
    for (std::size_t i = 0; i < news.size(); ++i) {
        const std::uint32_t old_index = matches.old_of_new[i];
        const bool stayed = old_index != DiffSide::kNone;
        visit(DiffRecord{new_side.name(news[i]), stayed ? DiffStatus::stayed : DiffStatus::joined,
                         stayed ? &olds[old_index] : nullptr, &news[i]});
    }
    for (std::size_t i = 0; i < olds.size(); ++i) {
        if (!matches.old_in_new[i]) visit(DiffRecord{old_side.name(olds[i]), DiffStatus::left, &olds[i], nullptr});
    }
}

// A null member (the side the member is missing from) and a rank that was not given both yield no
// value.
std::optional<std::int64_t> rank_of(const DiffSide::Member* member) {
    if (member == nullptr || member->rank == DiffSide::kNone) return std::nullopt;
    return member->rank;
}
std::optional<std::int64_t> level_of(const DiffSide::Member* member) {
    if (member == nullptr || member->level == DiffSide::kNone) return std::nullopt;
    return member->level;
}
// Experience beyond what a signed 64-bit difference holds counts as not given.
std::optional<std::int64_t> experience_of(const DiffSide::Member* member) {
    // With both values at most INT64_MAX / 2, their difference always fits in int64.
    if (member == nullptr || member->experience > static_cast<std::uint64_t>(INT64_MAX / 2)) return std::nullopt;
    return static_cast<std::int64_t>(member->experience);
}
// No value when either side lacks one; a member missing from one export therefore has no
// differences.
std::optional<std::int64_t> difference(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (!a || !b) return std::nullopt;
    return *a - *b;
}

// 24 characters hold any int64: up to 19 digits and a sign.
void append_number(std::string& out, std::int64_t number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

// Indexed by the DiffStatus value at 612, so the order must follow that enum's.
constexpr std::string_view kStatusNames[] = {"joined", "left", "stayed"};
// Both the CSV header and, from the third entry on, the JSON keys; entries 2 onward must stay in
// the order of numbers[] below.
constexpr std::string_view kFieldNames[] = {"name",           "status",           "old_rank",  "new_rank",
                                            "places_up",      "old_level",        "new_level", "old_experience",
                                            "new_experience", "experience_gained"};

}  // namespace

void for_each_diff_record(const DiffSide& old_side, const DiffSide& new_side,
                          const std::function<void(const DiffRecord&)>& record) {
    const Matches matches(old_side, new_side);
    visit_records(old_side, new_side, matches, [&](const DiffRecord& r) { record(r); });
}

// Appends to output.out: for CSV a header line, then one line per record. A number that is missing
// becomes an empty CSV cell or a JSON null.
void write_diff_records(const DiffSide& old_side, const DiffSide& new_side, DiffFormat format, DiffOutput& output) {
    const Matches matches(old_side, new_side);
    std::string& out = output.out;
    const bool csv = format == DiffFormat::csv;
    if (csv) {
        for (std::size_t i = 0; i < std::size(kFieldNames); ++i) {
            if (i > 0) out += ',';
            out += kFieldNames[i];
        }
        out += '\n';
    }
    visit_records(old_side, new_side, matches, [&](const DiffRecord& record) {
        const std::optional<std::int64_t> old_rank = rank_of(record.old_member);
        const std::optional<std::int64_t> new_rank = rank_of(record.new_member);
        const std::optional<std::int64_t> old_experience = experience_of(record.old_member);
        const std::optional<std::int64_t> new_experience = experience_of(record.new_member);
        // places_up is old minus new rank: rank 10 to rank 4 gives 6, and a fall gives a negative
        // number. experience_gained is new minus old.
        const std::optional<std::int64_t> numbers[] = {old_rank,
                                                       new_rank,
                                                       difference(old_rank, new_rank),
                                                       level_of(record.old_member),
                                                       level_of(record.new_member),
                                                       old_experience,
                                                       new_experience,
                                                       difference(new_experience, old_experience)};
        const std::string_view status = kStatusNames[static_cast<int>(record.status)];
        if (csv) {
            // The name is the only text cell; guarded_in_csv decides whether append_csv_field
            // guards it against a spreadsheet running it.
            append_csv_field(out, record.name, guarded_in_csv(record.name));
            out += ',';
            out += status;
            for (const auto& number : numbers) {
                out += ',';
                if (number) append_number(out, *number);
            }
        } else {
            out += "{\"name\":";
            append_json_string(out, record.name);
            out += ",\"status\":\"";
            out += status;
            out += '"';
            for (std::size_t i = 0; i < std::size(numbers); ++i) {
                out += ",\"";
                out += kFieldNames[i + 2];
                out += "\":";
                if (numbers[i]) {
                    append_number(out, *numbers[i]);
                } else {
                    out += "null";
                }
            }
            out += '}';
        }
        out += '\n';
        // Lets the output leave in pieces while the records are written, rather than all at the
        // end.
        output.maybe_flush();
    });
    output.flush();
}

// ---------------------------------------------------------------------------------------------
// The text report

namespace {

// The width that each table in the report fits its name column to.
constexpr std::size_t kLineWidth = 80;
// The name keeps at least this many columns even when the number columns leave fewer within the
// line.
constexpr std::size_t kNameColumnsAtLeast = 16;

// The count through grouped, then "member" for exactly 1 and "members" otherwise.
std::string members_word(std::uint64_t count) { return grouped(count) + (count == 1 ? " member" : " members"); }

std::string ranks_text(const DiffSide& side) {
    // first_rank stays kNone when none of the side's rows had a rank.
    if (side.first_rank() == DiffSide::kNone) return "no ranks";
    return "ranks " + std::to_string(side.first_rank()) + "\xE2\x80\x93" + std::to_string(side.last_rank());
}

// A member in a list: which export's member, and its index there.
struct Item {
    std::uint32_t new_index;  // kNone: only in OLD
    std::uint32_t old_index;  // kNone: only in NEW
};

// A number column of a report table: its header and how each item's value is found; no value
// prints as "-".
struct Column {
    std::string_view header;
    std::function<std::optional<std::int64_t>(const Item&)> value;
};

// Counts the characters to_chars writes, a minus sign included.
std::size_t digits_width(std::int64_t number) {
    char digits[24];
    return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
}

// Holds both sides and their Matches. run sorts every member into lists and prints each list
// through section, with line and section appending to output_.out.
class Report {
public:
    Report(const DiffSide& old_side, const DiffSide& new_side, std::size_t top, DiffOutput& output)
        : old_(old_side), new_(new_side), matches_(old_side, new_side), top_(top), output_(output) {}

    const DiffSide::Member* old_member(const Item& item) const {
        return item.old_index == DiffSide::kNone ? nullptr : &old_.members()[item.old_index];
    }
    const DiffSide::Member* new_member(const Item& item) const {
        return item.new_index == DiffSide::kNone ? nullptr : &new_.members()[item.new_index];
    }
    // Both sides store the same name for a member in both, so either can be read; NEW's is taken
    // when the item has one.
    std::string_view name(const Item& item) const {
        return item.new_index != DiffSide::kNone ? new_.name(new_.members()[item.new_index])
                                                 : old_.name(old_.members()[item.old_index]);
    }

    void run();

private:
    void line(std::string_view text) {
        output_.out += text;
        output_.out += '\n';
        output_.maybe_flush();
    }
    // One list: its title and count, then the first `top_` items (sorted by `before`) as a table
    // whose columns are `columns` and then the name.
    void section(std::string_view title, std::string_view order, std::vector<Item>& items,
                 const std::function<bool(const Item&, const Item&)>& before, const std::vector<Column>& columns);

    const DiffSide& old_;
    const DiffSide& new_;
    Matches matches_;
    std::size_t top_;
    DiffOutput& output_;
};

void Report::section(std::string_view title, std::string_view order, std::vector<Item>& items,
                     const std::function<bool(const Item&, const Item&)>& before, const std::vector<Column>& columns) {
    line("");
    if (items.empty()) {
        line(std::string(title) + ": none");
        return;
    }
    // top_ 0 shows every item. partial_sort orders only the shown prefix: 10,000 joined members
    // with top 20 sort just 20.
    const std::size_t shown = top_ == 0 ? items.size() : std::min(top_, items.size());
    std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(shown), items.end(), before);
    std::string heading = std::string(title) + ": " + members_word(items.size());
    // With more items than shown, the heading adds how many are shown and in what order, e.g. "the
    // first 20 by new rank".
    if (shown < items.size()) heading += ", the first " + grouped(shown) + " " + std::string(order);
    line(heading);

    // Each number column as wide as its header or its widest value, right-aligned; the name last,
    // cut to what is left of the line.
    std::vector<std::size_t> widths;
    // A missing value prints as "-", one character wide.
    for (const Column& column : columns) {
        std::size_t width = display_width(column.header);
        for (std::size_t i = 0; i < shown; ++i) {
            const std::optional<std::int64_t> value = column.value(items[i]);
            width = std::max(width, value ? digits_width(*value) : 1);
        }
        widths.push_back(width);
    }
    // Two leading spaces, then each column and its two trailing spaces. Widths 8, 5 and 10 give 2
    // + 10 + 7 + 12 = 31, leaving 49 for the name; a used width of 70 leaves only 10, so the name
    // takes 16 and the line runs to 86.
    std::size_t used = 2;
    for (const std::size_t width : widths) used += width + 2;
    const std::size_t name_columns = used + kNameColumnsAtLeast <= kLineWidth ? kLineWidth - used : kNameColumnsAtLeast;

    std::string& out = output_.out;
    out += "  ";
    for (std::size_t c = 0; c < columns.size(); ++c) {
        out += pad_left(columns[c].header, widths[c]);
        out += "  ";
    }
    out += "name\n";
    std::string cell;
    for (std::size_t i = 0; i < shown; ++i) {
        out += "  ";
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::optional<std::int64_t> value = columns[c].value(items[i]);
            cell.clear();
            if (value) {
                append_number(cell, *value);
            } else {
                cell.push_back('-');
            }
            // The width was taken over these same values, so it is never less than the cell.
            out.append(widths[c] - cell.size(), ' ');
            out += cell;
            out += "  ";
        }
        // printable is applied first, and the result is then cut to the name's columns.
        out += fit_width(printable(name(items[i])), name_columns);
        out += '\n';
        output_.maybe_flush();
    }
}

void Report::run() {
    const auto& news = new_.members();
    const auto& olds = old_.members();
    // One line per side: its member count, its ranks, its forum if a row was read, and its file.
    const auto describe = [](std::string_view which, const DiffSide& side) {
        std::string text = std::string(which) + ": " + members_word(side.members().size()) + ", " + ranks_text(side);
        if (side.forum()) text += ", forum " + printable(*side.forum());
        return text + " (" + printable(side.file()) + ")";
    };
    line(describe("old", old_));
    line(describe("new", new_));

    // Who is where.
    std::vector<Item> joined;
    std::vector<Item> left;
    std::vector<Item> beyond_old;  // only in NEW, at a rank OLD does not cover
    std::vector<Item> beyond_new;  // only in OLD, at a rank NEW does not cover
    std::vector<Item> climbed;
    std::vector<Item> fell;
    std::vector<Item> gained;
    std::vector<Item> levelled;
    std::size_t stayed = 0;
    for (std::uint32_t i = 0; i < news.size(); ++i) {
        const std::uint32_t o = matches_.old_of_new[i];
        const Item item{i, o};
        if (o == DiffSide::kNone) {
            (old_.covers(news[i].rank) || news[i].rank == DiffSide::kNone ? joined : beyond_old).push_back(item);
            continue;
        }
        ++stayed;
        // Old minus new rank, so a positive number means a climb: rank 12 to rank 5 gives 7. A
        // member without a rank on either side goes in neither list, and one member can sit in
        // several lists.
        const auto places = difference(rank_of(&olds[o]), rank_of(&news[i]));
        if (places && *places > 0) climbed.push_back(item);
        if (places && *places < 0) fell.push_back(item);
        const auto more = difference(experience_of(&news[i]), experience_of(&olds[o]));
        if (more && *more > 0) gained.push_back(item);
        const auto levels = difference(level_of(&news[i]), level_of(&olds[o]));
        if (levels && *levels > 0) levelled.push_back(item);
    }
    for (std::uint32_t o = 0; o < olds.size(); ++o) {
        if (matches_.old_in_new[o]) continue;
        const Item item{DiffSide::kNone, o};
        (new_.covers(olds[o].rank) || olds[o].rank == DiffSide::kNone ? left : beyond_new).push_back(item);
    }

    line("joined: " + grouped(joined.size()) + ", left: " + grouped(left.size()) + ", stayed: " + grouped(stayed));
    // A member in one export at a rank the other never reached may or may not be in the other. Two
    // exports whose last ranks differ only because the forum grew or shrank have nobody there, and
    // the lines above already say which ranks each covers.
    if (!beyond_old.empty() || !beyond_new.empty()) {
        line("the exports cover different ranks (old: " + ranks_text(old_) + ", new: " + ranks_text(new_) + "):");
        line("  only in new, beyond old's ranks: " + members_word(beyond_old.size()) + " (not counted as joined)");
        line("  only in old, beyond new's ranks: " + members_word(beyond_new.size()) + " (not counted as left)");
    }

    const auto new_rank = [this](const Item& item) { return rank_of(new_member(item)); };
    const auto old_rank = [this](const Item& item) { return rank_of(old_member(item)); };
    // Unknown ranks go last; equal keys keep the export's order.
    const auto by_rank = [](std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
        return a.value_or(INT64_MAX) < b.value_or(INT64_MAX);
    };
    const auto new_order = [&](const Item& a, const Item& b) {
        const auto ra = new_rank(a);
        const auto rb = new_rank(b);
        return ra != rb ? by_rank(ra, rb) : a.new_index < b.new_index;
    };
    const auto old_order = [&](const Item& a, const Item& b) {
        const auto ra = old_rank(a);
        const auto rb = old_rank(b);
        return ra != rb ? by_rank(ra, rb) : a.old_index < b.old_index;
    };
    const auto places = [&](const Item& item) { return difference(old_rank(item), new_rank(item)); };
    const auto experience_gained = [this](const Item& item) {
        return difference(experience_of(new_member(item)), experience_of(old_member(item)));
    };
    const auto levels_gained = [this](const Item& item) {
        return difference(level_of(new_member(item)), level_of(old_member(item)));
    };
    // Orders by key, largest first, a missing key counting as 0, and ties by new rank. key is
    // copied into the comparator because the argument ends with this call, while new_order lives
    // for the rest of run.
    const auto most = [&](const std::function<std::optional<std::int64_t>(const Item&)>& key) {
        return [&, key](const Item& a, const Item& b) {
            const std::int64_t ka = key(a).value_or(0);
            const std::int64_t kb = key(b).value_or(0);
            return ka != kb ? ka > kb : new_order(a, b);
        };
    };

    const Column new_rank_column{"new rank", new_rank};
    const Column old_rank_column{"old rank", old_rank};
    const Column new_level{"level", [this](const Item& item) { return level_of(new_member(item)); }};
    const Column old_level{"level", [this](const Item& item) { return level_of(old_member(item)); }};
    const Column new_experience{"experience", [this](const Item& item) { return experience_of(new_member(item)); }};
    const Column old_experience{"experience", [this](const Item& item) { return experience_of(old_member(item)); }};

    section("joined", "by new rank", joined, new_order, {new_rank_column, new_level, new_experience});
    section("left", "by old rank", left, old_order, {old_rank_column, old_level, old_experience});
    section("biggest climbers", "by places up", climbed, most(places),
            {{"places up", places}, old_rank_column, new_rank_column});
    // New minus old rank, so rank 5 to rank 12 gives 7 places down.
    section("biggest fallers", "by places down", fell,
            most([&](const Item& item) { return difference(new_rank(item), old_rank(item)); }),
            {{"places down", [&](const Item& item) { return difference(new_rank(item), old_rank(item)); }},
             old_rank_column,
             new_rank_column});
    section("most experience gained", "by experience gained", gained, most(experience_gained),
            {{"gained", experience_gained},
             {"old exp", [this](const Item& item) { return experience_of(old_member(item)); }},
             {"new exp", [this](const Item& item) { return experience_of(new_member(item)); }},
             new_rank_column});
    section("level-ups", "by levels gained", levelled, most(levels_gained),
            {{"levels", levels_gained},
             {"old level", [this](const Item& item) { return level_of(old_member(item)); }},
             {"new level", [this](const Item& item) { return level_of(new_member(item)); }},
             new_rank_column});
    // Unlike the lists above, which print "none", these two appear only when they have members.
    if (!beyond_old.empty()) {
        section("only in new, beyond old's " + ranks_text(old_) + " (not counted as joined)", "by new rank", beyond_old,
                new_order, {new_rank_column, new_level, new_experience});
    }
    if (!beyond_new.empty()) {
        section("only in old, beyond new's " + ranks_text(new_) + " (not counted as left)", "by old rank", beyond_new,
                old_order, {old_rank_column, old_level, old_experience});
    }
    // Sends what is still held after the last section.
    output_.flush();
}

}  // namespace

// Builds the Report, which matches the two sides, and writes the whole report to output.
void write_diff_report(const DiffSide& old_side, const DiffSide& new_side, std::size_t top, DiffOutput& output) {
    Report(old_side, new_side, top, output).run();
}

}  // namespace cli
