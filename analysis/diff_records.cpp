// The records of a comparison, one per member, as CSV or JSON Lines.
#include "analysis/diff_records.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>
#include <thread>

#include "exports/format.h"

namespace analysis {

namespace {

constexpr std::string_view kStatusNames[] = {"joined", "left", "stayed"};
constexpr std::string_view kFieldNames[] = {"name",           "status",           "old_rank",  "new_rank",
                                            "places_up",      "old_level",        "new_level", "old_experience",
                                            "new_experience", "experience_gained"};

}  // namespace

namespace {

// One record's line.
void append_record(std::string& out, const DiffRecord& record, bool csv) {
    const std::optional<std::int64_t> old_rank = rank_of(record.old_member);
    const std::optional<std::int64_t> new_rank = rank_of(record.new_member);
    const std::optional<std::int64_t> old_experience = experience_of(record.old_member);
    const std::optional<std::int64_t> new_experience = experience_of(record.new_member);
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
        exports::append_csv_field(out, record.name, exports::guarded_in_csv(record.name));
        out += ',';
        out += status;
        for (const auto& number : numbers) {
            out += ',';
            if (number) exports::append_decimal(out, *number);
        }
    } else {
        out += "{\"name\":";
        exports::append_json_string(out, record.name);
        out += ",\"status\":\"";
        out += status;
        out += '"';
        for (std::size_t i = 0; i < std::size(numbers); ++i) {
            out += ",\"";
            out += kFieldNames[i + 2];
            out += "\":";
            if (numbers[i]) {
                exports::append_decimal(out, *numbers[i]);
            } else {
                out += "null";
            }
        }
        out += '}';
    }
    out += '\n';
}

// Records a thread writes at a time; two blocks are written at once, one by a thread of its own,
// and put out in order: memory holds two blocks' text whatever the number of records.
constexpr std::size_t kBlock = 1 << 14;

}  // namespace

void write_diff_records(const DiffSide& old_side, const DiffSide& new_side, DiffFormat format, DiffOutput& output) {
    std::string& out = output.out;
    const bool csv = format == DiffFormat::csv;
    if (csv) {
        for (std::size_t i = 0; i < std::size(kFieldNames); ++i) {
            if (i > 0) out += ',';
            out += kFieldNames[i];
        }
        out += '\n';
    }
    const DiffRecords records(old_side, new_side);
    // Each thread appends to a text of its own, on its own stack: writes to a text whose size shares
    // a cache line with what the other thread reads would cost both a miss per record.
    const auto write = [&records, csv](std::string& text, std::size_t from, std::size_t to) {
        constexpr std::size_t kAhead = 16;
        for (std::size_t i = from; i < to; ++i) {
            records.prefetch(i + kAhead);
            append_record(text, records[i], csv);
        }
    };
    std::string second;  // the second block's text
    for (std::size_t at = 0; at < records.size(); at += 2 * kBlock) {
        const std::size_t middle = std::min(at + kBlock, records.size());
        const std::size_t end = std::min(at + 2 * kBlock, records.size());
        second.clear();
        std::thread other;
        try {
            if (middle < end) {
                other = std::thread([&write, &second, middle, end] {
                    std::string text;
                    text.swap(second);
                    write(text, middle, end);
                    second.swap(text);
                });
            }
        } catch (const std::system_error&) {
            // No thread to be had: this one writes both blocks.
        }
        try {
            write(out, at, middle);
        } catch (...) {
            if (other.joinable()) other.join();
            throw;
        }
        if (other.joinable()) {
            other.join();
        } else {
            write(second, middle, end);
        }
        // Both blocks are written as they are, the second's text not copied after the first's.
        output.flush();
        out.swap(second);
        output.flush();
    }
    output.flush();
}

}  // namespace analysis
