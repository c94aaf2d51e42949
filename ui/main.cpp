// Start-up: answer --version and --help, read the configuration, show the window, run its event
// loop until it is closed.
#include <QApplication>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/config.h"
#include "platform/descriptor.h"
#include "ui/main_window.h"
#include "ui/window_services.h"

namespace {

constexpr const char* kUsage = "usage: korvel-ranvik [--version | --help]\n";

constexpr const char* kHelp =
    "Shows the member ranking of one Baidu Tieba forum in a window.\n"
    "\n"
    "  --version   print the program's name and version and exit\n"
    "  -h, --help  print this help and exit\n"
    "\n"
    "Settings come from the environment: KORVEL_RANVIK_WEB_HOST, KORVEL_RANVIK_IMAGE_HOST,\n"
    "KORVEL_RANVIK_MAKER_HOST, KORVEL_RANVIK_USER_AGENT and KORVEL_RANVIK_DELAY_MS (see\n"
    "korvel-ranvik(1)).\n"
    "\n"
    "Exit status:\n"
    "  0    the window was closed\n"
    "  1    no display could be opened\n"
    "  2    a bad command line or a setting that cannot be used\n";

constexpr int kNoDisplay = 1;
constexpr int kUsageError = 2;

// The command line is read before QApplication exists, so that --version and --help answer on a
// machine without a display. Returns the exit status, or -1 to go on and open the window.
int answer_command_line(int argc, char** argv) {
    if (argc < 2) return -1;
    const bool version = std::strcmp(argv[1], "--version") == 0;
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    if (argc == 2 && version) {
        std::printf("korvel-ranvik %s\n", KR_VERSION);
        return 0;
    }
    if (argc == 2 && help) {
        std::printf("%s\n%s", kUsage, kHelp);
        return 0;
    }
    const char* unexpected = version || help ? argv[2] : argv[1];
    std::fprintf(stderr, "korvel-ranvik: unexpected argument \"%s\"\n%s", unexpected, kUsage);
    return kUsageError;
}

// While QApplication connects to the window system, Qt's messages are held back. When no platform
// can be opened Qt ends the process from inside the constructor (a fatal message, then abort),
// after several lines of plugin diagnostics; what a person needs to know is one line: there is no
// display, and what to do about it. So the fatal message is answered here with that line and exit
// status 1. When the connection succeeds, the held messages are written as Qt would have written
// them.
class DisplayConnection {
public:
    DisplayConnection() { previous_ = qInstallMessageHandler(&DisplayConnection::hold); }
    ~DisplayConnection() { release(); }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    // The window system answered: Qt's messages go their usual way again.
    void release() {
        if (!holding_) return;
        holding_ = false;
        qInstallMessageHandler(previous_);
        for (const QString& line : held_) std::fprintf(stderr, "%s\n", qUtf8Printable(line));
        held_.clear();
    }

private:
    static void hold(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        const QString category = QString::fromUtf8(context.category != nullptr ? context.category : "");
        // The platform plugin says which display it could not reach (xcb) or why (wayland).
        if (category.startsWith(QStringLiteral("qt.qpa.")) &&
            (message.contains(QStringLiteral("could not connect to display")) ||
             message.contains(QStringLiteral("Failed to create wl_display")))) {
            reason_ = message.trimmed();
            // xcb names the display it tried, which is nothing when DISPLAY is not set.
            if (reason_.endsWith(QStringLiteral("display")) && qEnvironmentVariableIsEmpty("DISPLAY")) {
                reason_ += QStringLiteral(" (DISPLAY is not set)");
            }
        }
        if (type == QtFatalMsg && message.contains(QStringLiteral("platform plugin"))) {
            if (reason_.isEmpty()) {
                // Not a refused connection (a plugin that does not load, say): what Qt said matters.
                for (const QString& line : held_) std::fprintf(stderr, "%s\n", qUtf8Printable(line));
            }
            std::fprintf(stderr, "korvel-ranvik: cannot open a display: %s, set DISPLAY or run under xvfb-run\n",
                         qUtf8Printable(reason_.isEmpty() ? no_platform_reason() : reason_));
            std::fflush(stderr);
            // Qt is half-way through its constructor: nothing may be torn down from here.
            std::_Exit(kNoDisplay);
        }
        held_ << qFormatLogMessage(type, context, message);
        if (type == QtFatalMsg) {
            // Any other fatal message ends the program as Qt would end it, with what was held.
            for (const QString& line : held_) std::fprintf(stderr, "%s\n", qUtf8Printable(line));
            std::fflush(stderr);
            std::abort();
        }
    }

    static QString no_platform_reason() {
        const QByteArray display = qgetenv("DISPLAY");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && display.isEmpty() &&
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            return QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
        }
        return QStringLiteral("no window system platform could be started");
    }

    static inline QtMessageHandler previous_ = nullptr;
    static inline QStringList held_;
    static inline QString reason_;
    bool holding_ = true;
};

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: with stderr closed, the display's socket would take its number
    // and Qt's warnings would be written into it.
    platform::open_standard_descriptors();
    if (const int status = answer_command_line(argc, argv); status >= 0) return status;

    DisplayConnection display;
    QApplication application(argc, argv);
    display.release();
    // The desktop entry's name lets a Wayland compositor match the window to the menu entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(KR_APP_ID));
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/" KR_APP_ID "-48.png"));
    icon.addFile(QStringLiteral(":/icons/" KR_APP_ID "-128.png"));
    QApplication::setWindowIcon(icon);
    try {
        const platform::Config config = platform::config_from_environment();
        // A setting that cannot be used, or a pattern that fails to compile, ends the program here.
        MainWindow window(config, real_window_services(config));
        window.show();
        return application.exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvel-ranvik: %s\n", error.what());
        return 2;
    }
}
