// The window's export of a whole ranking beside the command line's, against the sample server:
//
//   kr_window_export_bench [--members N] [--rounds R]
//
// exports the sample forum of N members (default 4000: 200 pages) R times (default 3) each way,
// with no delay between requests (KORVEL_RANVIK_DELAY_MS=0 for the window, the same setting as the
// command line's default --delay). Each round, in turn:
//
// - the command line: `korvel-ranvik-cli export FORUM -o FILE` as a process, timed from its start
//   to its exit, and `korvel-ranvik-cli --version` likewise, which is the process's start-up and
//   exit alone;
// - the window (WindowExport, the job on its own thread, the progress window shown) in this
//   process, timed as a person waits for it: from the file chosen (WindowExport::start) until the
//   file is complete and the end message has been painted;
// - the window again while a key press is posted to the forum-name box every 20 ms, timing the
//   time until the box shows its character: the largest is the window's slowest answer to input
//   during the export. Its rounds are kept out of the window's time: a person typing elsewhere is
//   not the export's cost.
//
// Prints one line per figure, the medians of the rounds, and checks that all the exports wrote the
// same bytes.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"
#include "ui/main_window.h"
#include "ui/window_services.h"

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct WindowRound {
    double seconds = 0;
    double slowest_answer_ms = 0;
    int answers = 0;
};

// Until `widget` has been painted once.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

WindowRound window_round(MainWindow& window, const QString& forum, const QString& path, bool typing_on) {
    WindowRound round;
    auto* box = window.findChild<QLineEdit*>(QStringLiteral("编辑框_贴吧"));
    box->clear();
    QElapsedTimer posted;
    bool waiting = false;
    const QMetaObject::Connection answered = QObject::connect(box, &QLineEdit::textEdited, [&] {
        if (!waiting) return;
        waiting = false;
        round.slowest_answer_ms = std::max(round.slowest_answer_ms, static_cast<double>(posted.nsecsElapsed()) / 1e6);
        ++round.answers;
    });
    QTimer typing;
    typing.setInterval(20);
    QObject::connect(&typing, &QTimer::timeout, [&] {
        if (waiting) return;  // the last one not answered yet: it is still being timed
        if (box->text().size() > 200) box->clear();
        waiting = true;
        posted.start();
        // Posted, as the window system's input is: it waits behind whatever the GUI thread has queued.
        QCoreApplication::postEvent(box,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    });
    QEventLoop loop;
    QObject::connect(&window.window_export(), &WindowExport::finished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    window.window_export().start(forum, {path, exports::ExportFormat::csv});
    if (typing_on) typing.start();
    loop.exec();
    typing.stop();
    // The end is shown once its message has been painted.
    PaintWatch watch;
    QMessageBox* end = nullptr;
    for (QMessageBox* candidate : window.findChildren<QMessageBox*>(QStringLiteral("导出结束"))) {
        if (candidate->isVisible()) end = candidate;
    }
    if (end != nullptr) {
        end->installEventFilter(&watch);
        while (!watch.painted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        end->removeEventFilter(&watch);
    }
    round.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    QObject::disconnect(answered);
    // Left unread by a person; closed here, so that the rounds do not pile them up.
    if (end != nullptr) end->close();
    return round;
}

double process_seconds(const std::vector<std::string>& arguments, const std::string& host) {
    const auto started = std::chrono::steady_clock::now();
    const auto done = testing_support::run_to_completion(
        KR_CLI_PATH, arguments, {{"KORVEL_RANVIK_WEB_HOST", host}, {"KORVEL_RANVIK_DELAY_MS", "0"}},
        std::chrono::minutes(10));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (done.exit_status != 0) {
        std::fprintf(stderr, "the command line failed: %s\n", done.err.c_str());
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int members = 4000;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--members") == 0) members = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    QApplication application(argc, argv);
    testing_support::RunningChild server(KR_SAMPLE_SERVER_PATH, {});
    const std::string host = testing_support::announced_host(server);
    if (host.empty()) {
        std::fprintf(stderr, "the sample server did not say where it listens\n");
        return 1;
    }
    const std::string forum = "members-" + std::to_string(members);
    const std::string folder = testing_support::process_temp_dir().file("window_export_bench");
    std::filesystem::create_directories(folder);

    platform::Config config;
    config.web_host = host;
    config.image_host = platform::kDefaultImageHost;
    config.maker_host = platform::kDefaultMakerHost;
    config.delay_ms = 0;
    WindowServices services = real_window_services(config);
    services.message = [](QWidget*, const QString&, const QString&) {};
    MainWindow window(config, services);
    window.show();
    // The end message is not modal; it is left unread.

    std::vector<double> cli_seconds, startup_seconds, window_seconds, typing_seconds, slowest;
    int answers = 0;
    bool same = true;
    for (int round = 0; round < rounds; ++round) {
        const std::string cli_path = folder + "/cli.csv";
        const std::string window_path = folder + "/window.csv";
        const std::string typing_path = folder + "/typing.csv";
        for (const std::string& path : {cli_path, window_path, typing_path}) std::filesystem::remove(path);
        cli_seconds.push_back(process_seconds({"export", forum, "-o", cli_path}, host));
        startup_seconds.push_back(process_seconds({"--version"}, host));
        const QString qforum = QString::fromStdString(forum);
        window_seconds.push_back(window_round(window, qforum, QString::fromStdString(window_path), false).seconds);
        const WindowRound typed = window_round(window, qforum, QString::fromStdString(typing_path), true);
        typing_seconds.push_back(typed.seconds);
        slowest.push_back(typed.slowest_answer_ms);
        answers += typed.answers;
        const std::string reference = testing_support::read_whole_file(cli_path);
        same = same && testing_support::read_whole_file(window_path) == reference &&
               testing_support::read_whole_file(typing_path) == reference;
    }
    const double cli = median(cli_seconds), startup = median(startup_seconds), ours = median(window_seconds);
    std::printf("pages %d\n", (members + 19) / 20);
    std::printf("rounds %d\n", rounds);
    std::printf("cli_seconds %.3f\n", cli);
    std::printf("cli_startup_seconds %.3f\n", startup);
    std::printf("window_seconds %.3f\n", ours);
    std::printf("window_over_cli %.3f\n", ours / cli);
    std::printf("window_over_cli_without_startup %.3f\n", ours / (cli - startup));
    std::printf("window_typing_seconds %.3f\n", median(typing_seconds));
    std::printf("slowest_answer_ms %.1f\n", *std::max_element(slowest.begin(), slowest.end()));
    std::printf("answers %d\n", answers);
    std::printf("same_bytes %s\n", same ? "yes" : "no");
    return same ? 0 : 1;
}
