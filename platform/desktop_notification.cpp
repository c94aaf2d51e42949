#include "platform/desktop_notification.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Where the desktop's notification server answers (the freedesktop.org notification protocol).
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The capability of a server that reads a subset of HTML in bodies.
constexpr std::string_view kBodyMarkup = "body-markup";
// The desktop entry the package installs: servers take the application's name, icon and the
// user's settings for it from there.
constexpr const char* kDesktopEntry = KR_APP_ID;
constexpr std::uint8_t kNormalUrgency = 1;

struct CloseBus {
    // No flush: every call made has had its answer, and a flush waits for a bus that hangs.
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct UnrefMessage {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct UnrefSlot {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, CloseBus>;
using Message = std::unique_ptr<sd_bus_message, UnrefMessage>;
using Slot = std::unique_ptr<sd_bus_slot, UnrefSlot>;

NotifyResult failure(NotifyOutcome outcome, int negative_errno) {
    NotifyResult result;
    result.outcome = outcome;
    result.error = -negative_errno;
    return result;
}

// Runs the connection until `done()` holds, or until the deadline (-ETIMEDOUT); a negative errno
// when the connection fails. sd-bus's own waits know nothing of our deadline: setting up the
// connection waits for as long as the bus keeps the socket open.
template <typename Done>
int run_until(sd_bus* bus, Clock::time_point deadline, Done done) {
    for (;;) {
        if (done()) return 0;
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) return r;
        if (r > 0) continue;  // it did something: there may be more before waiting
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) return -ETIMEDOUT;
        r = sd_bus_wait(bus, static_cast<std::uint64_t>(left.count()));
        if (r < 0 && r != -EINTR) return r;
    }
}

int take_answer(sd_bus_message* answer, void* userdata, sd_bus_error*) {
    static_cast<Message*>(userdata)->reset(sd_bus_message_ref(answer));
    return 0;
}

// How an error answer reads: the bus answers for a name nobody owns, and for one it could not
// start a server for (Spawn.*); NoReply is the bus's word that the server left without answering.
NotifyResult error_answer(sd_bus_message* answer) {
    const sd_bus_error* error = sd_bus_message_get_error(answer);
    NotifyResult result;
    result.error_name = error != nullptr && error->name != nullptr ? error->name : "";
    const std::string_view name = result.error_name;
    if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER ||
        name.starts_with("org.freedesktop.DBus.Error.Spawn.")) {
        result.outcome = NotifyOutcome::no_server;
    } else if (name == SD_BUS_ERROR_NO_REPLY) {
        result.outcome = NotifyOutcome::no_answer;
    } else {
        result.outcome = NotifyOutcome::refused;
    }
    return result;
}

// Calls `method` with the arguments `fill` appends, within the deadline. The method's return in
// `reply`, or the failure as the result to give.
template <typename Fill>
std::optional<NotifyResult> call(sd_bus* bus, const char* method, Fill fill, Clock::time_point deadline,
                                 Message& reply) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, kService, kObject, kInterface, method);
    if (r < 0) return failure(NotifyOutcome::refused, r);
    const Message message(raw);
    r = fill(message.get());
    // sd-bus refuses texts that are not UTF-8 (EINVAL): D-Bus carries nothing else.
    if (r < 0) return failure(NotifyOutcome::refused, r);
    Message answer;
    sd_bus_slot* raw_slot = nullptr;
    // No timeout of sd-bus's own (UINT64_MAX): the deadline decides alone, so that one clock does.
    r = sd_bus_call_async(bus, &raw_slot, message.get(), take_answer, &answer, UINT64_MAX);
    if (r < 0) return failure(NotifyOutcome::no_answer, r);
    const Slot slot(raw_slot);  // released before `answer` goes: no answer arrives after
    r = run_until(bus, deadline, [&] { return answer != nullptr; });
    if (r < 0) return failure(NotifyOutcome::no_answer, r);
    if (sd_bus_message_is_method_error(answer.get(), nullptr) > 0) return error_answer(answer.get());
    reply = std::move(answer);
    return std::nullopt;
}

bool advertises_body_markup(sd_bus_message* capabilities) {
    if (sd_bus_message_enter_container(capabilities, SD_BUS_TYPE_ARRAY, "s") <= 0) return false;
    const char* capability = nullptr;
    while (sd_bus_message_read_basic(capabilities, SD_BUS_TYPE_STRING, &capability) > 0) {
        if (capability == kBodyMarkup) return true;
    }
    return false;
}

// The body as the server should get it: a server with body-markup reads a subset of HTML in it, and
// member names may look like tags or entities, so they are escaped to be shown as they are.
std::string body_for(std::string_view body, bool body_markup) {
    if (!body_markup) return std::string(body);
    std::string escaped;
    escaped.reserve(body.size());
    for (const char c : body) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

// Notify's arguments: app_name, replaces_id (0: a new notification), app_icon, summary, body,
// actions (none), hints, expire_timeout.
int append_notify(sd_bus_message* message, const DesktopNotification& notification, const std::string& body) {
    int r = sd_bus_message_append(message, "susss", notification.app_name.c_str(), std::uint32_t{0},
                                  notification.icon.c_str(), notification.summary.c_str(), body.c_str());
    if (r >= 0) r = sd_bus_message_append(message, "as", 0);
    if (r >= 0) {
        r = sd_bus_message_append(message, "a{sv}", 2, "urgency", "y", kNormalUrgency, "desktop-entry", "s",
                                  kDesktopEntry);
    }
    if (r >= 0) r = sd_bus_message_append(message, "i", notification.timeout_ms);
    return r;
}

}  // namespace

NotifyResult send_desktop_notification(const DesktopNotification& notification, std::chrono::milliseconds time_limit) {
    const Clock::time_point deadline = Clock::now() + time_limit;
    sd_bus* raw = nullptr;
    int r = sd_bus_open_user(&raw);  // DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus
    if (r < 0) return failure(NotifyOutcome::no_session_bus, r);
    const Bus bus(raw);
    // The socket is connected; authentication and the bus's Hello follow, waited for here so that a
    // bus that never lets us in is told from a server that never answers.
    r = run_until(bus.get(), deadline, [&] { return sd_bus_is_ready(bus.get()) > 0; });
    if (r < 0) return failure(NotifyOutcome::no_session_bus, r);

    Message capabilities;
    const auto no_arguments = [](sd_bus_message*) { return 0; };
    std::optional<NotifyResult> failed = call(bus.get(), "GetCapabilities", no_arguments, deadline, capabilities);
    // A server that answers GetCapabilities with an error advertises nothing, so no body-markup:
    // only a missing server or a missing answer ends the exchange here.
    if (failed && failed->outcome != NotifyOutcome::refused) return *failed;
    const bool body_markup = capabilities != nullptr && advertises_body_markup(capabilities.get());

    const std::string body = body_for(notification.body, body_markup);
    Message reply;
    failed = call(
        bus.get(), "Notify", [&](sd_bus_message* message) { return append_notify(message, notification, body); },
        deadline, reply);
    if (failed) return *failed;
    NotifyResult result;
    result.outcome = NotifyOutcome::sent;
    r = sd_bus_message_read_basic(reply.get(), SD_BUS_TYPE_UINT32, &result.id);
    // A return without the id is a server that does not keep to the protocol; the notification went.
    if (r <= 0) result.id = 0;
    return result;
}

}  // namespace platform
