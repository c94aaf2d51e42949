// Start-up: read the configuration, show the window, run its event loop until it is closed.
#include <QApplication>

#include <cstdio>
#include <exception>

#include "platform/config.h"
#include "ui/main_window.h"
#include "ui/window_services.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    try {
        const platform::Config config = platform::config_from_environment();
        // The window compiles the parser's patterns; an image host that makes one invalid throws.
        MainWindow window(config, real_window_services(config));
        window.show();
        return application.exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvel-ranvik: %s\n", error.what());
        return 2;
    }
}
