/*
 * Reads track's notice settings from its flags and the environment, and reports a snapshot change
 * beyond track's own output. The --on-change shell hook reads the change's JSON on stdin; a
 * desktop notification goes to the session bus. notice_settings builds the settings tell_of acts
 * on, and only malformed environment values throw, as CommandError with kUsageError. At run time
 * every failure of the hook or the notification ends in a warning, and tell_of returns whether all
 * that was set succeeded.
 */
#include "cli/track_notice.h"

#include <cstdlib>
#include <cstring>

#include "cli/command.h"
#include "cli/say.h"
#include "platform/desktop_notification.h"
#include "platform/shell_command.h"
#include "text/decimal.h"

namespace cli {

namespace {

std::optional<std::string> setting(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one are treated alike: neither counts as set.
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::string(value);
}

[[noreturn]] void bad_setting(const std::string& name, const std::string& wanted) {
    throw CommandError{kUsageError, name + " must be " + wanted};
}

// The hook ran: a warning unless it exited 0 (`stands` ends it: the snapshot stands).
bool run_hook(const std::string& command, const std::string& input, std::chrono::seconds limit,
              const std::string& stands) {
    // run_shell feeds `input` to the command and ends it after `limit`; each way it can end gets
    // its own warning.
    const platform::ShellRun run = platform::run_shell(command, input, limit);
    switch (run.end) {
    case platform::ShellRun::End::exited:
        if (run.status == 0) return true;
        warn("the --on-change command exited with status " + std::to_string(run.status) + stands);
        return false;
    case platform::ShellRun::End::signalled:
        // For a signalled end, status holds the signal number, shown with its name from strsignal.
        warn(std::string("the --on-change command was ended by signal ") + std::to_string(run.status) + " (" +
             ::strsignal(run.status) + ")" + stands);
        return false;
    case platform::ShellRun::End::timed_out:
        warn("the --on-change command ran longer than " + std::to_string(limit.count()) + " s and was ended" + stands);
        return false;
    case platform::ShellRun::End::not_started:
        warn(std::string("the --on-change command could not be started: ") + std::strerror(run.error));
        return false;
    }
    return false;
}

bool notify(const SnapshotChange& change) {
    platform::DesktopNotification notice;
    notice.app_name = "korvel-ranvik";
    notice.summary = change.summary();
    notice.body = change.body();
    notice.icon = "io.github.korvel_ranvik.KorvelRanvik";
    const platform::NotifyResult sent = platform::send_desktop_notification(notice);
    switch (sent.outcome) {
    case platform::NotifyOutcome::sent: return true;
    case platform::NotifyOutcome::no_session_bus:
        warn("no notification sent: there is no session bus to send it on (DBUS_SESSION_BUS_ADDRESS)");
        return false;
    case platform::NotifyOutcome::no_server:
        warn("no notification sent: nothing on the session bus shows notifications");
        return false;
    case platform::NotifyOutcome::refused:
        // The server's error name is preferred; when it gave none, the errno text stands in.
        warn("no notification sent: the notification server answered " +
             (sent.error_name.empty() ? std::string(std::strerror(sent.error)) : sent.error_name));
        return false;
    case platform::NotifyOutcome::no_answer:
        warn("no notification sent: the notification server did not answer in time");
        return false;
    }
    return false;
}

}  // namespace

bool switch_setting(const char* name, bool given) {
    const std::optional<std::string> value = setting(name);
    // A given flag wins over the variable. With no flag and no variable, the result is false.
    if (given || !value) return given;
    if (*value == "1" || *value == "yes" || *value == "true") return true;
    // Matching is exact and case-sensitive: "on", "2" or "Yes" throws a usage error.
    if (*value != "0" && *value != "no" && *value != "false") bad_setting(name, "1, yes or true (or 0, no or false)");
    return false;
}

NoticeSettings notice_settings(const std::optional<std::string>& on_change, bool notify) {
    NoticeSettings settings;
    // A flag given, even empty, hides the variable, and the empty value is then reset. So
    // `--on-change ''` turns the hook off even when KORVEL_RANVIK_ON_CHANGE is set.
    settings.on_change = on_change ? on_change : setting("KORVEL_RANVIK_ON_CHANGE");
    if (settings.on_change && settings.on_change->empty()) settings.on_change.reset();
    settings.notify = switch_setting("KORVEL_RANVIK_NOTIFY", notify);
    if (const std::optional<std::string> value = setting("KORVEL_RANVIK_ON_CHANGE_TIMEOUT")) {
        // Any value decimal_value rejects with the 86400 cap, and 0, is a usage error. With the
        // variable unset, the limit stays at its default of 120 s.
        const std::optional<std::uint64_t> seconds = text::decimal_value(*value, 86'400);
        if (!seconds || *seconds == 0) bad_setting("KORVEL_RANVIK_ON_CHANGE_TIMEOUT", "seconds, from 1 to 86400");
        settings.on_change_limit = std::chrono::seconds(*seconds);
    }
    return settings;
}

bool tell_of(const SnapshotChange& change, const NoticeSettings& settings, bool trial) {
    bool told = true;
    // A trial change has no snapshot behind it, so its warnings leave out "; the snapshot stands".
    const std::string stands = trial ? "" : "; the snapshot stands";
    if (settings.on_change) {
        // The call sits left of `&&` so it always runs, and `told` only collects the result. A
        // failed hook therefore still lets the notification go out.
        told = run_hook(*settings.on_change, change.json(), settings.on_change_limit, stands) && told;
    }
    if (settings.notify) told = notify(change) && told;
    return told;
}

}  // namespace cli
