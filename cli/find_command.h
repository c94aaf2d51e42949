// korvel-ranvik-cli find: looks for members by name in a forum's ranking, page after page with the
// export's pace, retries and checks (walk/page_walk.h), printing each member as soon as its page
// shows it and asking for no page after the one where the last name turned up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "exports/format.h"
#include "platform/config.h"

namespace cli {

enum class FindFormat { text, jsonl };

struct FindOptions {
    std::string forum;               // UTF-8, as typed
    std::vector<std::string> names;  // UTF-8, as typed; each once (wanted_names)
    FindFormat format = FindFormat::text;
    std::int32_t from = 1;
    std::optional<std::int32_t> to;
    std::int64_t delay_ms = 1000;
    std::int32_t retries = 3;
    std::int64_t retry_wait_ms = 1000;
};

// Exit statuses of find, besides 2 for bad arguments and kInterrupted + N for signal N.
inline constexpr int kFindAllFound = kComplete;
inline constexpr int kFindNotAllFound = kFailed;  // some names were not found, or the search stopped

// The names to look for: each once, in the order first given. Throws CommandError (status 2) for
// an empty name or one that is not valid UTF-8 (it could never match a name on a page).
std::vector<std::string> wanted_names(const std::vector<std::string>& names);

// One member found, as find prints it: in `text`, one line of the name and its labelled cells
// ("name: rank 15, page 1, level 12, experience 3400, rank change ↑3"; an empty cell as "?");
// in `jsonl`, the export's JSON Lines row.
std::string found_line(const exports::ExportRow& row, FindFormat format);

// Runs the search, printing members on stdout and its messages on stderr; returns the exit status.
int run_find(const FindOptions& options, const platform::Config& config);

std::unique_ptr<Command> find_command();

}  // namespace cli
