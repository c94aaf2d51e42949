// The warnings of the window's export reach its user: a page whose column has no match, a ranking
// that moved between two pages, and names cut to fit a workbook's cell, each said in the progress
// window as it comes and again below the end message (the pages come from a loopback server); and a
// file refused, or one that stops the export, said in Chinese.
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tests/support/loopback_server.h"
#include "tests/support/page_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_fixture.h"
#include "ui/window_export.h"

using testing_support::u;

namespace {

constexpr int kWait = testing_support::kFixtureEventBoundMs;
constexpr int kMembers = 60;  // three pages

// Page `page` of the test forum as served, with what a case changes in it.
using PageServed = std::function<std::string(int page)>;

// Past the last page, a page lists nobody (and still states the count).
std::string usual_page(int page) {
    const int rows = page * 20 <= kMembers ? 20 : 0;
    return testing_support::ranking_page((page - 1) * 20 + 1, rows, std::to_string(kMembers), "member");
}

// Every text of `text` that reads `from`, read as `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

Q_DECLARE_METATYPE(PageServed)

class TestExportWarnings : public QObject {
    Q_OBJECT

private slots:
    void eachWarningShowsInTheProgressWindowAndTheEndMessage_data();
    void eachWarningShowsInTheProgressWindowAndTheEndMessage();
    void aFileRefusedOrStoppingTheExportIsSaidInChinese_data();
    void aFileRefusedOrStoppingTheExportIsSaidInChinese();
};

void TestExportWarnings::eachWarningShowsInTheProgressWindowAndTheEndMessage_data() {
    QTest::addColumn<PageServed>("served");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("warning");

    QTest::newRow("a column without a match") << PageServed([](int page) {
        // Page 2 has no level cell at all: its level column is written empty.
        const std::string text = usual_page(page);
        return page == 2 ? replaced(text, "class=\"bg_lv", "class=\"bg_xx") : text;
    }) << static_cast<int>(exports::ExportFormat::csv)
                                              << u("第 2 页没有等级，这一列留空");
    QTest::newRow("a ranking that moved")
        << PageServed([](int page) {
               // Page 2 lists ranks 20 to 39: rank 20 again, and the ranking goes on.
               return page == 2 ? testing_support::ranking_page(20, 20, std::to_string(kMembers), "member")
                                : usual_page(page);
           })
        << static_cast<int>(exports::ExportFormat::csv)
        << u("第 2 页列出的是第 20 至 39 名，而不是第 21 至 40 名：排名在两页之间变动了");
    QTest::newRow("names cut to fit a workbook's cell")
        << PageServed([](int page) {
               // Every name of page 1 is longer than a workbook's cell holds.
               return page == 1
                          ? testing_support::ranking_page(1, 20, std::to_string(kMembers), std::string(33'000, 'x'))
                          : usual_page(page);
           })
        << static_cast<int>(exports::ExportFormat::xlsx)
        << u("20 人有单元格超过工作簿单元格的容量（32,767 个字符），已在该处截断并以“…”结尾（排名 1、2、3、4、5 等 20 "
             "人）");
}

void TestExportWarnings::eachWarningShowsInTheProgressWindowAndTheEndMessage() {
    QFETCH(PageServed, served);
    QFETCH(int, format);
    QFETCH(QString, warning);

    testing_support::LoopbackServer server;
    server.set_handler([served](const httplib::Request& request, httplib::Response& response) {
        const int page = request.has_param("pn") ? std::stoi(request.get_param_value("pn")) : 1;
        response.set_content(served(page), "text/html; charset=GBK");
    });
    platform::Config config;
    config.web_host = server.host();
    config.image_host = std::string(testing_support::kTestImageHost);
    config.delay_ms = 0;
    QWidget window;
    WindowServices services = real_window_services(config);
    services.open_browser = [](const QString&) {};
    WindowExport exporting(config, services, &window);

    // What the progress window says when the export has ended, before it goes.
    QString progressSaid;
    connect(&exporting, &WindowExport::finished, this, [&] {
        if (exporting.progressWindow() == nullptr) return;
        progressSaid = exporting.progressWindow()->findChild<QLabel*>(u("导出_警告"))->text();
    });
    const testing_support::TempDir folder;
    const auto chosen = static_cast<exports::ExportFormat>(format);
    const QString path =
        QString::fromStdString(folder.file(chosen == exports::ExportFormat::xlsx ? "w.xlsx" : "w.csv"));
    QSignalSpy finished(&exporting, &WindowExport::finished);
    exporting.start(u("论坛"), ExportChoice{path, chosen, export_job::StartFrom::empty_file});
    QVERIFY(finished.wait(kWait));

    QCOMPARE(exporting.lastEnd()->kind, export_job::JobEndKind::complete);
    QVERIFY2(progressSaid.contains(warning), qPrintable(progressSaid));
    QCOMPARE(exporting.warnings().size(), 1);
    auto* box = window.findChild<QMessageBox*>(u("导出结束"));
    QVERIFY(box != nullptr);
    QVERIFY2(box->informativeText().contains(warning), qPrintable(box->informativeText()));
    box->close();
}

void TestExportWarnings::aFileRefusedOrStoppingTheExportIsSaidInChinese_data() {
    using Kind = export_job::OutputProblem::Kind;
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("said");
    const int refused = static_cast<int>(export_job::JobEndKind::refused);
    const int stopped = static_cast<int>(export_job::JobEndKind::stopped);
    QTest::newRow("another export writes it")
        << refused << static_cast<int>(Kind::in_use) << u("无法导出到 w.csv：另一个导出正在写这个文件。");
    QTest::newRow("it holds something") << refused << static_cast<int>(Kind::not_empty)
                                        << u("无法导出到 w.csv：文件已存在且不是空的。");
    QTest::newRow("another forum's export") << refused << static_cast<int>(Kind::other_forum)
                                            << u("无法导出到 w.csv：它是“别的吧”吧的导出，不是“论坛”吧的。");
    QTest::newRow("a full sheet") << stopped << static_cast<int>(Kind::workbook_full)
                                  << u("导出停止：工作簿已满：一个工作表最多 45 人，下一页放不下；这么长的排名请导出为 "
                                       "CSV。");
}

void TestExportWarnings::aFileRefusedOrStoppingTheExportIsSaidInChinese() {
    QFETCH(int, end);
    QFETCH(int, kind);
    QFETCH(QString, said);
    export_job::JobEnd ended;
    ended.kind = static_cast<export_job::JobEndKind>(end);
    ended.output_problem.kind = static_cast<export_job::OutputProblem::Kind>(kind);
    ended.output_problem.name = "/tmp/w.csv";
    ended.output_problem.forum_found = "别的吧";
    ended.output_problem.forum_wanted = "论坛";
    ended.output_problem.sheet_members = 45;
    const QString sentence = WindowExport::endSentence(ended, u("论坛"), u("/tmp/w.csv"));
    QVERIFY2(sentence.startsWith(said), qPrintable(sentence));
}

QTEST_MAIN(TestExportWarnings)
#include "tst_export_warnings.moc"
