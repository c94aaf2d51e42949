#include "tests/support/session_bus.h"

#include <sys/un.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

// A session bus on `socket` that lets every connection send and receive anything and own any name,
// as a desktop session's does; no <servicedir>, so the bus starts no server for a name on its
// own.
std::string configuration(const std::string& socket) {
    constexpr const char* kBefore = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
)";
    constexpr const char* kAfter = R"(  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    return kBefore + ("  <listen>unix:path=" + socket + "</listen>\n") + kAfter;
}

}  // namespace

SessionBus::SessionBus() : folder_("korvel-ranvik-bus") {
    const std::string socket = folder_.file("bus");
    if (socket.size() >= sizeof(sockaddr_un{}.sun_path)) {
        throw std::runtime_error("the bus socket's path is too long for a socket: " + socket);
    }
    const std::string configuration_file = folder_.file("bus.conf");
    std::ofstream(configuration_file) << configuration(socket);
    // Its log goes to a file beside the socket: run as root it complains of the open-files limit it
    // may not raise, on every start. What it said is shown when it does not start.
    const std::string log = folder_.file("dbus-daemon.log");
    // --print-address writes the address once the daemon listens: reading it is the wait.
    daemon_ = std::make_unique<RunningChild>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--config-file=" + configuration_file, "--nofork", "--print-address"},
        EnvironmentChanges{}, log);
    // Milliseconds as a rule; the bound is for a sanitizer build on a loaded machine.
    const std::optional<std::string> address = daemon_->read_line(std::chrono::seconds(60));
    if (!address || !address->starts_with("unix:")) {
        std::ostringstream said;
        said << std::ifstream(log).rdbuf();
        throw std::runtime_error("dbus-daemon did not start: " + said.str());
    }
    address_ = *address;
}

SessionBus::~SessionBus() {
    daemon_->send_signal(SIGTERM);
    daemon_->wait_for_exit(std::chrono::seconds(10));
}

}  // namespace testing_support
