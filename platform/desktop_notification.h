// One desktop notification, sent to the notification server of the user's session over D-Bus
// (org.freedesktop.Notifications) with libsystemd's sd-bus: no Qt, so that the command line can
// say "the forum has changed" without linking the widgets.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

// What the notification shows. Every text is UTF-8 (D-Bus carries nothing else); the body is plain
// text, escaped here when the server reads markup in bodies.
struct DesktopNotification {
    std::string app_name;
    std::string summary;
    std::string body;
    std::string icon;              // an icon name or a file:// address; "" for none
    std::int32_t timeout_ms = -1;  // how long it stays: -1 as the server likes, 0 until dismissed
};

enum class NotifyOutcome {
    sent,            // the server took it and gave it an id
    no_session_bus,  // no session bus to reach (none named, nothing there, or it never let us in)
    no_server,       // the bus is there but nobody serves notifications on it, nor could be started
    refused,         // the server (or the bus on its behalf) answered with an error, or sd-bus would not
                     // carry the notification (a text that is not UTF-8: error EINVAL, no error_name)
    no_answer,       // the call went out but no answer came in time, or the connection was lost
};

struct NotifyResult {
    NotifyOutcome outcome = NotifyOutcome::sent;
    std::uint32_t id = 0;    // the server's id of the notification, when sent
    std::string error_name;  // the D-Bus error's name when the answer was an error, else ""
    int error = 0;           // errno of a failure on our side (connecting, timing out), else 0
};

// How long the whole exchange may take: a hung bus or server must never hang the command.
inline constexpr std::chrono::milliseconds kNotifyTimeLimit{5000};

// Opens the session bus (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus), asks the server for
// its capabilities and sends `notification` with normal urgency and the application's desktop
// entry, all within `time_limit`.
NotifyResult send_desktop_notification(const DesktopNotification& notification,
                                       std::chrono::milliseconds time_limit = kNotifyTimeLimit);

}  // namespace platform
