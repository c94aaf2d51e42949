// A query as the user makes it: the click on 查看 in the real window until the 20 rows are in
// 超级列表框1, and until the event loop has painted them there, against the sample server on
// loopback; beside it, interleaved with the clicks, a bare libcurl GET of the same page (the
// floor). Then the painting alone: the list's 20 rows repainted (as shaped already, and shaped anew
// as after a new page), against a bare QTreeView showing the same 20 rows (the same texts,
// alignments, font, size and column widths) through Qt's own model and delegate. Then the window's RSS after the first
// query and after the last, which must stay flat.
//
//   kr_query_bench --server PATH [--timed N] [--queries M] [--settle-passes P] [--repaints R]
// Starts PATH --port 0 (the sample server), makes M queries (1,000 by default), times the first
// N after the first one (200 by default) together with N bare GETs, repaints each list R times in
// turn (400 by default), and prints "key value" lines. Between queries the event loop makes P
// passes (3 by default; 1 leaves the repaint of the rows to the next click, see settle()).
#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/config.h"
#include "ranking/request_address.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "text/gbk.h"
#include "ui/main_window.h"
#include "ui/window_services.h"

namespace {

constexpr const char* kForumName = "李毅";  // any name: the sample forum makes up its members

// The sample server's address, from the first line it prints once it listens.
std::string sample_server_host(testing_support::RunningChild& server) {
    const std::optional<std::string> line = server.read_line(std::chrono::seconds(30));
    const std::string prefix = "listening on ";
    if (!line || line->rfind(prefix, 0) != 0) throw std::runtime_error("sample server said: " + line.value_or(""));
    return line->substr(prefix.size());
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The floor: one GET with a fresh easy handle, as the tool's client makes it, and nothing else.
std::string bare_get(const std::string& url) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body;
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// Lets the window do what the last query left it to do, as its event loop does before a person
// can click again: delete what was replaced, lay out the list and paint it. One pass of the loop is
// not enough: the list is laid out from a zero timer, which only then asks for the repaint. A
// repaint left pending is made inside the next click instead (a button repaints the window's dirty
// parts at once when it is pressed) and would be counted in the next query.
void settle(int passes) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int pass = 0; pass < passes; ++pass) QCoreApplication::processEvents();
}

// Notes each paint of the list's viewport that shows rows.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QTreeView* list) : list_(list) { list->viewport()->installEventFilter(this); }
    bool rows_painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == list_->viewport() && event->type() == QEvent::Paint && list_->model()->rowCount() > 0) {
            rows_painted = true;
        }
        return false;
    }

private:
    QTreeView* list_;
};

// The peer of the painting: a bare QTreeView holding the texts `list` shows, each cell with its
// alignment, in a QStandardItemModel and Qt's own delegate, laid out as `list` is.
std::unique_ptr<QTreeView> bare_copy(const QTreeView& list, QStandardItemModel& model) {
    const QAbstractItemModel& shown = *list.model();
    model.clear();
    model.setColumnCount(shown.columnCount());
    QStringList titles;
    for (int column = 0; column < shown.columnCount(); ++column)
        titles << shown.headerData(column, Qt::Horizontal).toString();
    model.setHorizontalHeaderLabels(titles);
    for (int row = 0; row < shown.rowCount(); ++row) {
        QList<QStandardItem*> items;
        for (int column = 0; column < shown.columnCount(); ++column) {
            auto* item = new QStandardItem(shown.index(row, column).data().toString());
            item->setTextAlignment(shown.index(row, column).data(Qt::TextAlignmentRole).value<Qt::Alignment>());
            items << item;
        }
        model.appendRow(items);
    }
    auto bare = std::make_unique<QTreeView>();
    bare->setModel(&model);
    bare->setFont(list.font());
    bare->setRootIsDecorated(false);
    bare->setUniformRowHeights(true);
    bare->header()->setStretchLastSection(false);
    for (int column = 0; column < shown.columnCount(); ++column) bare->setColumnWidth(column, list.columnWidth(column));
    bare->resize(list.size());
    bare->move(list.mapToGlobal(QPoint(0, 0)) + QPoint(list.width() + 20, 0));
    return bare;
}

struct RepaintMedians {
    double ours_ms;        // the list's cells shaped already (a hover, a selection, a scroll)
    double ours_first_ms;  // every cell shaped anew, as after a new page
    double bare_ms;
};

// The median time of one synchronous repaint of each view's rows, in turn `rounds` times.
RepaintMedians repaint_medians(QTreeView& ours, QTreeView& bare, int rounds) {
    std::vector<double> ours_ms, first_ms, bare_ms;
    const auto time_repaint = [](QTreeView& view, std::vector<double>& times) {
        const auto start = std::chrono::steady_clock::now();
        view.viewport()->repaint();
        times.push_back(milliseconds_since(start));
    };
    for (int i = 0; i < rounds; ++i) {
        // The model says every cell changed, as a new page does: the list forgets how it shaped them.
        QAbstractItemModel* const rows = ours.model();
        emit rows->dataChanged(rows->index(0, 0), rows->index(rows->rowCount() - 1, rows->columnCount() - 1));
        time_repaint(ours, first_ms);
        time_repaint(ours, ours_ms);
        time_repaint(bare, bare_ms);
    }
    return {percentile(ours_ms, 0.5), percentile(first_ms, 0.5), percentile(bare_ms, 0.5)};
}

}  // namespace

int main(int argc, char** argv) {
    std::string server_path;
    int timed = 200;
    int queries = 1000;
    int settle_passes = 3;
    int repaints = 400;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--server") server_path = argv[i + 1];
        else if (flag == "--timed") timed = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--queries") queries = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--settle-passes") settle_passes = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--repaints") repaints = std::max(1, std::atoi(argv[i + 1]));
    }
    if (server_path.empty()) {
        std::cerr
            << "usage: kr_query_bench --server PATH [--timed N] [--queries M] [--settle-passes P] [--repaints R]\n";
        return 2;
    }
    queries = std::max(queries, timed + 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing_support::unset_proxy_variables();

    testing_support::RunningChild server(server_path, {"--port", "0"});
    const std::string host = sample_server_host(server);
    setenv("KORVEL_RANVIK_WEB_HOST", host.c_str(), 1);
    QApplication application(argc, argv);
    const platform::Config config = platform::config_from_environment();
    MainWindow window(config, real_window_services(config));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::cerr << "the window was never shown\n";
        return 1;
    }
    // The controls the user touches, found by the names the window gives them.
    auto* const forum_box = window.findChild<QLineEdit*>(QStringLiteral("编辑框_贴吧"));
    auto* const query_button = window.findChild<QPushButton*>(QStringLiteral("查看"));
    auto* const ranking_list = window.findChild<QTreeView*>(QStringLiteral("超级列表框1"));
    if (forum_box == nullptr || query_button == nullptr || ranking_list == nullptr) {
        std::cerr << "the window lacks 编辑框_贴吧, 查看 or 超级列表框1\n";
        return 1;
    }
    forum_box->setText(QString::fromUtf8(kForumName));
    const std::string url =
        ranking::transmitted_address(ranking::RankingRequest{host, text::utf8_to_gbk(kForumName), 1});

    PaintWatch watch(ranking_list);
    std::vector<double> paint_ms, painted_ms;
    const auto query = [&]() {
        watch.rows_painted = false;
        const auto start = std::chrono::steady_clock::now();
        QTest::mouseClick(query_button, Qt::LeftButton);
        const double ms = milliseconds_since(start);
        const QAbstractItemModel* list = ranking_list->model();
        if (list->rowCount() != 20 || list->index(0, 0).data().toString() != QStringLiteral("1")) {
            std::cerr << "the query did not show the 20 rows of page 1\n";
            std::exit(1);
        }
        // What a person waits for: the event loop's passes until the one that painted the rows
        // has returned.
        const auto painting = std::chrono::steady_clock::now();
        for (int pass = 0; !watch.rows_painted; ++pass) {
            if (pass == 1000) {
                std::cerr << "the rows were never painted\n";
                std::exit(1);
            }
            QCoreApplication::processEvents();
        }
        painted_ms.push_back(milliseconds_since(start));
        settle(settle_passes);
        paint_ms.push_back(milliseconds_since(painting));
        return ms;
    };

    const double first_query_ms = query();
    const long rss_after_first = rss_kib();
    std::vector<double> query_ms, get_ms;
    std::size_t body_bytes = 0;
    for (int i = 0; i < timed; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body_bytes = bare_get(url).size();
        get_ms.push_back(milliseconds_since(start));
        query_ms.push_back(query());
    }
    const long rss_after_timed = rss_kib();
    for (int i = 1 + timed; i < queries; ++i) query();
    const long rss_after_last = rss_kib();
    if (body_bytes == 0) {
        std::cerr << "the bare GET got no page\n";
        return 1;
    }

    // The painting alone, the list as the last query left it against its bare copy.
    QStandardItemModel bare_model;
    const std::unique_ptr<QTreeView> bare = bare_copy(*ranking_list, bare_model);
    bare->show();
    if (!QTest::qWaitForWindowExposed(bare.get())) {
        std::cerr << "the bare list was never shown\n";
        return 1;
    }
    settle(settle_passes);
    const RepaintMedians repaint = repaint_medians(*ranking_list, *bare, repaints);

    std::printf("page_bytes %zu\n", body_bytes);
    std::printf("first_query_ms %.4f\n", first_query_ms);
    std::printf("timed %d\n", timed);
    std::printf("query_median_ms %.4f\nquery_p95_ms %.4f\n", percentile(query_ms, 0.5), percentile(query_ms, 0.95));
    std::printf("get_median_ms %.4f\nget_p95_ms %.4f\n", percentile(get_ms, 0.5), percentile(get_ms, 0.95));
    std::printf("paint_median_ms %.4f\n", percentile(paint_ms, 0.5));
    // The timed queries' (the first query is the first one's).
    const std::vector<double> timed_painted_ms(painted_ms.begin() + 1, painted_ms.begin() + 1 + timed);
    std::printf("painted_median_ms %.4f\npainted_p95_ms %.4f\n", percentile(timed_painted_ms, 0.5),
                percentile(timed_painted_ms, 0.95));
    std::printf("repaints %d\nrepaint_median_ms %.4f\nfirst_repaint_median_ms %.4f\nbare_repaint_median_ms %.4f\n",
                repaints, repaint.ours_ms, repaint.ours_first_ms, repaint.bare_ms);
    std::printf("queries %d\nrss_after_first_kib %ld\nrss_after_timed_kib %ld\nrss_after_last_kib %ld\n", queries,
                rss_after_first, rss_after_timed, rss_after_last);
    return 0;
}
