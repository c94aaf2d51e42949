/*
 * Turns the rows of one export into numbered members: check_forum fixes the forum at the first
 * row's and throws on any other, add_name enters each name in the index or counts it as a repeat,
 * and repeated_names_warning turns that count into one line. clear() resets all of it, keeping
 * only the file name.
 */
#include "analysis/export_members.h"

#include <stdexcept>

#include "exports/display_width.h"
#include "exports/reader.h"
#include "text/printable.h"

namespace analysis {

std::string repeated_names_warning(std::string_view file, const RepeatedNames& repeats) {
    // No repeated rows gives an empty string, which callers can take as "no warning".
    if (repeats.rows == 0) return "";
    return std::string(file) + ": " + std::to_string(repeats.rows) +
           (repeats.rows == 1 ? " row repeats a name" : " rows repeat a name") + " of an earlier row (first: \"" +
           text::printable(repeats.first) + "\" on line " + std::to_string(repeats.first_line) +
           "); the first row of each name is kept";
}

void ExportMembers::check_forum(std::string_view forum, std::size_t line) {
    if (!forum_) {
        forum_ = std::string(forum);
    } else if (forum != *forum_) {
        throw exports::ExportReadError(file_, line,
                                       "a row of the forum \"" + text::printable(forum) + "\" in an export of \"" +
                                           text::printable(*forum_) + "\"");
    }
}

std::uint32_t ExportMembers::add_name(std::string_view name, std::uint32_t hash, std::size_t line) {
    std::pair<std::uint32_t, bool> added;
    try {
        added = names_.insert(name, hash);
    } catch (const std::length_error&) {
        throw exports::ExportReadError(file_, line, "too many members");
    }
    if (added.second) return added.first;
    // The post-increment tests the count before this row, so only the first repeat records its
    // name and line; later ones only add to `rows`.
    if (repeats_.rows++ == 0) {
        repeats_.first = std::string(name);
        repeats_.first_line = line;
    }
    return kRepeat;
}

void ExportMembers::clear() {
    forum_.reset();
    names_.clear();
    repeats_ = RepeatedNames{};
}

}  // namespace analysis
