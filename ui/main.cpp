// Start-up: read the configuration, show the window, run its event loop until it is closed.
#include <QApplication>

#include "platform/config.h"
#include "ui/main_window.h"
#include "ui/window_services.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const platform::Config config = platform::config_from_environment();
    MainWindow window(config, real_window_services(config));
    window.show();
    return application.exec();
}
