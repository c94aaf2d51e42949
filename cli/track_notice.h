// How `track` tells somebody of a change beyond its own report: the --on-change hook, which reads
// the change as JSON on stdin, and a desktop notification. Either failing is a warning only: the
// snapshot stands whatever they do.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cli/track_changes.h"

namespace cli {

struct NoticeSettings {
    std::optional<std::string> on_change;  // the hook's command, run by the shell (sh -c)
    std::chrono::seconds on_change_limit{120};
    bool notify = false;  // a desktop notification on the session bus
};

// --on-change and --notify, else the settings KORVEL_RANVIK_ON_CHANGE and KORVEL_RANVIK_NOTIFY
// (1, yes or true); KORVEL_RANVIK_ON_CHANGE_TIMEOUT (seconds) for how long the hook may run.
// Throws CommandError (status 2) for a setting that is not one of those values.
NoticeSettings notice_settings(const std::optional<std::string>& on_change, bool notify);

// A switch: true when `given` (its flag is there), else the setting `name` as 1, yes or true (0,
// no or false: off). Throws CommandError (status 2) for any other value.
bool switch_setting(const char* name, bool given);

// The names of track's settings, for platform::unknown_settings.
inline constexpr const char* kTrackSettingNames[] = {"KORVEL_RANVIK_ON_CHANGE", "KORVEL_RANVIK_ON_CHANGE_TIMEOUT",
                                                     "KORVEL_RANVIK_NOTIFY", "KORVEL_RANVIK_KEEP_PLAIN"};

// Runs the hook and sends the notification, as set; warns of each that fails. Returns whether
// both did what they were set to (none set: true). `trial`: a made-up change (--test-notify).
bool tell_of(const SnapshotChange& change, const NoticeSettings& settings, bool trial = false);

}  // namespace cli
