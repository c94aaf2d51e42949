#include "tests/support/notification_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

namespace testing_support {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

void check(int r, const char* what) {
    if (r < 0) throw std::runtime_error(std::string("notification server: ") + what + ": " + std::strerror(-r));
}

// One hint's value, read whatever its type; the message stands after the variant afterwards.
int read_hint_value(sd_bus_message* call, HintValue& value) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(call, &type, &contents);
    if (r >= 0) r = sd_bus_message_enter_container(call, SD_BUS_TYPE_VARIANT, contents);
    if (r < 0) return r;
    const std::string signature = contents;
    if (signature == "b") {
        int flag = 0;
        r = sd_bus_message_read_basic(call, 'b', &flag);
        value = flag != 0;
    } else if (signature == "y") {
        std::uint8_t byte = 0;
        r = sd_bus_message_read_basic(call, 'y', &byte);
        value = byte;
    } else if (signature == "i") {
        std::int32_t number = 0;
        r = sd_bus_message_read_basic(call, 'i', &number);
        value = number;
    } else if (signature == "u") {
        std::uint32_t number = 0;
        r = sd_bus_message_read_basic(call, 'u', &number);
        value = number;
    } else if (signature == "s") {
        const char* text = nullptr;
        r = sd_bus_message_read_basic(call, 's', &text);
        if (r >= 0) value = std::string(text);
    } else {
        r = sd_bus_message_skip(call, contents);
        value = std::monostate{};
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(call);
}

// Notify's arguments after the body: actions (as), hints (a{sv}), expire_timeout (i).
int read_rest_of_notify(sd_bus_message* call, ReceivedNotification& received) {
    char** actions = nullptr;
    int r = sd_bus_message_read_strv(call, &actions);
    if (r < 0) return r;
    for (char** action = actions; action != nullptr && *action != nullptr; ++action) {
        received.actions.emplace_back(*action);
        std::free(*action);
    }
    std::free(actions);
    r = sd_bus_message_enter_container(call, SD_BUS_TYPE_ARRAY, "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(call, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        r = sd_bus_message_read_basic(call, 's', &key);
        if (r >= 0) r = read_hint_value(call, received.hints[key]);
        if (r >= 0) r = sd_bus_message_exit_container(call);
    }
    if (r >= 0) r = sd_bus_message_exit_container(call);
    if (r >= 0) r = sd_bus_message_read_basic(call, 'i', &received.timeout);
    return r;
}

// Microseconds on CLOCK_MONOTONIC, the clock of sd_bus_get_timeout.
std::uint64_t monotonic_usec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace

int NotificationServer::get_capabilities(sd_bus_message* call, void* self, sd_bus_error* error) {
    auto& server = *static_cast<NotificationServer*>(self);
    {
        const std::lock_guard lock(server.mutex_);
        ++server.capability_requests_;
    }
    const NotificationServerBehaviour& behaviour = server.behaviour_;
    if (!behaviour.capabilities_error.empty()) {
        return sd_bus_error_set(error, behaviour.capabilities_error.c_str(), "the test's server refuses");
    }
    std::vector<char*> list;
    for (const std::string& capability : behaviour.capabilities) list.push_back(const_cast<char*>(capability.c_str()));
    list.push_back(nullptr);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = sd_bus_message_append_strv(reply, list.data());
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int NotificationServer::notify(sd_bus_message* call, void* self, sd_bus_error* error) {
    auto& server = *static_cast<NotificationServer*>(self);
    ReceivedNotification received;
    const char* app_name = nullptr;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    int r = sd_bus_message_read(call, "susss", &app_name, &received.replaces_id, &icon, &summary, &body);
    if (r < 0) return r;
    received.app_name = app_name;
    received.icon = icon;
    received.summary = summary;
    received.body = body;
    r = read_rest_of_notify(call, received);
    if (r < 0) return r;
    std::uint32_t id = 0;
    {
        const std::lock_guard lock(server.mutex_);
        server.received_.push_back(std::move(received));
        id = static_cast<std::uint32_t>(server.received_.size());
    }
    const NotificationServerBehaviour& behaviour = server.behaviour_;
    if (!behaviour.notify_error.empty()) {
        return sd_bus_error_set(error, behaviour.notify_error.c_str(), "the test's server refuses");
    }
    // Handled without an answer: the caller waits as for a server that hangs.
    if (!behaviour.answers_notify) return 1;
    return sd_bus_reply_method_return(call, "u", id);
}

NotificationServer::NotificationServer(const std::string& bus_address, NotificationServerBehaviour behaviour)
    : behaviour_(std::move(behaviour)) {
    static const sd_bus_vtable kMethods[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetCapabilities", "", "as", &NotificationServer::get_capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &NotificationServer::notify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    try {
        check(sd_bus_new(&bus_), "new");
        check(sd_bus_set_address(bus_, bus_address.c_str()), "address");
        check(sd_bus_set_bus_client(bus_, 1), "bus client");
        check(sd_bus_start(bus_), "connect");
        check(sd_bus_add_object_vtable(bus_, &object_, kObject, kInterface, kMethods, this), "object");
        // Owned before the constructor returns: a notification sent next finds the server.
        check(sd_bus_request_name(bus_, kService, 0), "own the name");
        stop_fd_ = eventfd(0, EFD_CLOEXEC);
        check(stop_fd_ < 0 ? -errno : 0, "eventfd");
    } catch (...) {
        sd_bus_slot_unref(object_);
        sd_bus_flush_close_unref(bus_);
        throw;
    }
    thread_ = std::thread([this] { serve(); });
}

NotificationServer::~NotificationServer() {
    const std::uint64_t one = 1;
    if (::write(stop_fd_, &one, sizeof one) < 0) std::terminate();  // serve() would never end
    thread_.join();
    ::close(stop_fd_);
    sd_bus_slot_unref(object_);
    sd_bus_flush_close_unref(bus_);
}

std::vector<ReceivedNotification> NotificationServer::received() const {
    const std::lock_guard lock(mutex_);
    return received_;
}

int NotificationServer::capability_requests() const {
    const std::lock_guard lock(mutex_);
    return capability_requests_;
}

// Dispatches what the bus brings until the stop descriptor is written (or the bus goes away).
void NotificationServer::serve() {
    for (;;) {
        int r = 0;
        while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        }
        const int events = sd_bus_get_events(bus_);
        if (r < 0 || events < 0) return;
        int wait_ms = -1;
        std::uint64_t until = 0;
        if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
            const std::uint64_t now = monotonic_usec();
            wait_ms = until <= now ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now + 999) / 1000, 60'000));
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events), 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
    }
}

}  // namespace testing_support
