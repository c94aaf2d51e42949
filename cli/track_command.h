// `korvel-ranvik-cli track FORUM`: today's snapshot of a forum's ranking into the forum's folder,
// safely however often it is started (by hand, by a timer that fires twice, after a broken run).
#pragma once

#include <memory>

#include "cli/command.h"

namespace cli {

// The details of `korvel-ranvik-cli track --help`, below CLI11's list of the options.
extern const char* const kTrackHelp;

std::unique_ptr<Command> track_command();

}  // namespace cli
