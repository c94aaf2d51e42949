// Start-up: answer --version and --help, read the configuration, show the window, run its event
// loop until it is closed.
#include <QApplication>
#include <QIcon>
#include <QString>

#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/config.h"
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
    "KORVEL_RANVIK_MAKER_HOST and KORVEL_RANVIK_USER_AGENT (see korvel-ranvik(1)).\n"
    "\n"
    "Exit status:\n"
    "  0    the window was closed\n"
    "  2    a bad command line or a setting that cannot be used\n";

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

}  // namespace

int main(int argc, char** argv) {
    if (const int status = answer_command_line(argc, argv); status >= 0) return status;

    QApplication application(argc, argv);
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
