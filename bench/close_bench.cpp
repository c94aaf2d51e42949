// Closing the window while a download waits: a query is clicked in the real window (offscreen)
// against the tests' loopback server, which holds the page back; a while later the window system
// asks the window to close, and the time from that request until the click has returned (the
// download given up, the window free to go) is taken. A fresh window each round.
//
//   kr_close_bench [--rounds N] [--after MS]
// N rounds (20 by default); the close is asked for MS milliseconds after the click (200 by default)
// and 100 ms later in each further round, up to 900 ms more and round again, so that it falls at
// every point of a second of waiting. Prints "key value" lines (KR_CLOSE_BENCH_EACH=1: each round's
// time too).
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/config.h"
#include "tests/support/environment.h"
#include "tests/support/held_answer.h"
#include "tests/support/loopback_server.h"
#include "ui/main_window.h"
#include "ui/window_services.h"

namespace {

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    int after_ms = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--after") after_ms = std::max(0, std::atoi(argv[i + 1]));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing_support::unset_proxy_variables();

    testing_support::LoopbackServer server;
    std::shared_ptr<testing_support::HeldAnswer> stall;
    std::mutex stall_mutex;
    server.set_handler([&](const httplib::Request&, httplib::Response& response) {
        std::shared_ptr<testing_support::HeldAnswer> held;
        {
            const std::lock_guard lock(stall_mutex);
            held = stall;
        }
        if (held) held->wait();
        response.set_content("<html></html>", "text/html");
    });
    setenv("KORVEL_RANVIK_WEB_HOST", server.host().c_str(), 1);
    QApplication application(argc, argv);
    platform::Config config = platform::config_from_environment();
    config.http.total_timeout = std::chrono::milliseconds(20'000);

    std::vector<double> close_ms;
    for (int round = 0; round < rounds; ++round) {
        {
            const std::lock_guard lock(stall_mutex);
            stall = std::make_shared<testing_support::HeldAnswer>(std::chrono::seconds(30));
        }
        MainWindow window(config, real_window_services(config));
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            std::cerr << "the window was never shown\n";
            return 1;
        }
        window.findChild<QLineEdit*>(QStringLiteral("编辑框_贴吧"))->setText(QStringLiteral("a"));
        std::chrono::steady_clock::time_point asked;
        bool closed = false;
        QTimer::singleShot(after_ms + 100 * (round % 10), &window, [&] {
            closed = true;
            asked = std::chrono::steady_clock::now();
            window.windowHandle()->close();
        });
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("查看")), Qt::LeftButton);
        const auto returned = std::chrono::steady_clock::now();
        stall->release();
        if (!closed || window.isVisible()) {
            std::cerr << "the download ended before the close, or the window stayed open\n";
            return 1;
        }
        close_ms.push_back(std::chrono::duration<double, std::milli>(returned - asked).count());
    }
    std::printf("rounds %d\nclose_after_ms %d\n", rounds, after_ms);
    if (qEnvironmentVariableIsSet("KR_CLOSE_BENCH_EACH")) {
        for (const double ms : close_ms) std::printf("close_ms %.3f\n", ms);
    }
    double sum = 0;
    for (const double ms : close_ms) sum += ms;
    std::printf("close_mean_ms %.3f\n", sum / static_cast<double>(close_ms.size()));
    std::printf("close_median_ms %.3f\nclose_p95_ms %.3f\nclose_max_ms %.3f\n", percentile(close_ms, 0.5),
                percentile(close_ms, 0.95), *std::max_element(close_ms.begin(), close_ms.end()));
    return 0;
}
