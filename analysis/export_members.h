// The rows of one export file taken as its members: the rule that diff and summary share. An export
// is of one forum, so a row of another forum is refused, naming both forums and the row's line; and
// an export writes each member once, so a name that comes again repeats an earlier row: the first
// row of a name stands, and the repeats are counted for one warning per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exports/name_index.h"

namespace analysis {

// The rows left out because their name came earlier in the file.
struct RepeatedNames {
    std::size_t rows = 0;
    std::string first;           // the name of the first of them
    std::size_t first_line = 0;  // and the line it is on

    bool operator==(const RepeatedNames&) const = default;
};

// The line a command warns with, naming `file`; empty when nothing repeats. Names are shown through
// printable().
std::string repeated_names_warning(std::string_view file, const RepeatedNames& repeats);

class ExportMembers {
public:
    static constexpr std::uint32_t kRepeat = exports::NameIndex::kNone;

    explicit ExportMembers(std::string file = {}) : file_(std::move(file)) {}

    // Takes one row: the member's number (0, 1, ... in the order names first come), or kRepeat when
    // its name came earlier. Throws ExportReadError ("FILE:LINE: ...") when the row's forum is not
    // the first row's, and when the names outgrow the index.
    std::uint32_t add(std::string_view forum, std::string_view name, std::size_t line) {
        check_forum(forum, line);
        return add_name(name, exports::NameIndex::hash_of(name), line);
    }
    // The two halves of add(), for a caller that checks a row's forum as it comes and takes its
    // name a few rows later (analysis/diff.h): `hash` is NameIndex::hash_of(name).
    void check_forum(std::string_view forum, std::size_t line);
    std::uint32_t add_name(std::string_view name, std::uint32_t hash, std::size_t line);
    // Makes room for `members` names of `name_bytes` bytes in all (see NameIndex::reserve).
    void reserve(std::size_t members, std::size_t name_bytes) { names_.reserve(members, name_bytes); }
    void expect(std::size_t members) { names_.expect(members); }
    // Forgets every row (the reader reads the file again).
    void clear();

    const std::string& file() const { return file_; }
    // The forum of the first row; none before a row came.
    const std::optional<std::string>& forum() const { return forum_; }
    const exports::NameIndex& names() const { return names_; }
    const RepeatedNames& repeats() const { return repeats_; }

private:
    std::string file_;
    std::optional<std::string> forum_;
    exports::NameIndex names_;
    RepeatedNames repeats_;
};

}  // namespace analysis
