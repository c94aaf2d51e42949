// A D-Bus session bus of the test's own: dbus-daemon on a socket in a folder of its own, so that
// what a test sends never reaches the desktop's bus, and the desktop's bus never answers for it.
#pragma once

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <memory>
#include <string>

namespace testing_support {

class SessionBus {
public:
    // Starts dbus-daemon on FOLDER/bus and waits until it accepts connections. Its configuration is
    // its own, without service files: nothing on it is started on demand, so a name that no test
    // server owns stays without an owner whatever the machine has installed. Throws
    // std::runtime_error when the daemon does not start.
    SessionBus();
    // Ends the daemon (SIGTERM, then SIGKILL when it lingers) and removes its folder.
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Its address as DBUS_SESSION_BUS_ADDRESS takes it ("unix:path=FOLDER/bus,guid=...").
    const std::string& address() const { return address_; }
    // The folder its socket "bus" is in, as XDG_RUNTIME_DIR names the session's.
    const std::string& folder() const { return folder_.path(); }

private:
    TempDir folder_;
    std::unique_ptr<RunningChild> daemon_;
    std::string address_;
};

}  // namespace testing_support
