// A stand-in for the desktop's notification server (org.freedesktop.Notifications) on a test's
// session bus: it records every notification exactly as it arrived, and answers as the test asks,
// so that a test sees what a real server would be given.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace testing_support {

// A hint's value in the types the notification protocol uses; std::monostate for any other type.
using HintValue = std::variant<std::monostate, bool, std::uint8_t, std::int32_t, std::uint32_t, std::string>;

// Notify's arguments as received.
struct ReceivedNotification {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, HintValue> hints;
    std::int32_t timeout = 0;
};

// How the server answers.
struct NotificationServerBehaviour {
    std::vector<std::string> capabilities = {"body"};  // GetCapabilities' list
    std::string capabilities_error = "";               // "": the list; else an error of that name
    std::string notify_error = "";                     // "": the next id (1, 2, ...); else an error of that name
    bool answers_notify = true;                        // false: Notify is recorded and never answered
};

class NotificationServer {
public:
    // Connects to the bus at `bus_address` and owns org.freedesktop.Notifications before it
    // returns; then serves on a thread of its own. Throws std::runtime_error when it cannot.
    explicit NotificationServer(const std::string& bus_address, NotificationServerBehaviour behaviour = {});
    // Stops the thread, then leaves the bus (and with it the name).
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // Every Notify call so far, in order, whatever it was answered.
    std::vector<ReceivedNotification> received() const;
    // How many times GetCapabilities was asked.
    int capability_requests() const;

private:
    static int get_capabilities(sd_bus_message* call, void* self, sd_bus_error* error);
    static int notify(sd_bus_message* call, void* self, sd_bus_error* error);
    void serve();

    const NotificationServerBehaviour behaviour_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* object_ = nullptr;
    int stop_fd_ = -1;  // an eventfd: written once to end serve()
    mutable std::mutex mutex_;
    std::vector<ReceivedNotification> received_;
    int capability_requests_ = 0;
    std::thread thread_;
};

}  // namespace testing_support
