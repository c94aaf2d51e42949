// A desktop notification as it reaches a notification server on a session bus of the test's own:
// every argument as sent, member names escaped only for a server that reads markup, and each way of
// not getting through (no bus, a bus that never lets us in, no server, a refusal, no answer, a text
// D-Bus cannot carry) as its own value.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_notification.h"
#include "tests/support/environment.h"
#include "tests/support/notification_server.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::DesktopNotification;
using platform::NotifyOutcome;
using platform::NotifyResult;
using testing_support::HintValue;
using testing_support::NotificationServer;
using testing_support::NotificationServerBehaviour;
using testing_support::ReceivedNotification;
using testing_support::ScopedVariable;
using testing_support::SessionBus;

// Gives each outcome its name, so a failed expectation prints "no_server" rather than a bare
// number; the table test compares outcomes through these names.
const char* outcome_name(NotifyOutcome outcome) {
    switch (outcome) {
    case NotifyOutcome::sent: return "sent";
    case NotifyOutcome::no_session_bus: return "no_session_bus";
    case NotifyOutcome::no_server: return "no_server";
    case NotifyOutcome::refused: return "refused";
    case NotifyOutcome::no_answer: return "no_answer";
    }
    // Reached only for a value outside the five listed outcomes, so the function still returns
    // something.
    return "?";
}

// A socket that takes connections into its backlog and never reads them: a bus that hangs.
class SilentSocket {
public:
    // Binds a Unix stream socket at "bus" in a folder of its own and listens with a backlog of
    // four, but never accepts. A client's connect lands in the backlog and then hears nothing,
    // which is how a bus that never lets us in is made.
    SilentSocket() : folder_("korvel-ranvik-silent-bus") {
        const std::string path = folder_.file("bus");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // strncpy stops one byte short of sun_path and the address was zeroed, so an over-long
        // path is cut rather than left unterminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A failed step is reported as a test failure, but construction goes on, so address()
        // still names the path and the case fails by its outcome.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 4) != 0) {
            ADD_FAILURE() << "cannot listen on " << path << ": " << std::strerror(errno);
        }
        address_ = "unix:path=" + path;
    }
    // Only a socket that was made is closed.
    ~SilentSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Copying is deleted because two copies would both close the one descriptor.
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;
    const std::string& address() const { return address_; }

private:
    // Declared first, so the folder exists before the constructor binds the socket in it and still
    // exists when the destructor's body closes the socket.
    testing_support::TempDir folder_;
    int fd_ = -1;
    std::string address_;
};

// The notification the table test sends, with only its body varying; icon and timeout keep
// DesktopNotification's defaults.
DesktopNotification notification_with_body(std::string body) {
    DesktopNotification notification;
    notification.app_name = "korvel-ranvik-cli";
    notification.summary = "Tracked forum changed";
    notification.body = std::move(body);
    return notification;
}

// Every argument of Notify arrives as sent, with no replacement, no actions, normal urgency and the
// desktop entry, and the result carries the id the server gave, which grows with each notification.
TEST(DesktopNotification, ReachesTheServerWithEveryFieldAsSent) {
    // The test gets a bus of its own, the address variable pointing at it, and a server on it with
    // the default behaviour.
    const SessionBus bus;
    const ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const NotificationServer server(bus.address());

    DesktopNotification notification;
    notification.app_name = "korvel-ranvik-cli";
    // Chinese text in summary and body checks that UTF-8 goes through unchanged.
    notification.summary = "李毅吧: 3 joined, 1 left";
    notification.body = "新人 小明, 老王 and 1 more";
    notification.icon = "io.github.korvel_ranvik.KorvelRanvik";
    notification.timeout_ms = 8000;
    const NotifyResult first = platform::send_desktop_notification(notification);
    // Sent again with a timeout of 0, so the server shows that each timeout arrives as set.
    notification.timeout_ms = 0;
    const NotifyResult second = platform::send_desktop_notification(notification);

    EXPECT_EQ(first.outcome, NotifyOutcome::sent) << outcome_name(first.outcome) << " " << first.error_name;
    EXPECT_EQ(second.outcome, NotifyOutcome::sent) << outcome_name(second.outcome) << " " << second.error_name;
    // The server numbers notifications from 1, so ids 1 and 2 show that each call got its own
    // answer.
    EXPECT_EQ(first.id, 1u);
    EXPECT_EQ(second.id, 2u);
    EXPECT_EQ(first.error_name, "");
    EXPECT_EQ(first.error, 0);
    // Two capability requests for two sends: GetCapabilities is asked again before each Notify.
    EXPECT_EQ(server.capability_requests(), 2);
    const std::vector<ReceivedNotification> received = server.received();
    ASSERT_EQ(received.size(), 2u);
    const ReceivedNotification& got = received[0];
    EXPECT_EQ(got.app_name, "korvel-ranvik-cli");
    // A replaces_id of 0 asks for a new notification rather than replacing one.
    EXPECT_EQ(got.replaces_id, 0u);
    EXPECT_EQ(got.icon, "io.github.korvel_ranvik.KorvelRanvik");
    EXPECT_EQ(got.summary, "李毅吧: 3 joined, 1 left");
    EXPECT_EQ(got.body, "新人 小明, 老王 and 1 more");
    EXPECT_TRUE(got.actions.empty());
    // Urgency is a byte, 1 being normal; the desktop-entry hint carries the same name as the icon
    // here.
    const std::map<std::string, HintValue> hints = {
        {"urgency", HintValue(std::uint8_t{1})},
        {"desktop-entry", HintValue(std::string("io.github.korvel_ranvik.KorvelRanvik"))},
    };
    EXPECT_EQ(got.hints, hints);
    EXPECT_EQ(got.timeout, 8000);
    EXPECT_EQ(received[1].timeout, 0);
}

// With DBUS_SESSION_BUS_ADDRESS unset, the session's bus is the socket "bus" in XDG_RUNTIME_DIR.
TEST(DesktopNotification, FindsTheBusInTheRuntimeFolderWithoutAnAddress) {
    // With the address unset and XDG_RUNTIME_DIR pointing at the bus's folder, the socket "bus"
    // there is the only way to reach the server.
    const SessionBus bus;
    const ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const ScopedVariable runtime("XDG_RUNTIME_DIR", bus.folder());
    const NotificationServer server(bus.address());

    const NotifyResult result = platform::send_desktop_notification(notification_with_body("x"));
    // The errno is printed, since a bus that cannot be found shows up as an errno rather than an
    // error name.
    EXPECT_EQ(result.outcome, NotifyOutcome::sent) << outcome_name(result.outcome) << " " << result.error;
    EXPECT_EQ(server.received().size(), 1u);
}

enum class Bus {
    missing,  // the address names a socket that is not there
    silent,   // a socket that never answers
    running,  // a session bus
};

// One row of the table: what the address names, which server runs, what is sent and with which
// time limit, and what should come back.
struct Case {
    const char* what;
    Bus bus;
    std::optional<NotificationServerBehaviour> server;  // none: nobody owns the name
    std::string body;
    // Rows that must time out use 300 ms, so the test waits that long rather than the normal
    // limit.
    std::chrono::milliseconds time_limit;
    NotifyOutcome outcome;
    // The D-Bus error name expected, empty when no error reply came.
    std::string error_name;
    // The errno expected, 0 when there is none.
    int error;
    std::optional<std::string> delivered_body;  // none: nothing reached the server
};

std::vector<Case> cases() {
    using std::chrono::milliseconds;
    const milliseconds normal = platform::kNotifyTimeLimit;
    const milliseconds short_limit{300};
    NotificationServerBehaviour plain;
    NotificationServerBehaviour markup;
    // A server that advertises body-markup gets the body escaped: "<b>x</b> & y" arrives as
    // "&lt;b&gt;x&lt;/b&gt; &amp; y", and an entity such as "&amp;" is escaped again to
    // "&amp;amp;" so it shows as written.
    markup.capabilities = {"actions", "body", "body-markup"};
    NotificationServerBehaviour unknown_capabilities;
    unknown_capabilities.capabilities = {"body-markup"};
    // It lists body-markup but answers GetCapabilities with an error, so the list is ignored and
    // the body goes unescaped.
    unknown_capabilities.capabilities_error = "org.freedesktop.DBus.Error.UnknownMethod";
    NotificationServerBehaviour refusing;
    // Notify answered with this error: refused, the name carried, errno 0, and the body still
    // counted as received.
    refusing.notify_error = "org.example.Notifications.Error.TooMany";
    NotificationServerBehaviour hanging;
    // Notify received but never answered; under the short limit that is no_answer with ETIMEDOUT.
    hanging.answers_notify = false;
    const std::string names = "<b>x</b> & y";
    // A body that is not valid UTF-8 cannot go in a D-Bus string, so that row expects refused with
    // EINVAL and nothing delivered.
    return {
        {"names that look like markup, to a server that reads markup", Bus::running, markup, names, normal,
         NotifyOutcome::sent, "", 0, "&lt;b&gt;x&lt;/b&gt; &amp; y"},
        {"an entity in a name is shown as written, so its & is escaped too", Bus::running, markup, "&amp; &#60;",
         normal, NotifyOutcome::sent, "", 0, "&amp;amp; &amp;#60;"},
        {"names that look like markup, to a server that shows text as it is", Bus::running, plain, names, normal,
         NotifyOutcome::sent, "", 0, names},
        {"a server that refuses GetCapabilities advertises no markup", Bus::running, unknown_capabilities, names,
         normal, NotifyOutcome::sent, "", 0, names},
        {"no bus at the address", Bus::missing, std::nullopt, names, normal, NotifyOutcome::no_session_bus, "", ENOENT,
         std::nullopt},
        {"a bus that never lets us in", Bus::silent, std::nullopt, names, short_limit, NotifyOutcome::no_session_bus,
         "", ETIMEDOUT, std::nullopt},
        {"a bus without a notification server", Bus::running, std::nullopt, names, normal, NotifyOutcome::no_server,
         "org.freedesktop.DBus.Error.ServiceUnknown", 0, std::nullopt},
        {"a server that answers Notify with an error", Bus::running, refusing, "y", normal, NotifyOutcome::refused,
         "org.example.Notifications.Error.TooMany", 0, "y"},
        {"a server that never answers Notify", Bus::running, hanging, "y", short_limit, NotifyOutcome::no_answer, "",
         ETIMEDOUT, "y"},
        {"a body that is not UTF-8 is not sent", Bus::running, plain, "caf\xE9", normal, NotifyOutcome::refused, "",
         EINVAL, std::nullopt},
    };
}

// Each row builds only what it needs. With no bus, the address stays at a path with nothing there,
// so connecting fails with ENOENT. A silent socket or a real bus replaces that address, and a
// server starts only when the row gives a behaviour.
TEST(DesktopNotification, EachWayOfGettingThroughOrNotIsItsOwnValue) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        std::optional<SessionBus> bus;
        std::optional<SilentSocket> silent;
        std::optional<NotificationServer> server;
        std::string address = "unix:path=/nonexistent";
        // emplace builds the object inside its optional, which keeps it alive through the send
        // until the iteration ends.
        if (c.bus == Bus::silent) address = silent.emplace().address();
        if (c.bus == Bus::running) address = bus.emplace().address();
        // The server is given the address itself, so it can start before the variable is set.
        if (c.server) server.emplace(address, *c.server);
        const ScopedVariable variable("DBUS_SESSION_BUS_ADDRESS", address);

        const NotifyResult result = platform::send_desktop_notification(notification_with_body(c.body), c.time_limit);

        EXPECT_EQ(outcome_name(result.outcome), std::string(outcome_name(c.outcome)));
        EXPECT_EQ(result.error_name, c.error_name);
        EXPECT_EQ(result.error, c.error) << std::strerror(result.error);
        // In every row, only a sent notification has a nonzero id.
        EXPECT_EQ(result.id != 0, c.outcome == NotifyOutcome::sent) << result.id;
        // With no server nothing could arrive, so an empty list stands in.
        const std::vector<ReceivedNotification> received =
            server ? server->received() : std::vector<ReceivedNotification>{};
        // A refused or unanswered Notify still reached the server once; the bus failures and the
        // non-UTF-8 body reach no server.
        if (c.delivered_body) {
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0].body, *c.delivered_body);
        } else {
            EXPECT_TRUE(received.empty());
        }
    }
}

}  // namespace
