// The test's own session bus and the stand-in notification server on it, as a program, for the
// shell-script tests that run korvel-ranvik-cli as a user would: it prints
//
//   DBUS_SESSION_BUS_ADDRESS=ADDRESS
//
// once the server owns its name, serves until its standard input ends, then prints each
// notification it was given as one JSON object a line ({"app_name", "summary", "body"}), and
// exits 0. It exits 1 when the bus or the server cannot be started.
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "tests/support/notification_server.h"
#include "tests/support/session_bus.h"

int main() {
    try {
        const testing_support::SessionBus bus;
        std::vector<testing_support::ReceivedNotification> received;
        {
            const testing_support::NotificationServer server(bus.address());
            std::cout << "DBUS_SESSION_BUS_ADDRESS=" << bus.address() << std::endl;
            // The script closes our input once its commands have run.
            for (std::string line; std::getline(std::cin, line);) {
            }
            received = server.received();
        }
        for (const testing_support::ReceivedNotification& notification : received) {
            const nlohmann::json record = {
                {"app_name", notification.app_name}, {"summary", notification.summary}, {"body", notification.body}};
            std::cout << record.dump() << '\n';
        }
        std::cout.flush();
        return std::cout ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "notification_stand_in: " << error.what() << '\n';
        return 1;
    }
}
