// A hostile ranking page in the real window: a page just under the 16 MiB download cap that holds
// as many rows as the markup allows, queried with a click on 查看 against a loopback server. It
// times the click until every row is in 超级列表框1 and the list has laid out and painted them,
// then the scroll to the last row, and reports the process's peak RSS.
//
//   kr_hostile_page_bench [--shape ranks|full]
//     ranks  every row is a bare rank match, 22 bytes each: about 760,000 rows, the other four
//            columns empty (the most rows a page under the cap can carry)
//     full   every row carries all five columns, a long member name included: fewer rows, but
//            each with text in every cell
// Prints "key value" lines. The page is generated and served by a forked child, so the figures
// are the window's own.
#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/config.h"
#include "tests/support/environment.h"
#include "tests/support/loopback_server.h"
#include "text/gbk.h"
#include "ui/main_window.h"
#include "ui/window_services.h"

namespace {

constexpr std::size_t kPageBytes = 16 * 1024 * 1024 - 4096;  // under the download cap
constexpr const char* kImageHost = "static.tieba.baidu.com";

struct HostilePage {
    std::string bytes;  // GBK
    long rows = 0;
    std::string last_rank;
};

HostilePage make_page(const std::string& shape) {
    HostilePage page;
    page.bytes.reserve(kPageBytes);
    page.bytes += text::utf8_to_gbk("<span>本吧会员数：99999999</span>\n");
    std::string row;
    for (long i = 0;; ++i) {
        row.clear();
        if (shape == "ranks") {
            row = "drl_item_index_\">" + std::to_string(i % 10) + "</p>";
        } else {
            const std::string r = std::to_string(i + 1);
            row = "<p class=\"drl_item_index_" + r + "\">" + r + "</p><a username=\"u\">" +
                  text::utf8_to_gbk("一个很长很长的吧友名字用来占满名字这一列") + r +
                  "</a><div class=\"bg_lv18\"></div><div class=\"drl_item_exp\"><span>" + std::to_string(330600 + i) +
                  "</span></div><img src=\"http://" + kImageHost + "/tb/static-member/img/furank_num_" +
                  std::to_string(i % 3) + ".png\"><span>" + std::to_string(i % 1000) + "</span>\n";
        }
        if (page.bytes.size() + row.size() > kPageBytes) break;
        page.bytes += row;
        ++page.rows;
        page.last_rank = shape == "ranks" ? std::to_string(i % 10) : std::to_string(i + 1);
    }
    return page;
}

long status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

// CPU time of the whole process: on a shared machine, the waits for a core do not count.
double cpu_milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The child: generates the page, serves it from the tests' loopback server, writes
// "PORT ROWS LAST\n" and serves until it is told to stop.
[[noreturn]] void serve(const std::string& shape, int out) {
    const HostilePage page = make_page(shape);
    testing_support::LoopbackServer server;
    server.set_handler([&](const httplib::Request&, httplib::Response& response) {
        response.set_content(page.bytes, "text/html; charset=GBK");
    });
    const std::string line =
        std::to_string(server.port()) + " " + std::to_string(page.rows) + " " + page.last_rank + "\n";
    if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
    close(out);
    for (;;) pause();  // until the parent's SIGTERM ends the child
}

}  // namespace

int main(int argc, char** argv) {
    std::string shape = "ranks";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--shape") shape = argv[i + 1];
    }
    if (shape != "ranks" && shape != "full") {
        std::cerr << "usage: kr_hostile_page_bench [--shape ranks|full]\n";
        return 2;
    }
    testing_support::unset_proxy_variables();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 1;
    const pid_t server = fork();
    if (server < 0) return 1;
    if (server == 0) {
        close(pipe_fds[0]);
        serve(shape, pipe_fds[1]);
    }
    close(pipe_fds[1]);
    std::string line;
    char c = 0;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(pipe_fds[0]);
    int port = 0;
    long rows = 0;
    char last_rank[32] = {};
    if (std::sscanf(line.c_str(), "%d %ld %31s", &port, &rows, last_rank) != 3) {
        std::cerr << "the page server did not start\n";
        return 1;
    }
    const auto stop_server = [&] {
        kill(server, SIGTERM);
        int status = 0;
        waitpid(server, &status, 0);
    };

    setenv("KORVEL_RANVIK_WEB_HOST", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    setenv("KORVEL_RANVIK_IMAGE_HOST", kImageHost, 1);
    QApplication application(argc, argv);
    const platform::Config config = platform::config_from_environment();
    MainWindow window(config, real_window_services(config));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::cerr << "the window was never shown\n";
        stop_server();
        return 1;
    }
    QCoreApplication::processEvents();
    // The controls the user touches, found by the names the window gives them.
    auto* const forum_box = window.findChild<QLineEdit*>(QStringLiteral("编辑框_贴吧"));
    auto* const query_button = window.findChild<QPushButton*>(QStringLiteral("查看"));
    auto* const ranking_list = window.findChild<QTreeView*>(QStringLiteral("超级列表框1"));
    if (forum_box == nullptr || query_button == nullptr || ranking_list == nullptr) {
        std::cerr << "the window lacks 编辑框_贴吧, 查看 or 超级列表框1\n";
        stop_server();
        return 1;
    }
    forum_box->setText(QStringLiteral("hostile"));
    const long rss_before = status_kib("VmRSS");

    const QAbstractItemModel* model = ranking_list->model();
    const double start_cpu = cpu_milliseconds();
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(query_button, Qt::LeftButton);
    const double click_ms = milliseconds_since(start);
    // The list lays its rows out and paints them from the event loop.
    ranking_list->viewport()->repaint();
    QCoreApplication::processEvents();
    const double shown_ms = milliseconds_since(start);
    const double shown_cpu_ms = cpu_milliseconds() - start_cpu;

    const auto scroll_start = std::chrono::steady_clock::now();
    ranking_list->scrollToBottom();
    ranking_list->viewport()->repaint();
    QCoreApplication::processEvents();
    const double scroll_ms = milliseconds_since(scroll_start);

    const long shown_rows = model->rowCount();
    const QString last = shown_rows > 0 ? model->index(shown_rows - 1, 0).data().toString() : QString();
    const long peak = status_kib("VmHWM");
    const long rss_after = status_kib("VmRSS");
    stop_server();
    if (shown_rows != rows || last != QString::fromLatin1(last_rank)) {
        std::cerr << "the list shows " << shown_rows << " rows, the page has " << rows << "\n";
        return 1;
    }

    std::printf("shape %s\npage_bytes %zu\nrows %ld\n", shape.c_str(), kPageBytes, rows);
    std::printf("click_ms %.1f\nrefresh_to_shown_ms %.1f\nrefresh_to_shown_cpu_ms %.1f\nscroll_to_last_ms %.1f\n",
                click_ms, shown_ms, shown_cpu_ms, scroll_ms);
    std::printf("rss_before_kib %ld\nrss_after_kib %ld\npeak_rss_kib %ld\n", rss_before, rss_after, peak);
    return 0;
}
