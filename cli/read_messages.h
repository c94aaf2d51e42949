// What a command that reads files says of them, worded here once: a file the export reader refuses
// and a folder that cannot be listed as the command's error (status 2), and the names an export
// repeats as a line on stderr.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "analysis/export_members.h"
#include "analysis/snapshots.h"
#include "cli/command.h"
#include "exports/reader.h"

namespace cli {

// The command's error for an export the reader refused (a file that cannot be read, a malformed
// line): the reader's own words, "FILE:LINE: what is wrong", as they are.
CommandError unreadable_export(const exports::ExportReadError& error);

// Runs `read`, a call into the export reader, and returns what it returns; the reader's exception
// leaves it as the command's error (unreadable_export).
template <typename Read>
decltype(auto) read_exports(Read&& read) {
    try {
        return std::forward<Read>(read)();
    } catch (const exports::ExportReadError& error) {
        throw unreadable_export(error);
    }
}

// The command's error for a folder that cannot be listed: "cannot read FOLDER: " and why (`error`
// is the errno value).
CommandError unreadable_folder(const std::string& folder, int error);
CommandError unreadable_folder(const analysis::UnreadableFolder& unreadable);

// Says, once for `file`, that rows of it repeat a name (analysis::repeated_names_warning); nothing
// when none does.
void say_repeated_names(std::string_view file, const analysis::RepeatedNames& repeats);

}  // namespace cli
