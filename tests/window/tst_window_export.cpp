// The window's export of a whole ranking, driven as a person drives it (the context menu's key, the
// save dialog's name box and buttons, the progress window's 取消, the message boxes' buttons)
// against the sample server: each format read back the same as the command line's export of the
// forum, a cancel continued into the same file, a failing page named, the list paged meanwhile, and
// the window closed during an export.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <QUrl>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"
#include "tests/support/window_fixture.h"
#include "ui/main_window.h"
#include "ui/window_services.h"

using testing_support::u;

namespace {

constexpr int kWait = testing_support::kFixtureEventBoundMs;

// Calls `act` once a visible top-level widget of type T named `name` shows (a modal dialog runs its
// own event loop, so it is driven from a timer).
template <typename T>
void whenShown(const QString& name, std::function<void(T*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, name, act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* found = qobject_cast<T*>(widget);
            if (found == nullptr || !found->isVisible() || found->objectName() != name) continue;
            timer->stop();
            timer->deleteLater();
            act(found);
            return;
        }
    });
    timer->start();
}

// Types `path` into the save dialog's name box and clicks its Save button.
void typeFileName(QFileDialog* dialog, const QString& path) {
    auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(box != nullptr);
    // The folder as a person would open it, then the name typed.
    dialog->setDirectory(QFileInfo(path).absolutePath());
    box->clear();
    QTest::keyClicks(box, QFileInfo(path).fileName());
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(buttons != nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);
}

void clickNamed(QWidget* parent, const char* name) {
    auto* button = parent->findChild<QPushButton*>(QString::fromUtf8(name));
    QVERIFY2(button != nullptr, name);
    QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace

class TestWindowExport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void exportsEachFormatAsTheCommandLineDoes_data();
    void exportsEachFormatAsTheCommandLineDoes();
    void disabledUntilARankingIsShown();
    void cancelledThenContinuedEqualsAnExportWithoutBreak();
    void anotherForumsFileIsReplacedOnlyOnceTheDialogAsked();
    void aFailingPageIsNamedAndTheFileCanBeContinued();
    void theListPagesWhileAnExportRuns();
    void closingDuringAnExportAsksAndKeepsWholePages();

private:
    // The main window against the sample server, with `delay_ms` between an export's requests.
    void openWindow(std::int64_t delay_ms);
    void query(const std::string& forum);
    // Ctrl+S in the list, the file typed into the save dialog.
    void exportTo(const QString& path);
    // Waits for the running export to end.
    void waitForEnd();
    QString endMessage();
    // The command line's export of `forum` into `path`, as the reference.
    std::string commandLineExport(const std::string& forum, const std::string& format, const std::string& path);
    std::string workbookRows(const std::string& path);

    std::unique_ptr<testing_support::RunningChild> server_;
    std::string host_;
    std::unique_ptr<MainWindow> window_;
    std::vector<QString> opened_;
    std::string folder_;
};

void TestWindowExport::initTestCase() {
    server_ = std::make_unique<testing_support::RunningChild>(KR_SAMPLE_SERVER_PATH, std::vector<std::string>{});
    host_ = testing_support::announced_host(*server_);
    QVERIFY2(!host_.empty(), "the sample server did not say where it listens");
}

void TestWindowExport::cleanupTestCase() { server_.reset(); }

void TestWindowExport::init() {
    folder_ = testing_support::process_temp_dir().file(QTest::currentTestFunction());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    opened_.clear();
}

void TestWindowExport::cleanup() {
    window_.reset();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget) != nullptr) widget->deleteLater();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestWindowExport::openWindow(std::int64_t delay_ms) {
    platform::Config config;
    config.web_host = host_;
    config.image_host = platform::kDefaultImageHost;
    config.maker_host = platform::kDefaultMakerHost;
    config.delay_ms = delay_ms;
    WindowServices services = real_window_services(config);
    services.open_browser = [this](const QString& url) { opened_.push_back(url); };
    window_ = std::make_unique<MainWindow>(config, std::move(services));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestWindowExport::query(const std::string& forum) {
    auto* box = window_->findChild<QLineEdit*>(u("编辑框_贴吧"));
    box->setText(QString::fromStdString(forum));
    QTest::mouseClick(window_->findChild<QPushButton*>(u("查看")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window_->ranking_model().rowCount() > 0, kWait);
}

void TestWindowExport::exportTo(const QString& path) {
    whenShown<QFileDialog>(u("导出文件"), [path](QFileDialog* dialog) { typeFileName(dialog, path); });
    QTest::keyClick(window_->findChild<QTreeView*>(u("超级列表框1")), Qt::Key_S, Qt::ControlModifier);
}

void TestWindowExport::waitForEnd() {
    QTRY_VERIFY_WITH_TIMEOUT(!window_->window_export().running() && window_->window_export().lastEnd(), kWait);
}

QString TestWindowExport::endMessage() {
    QMessageBox* box = nullptr;
    static_cast<void>(
        QTest::qWaitFor([&] { return (box = window_->findChild<QMessageBox*>(u("导出结束"))) != nullptr; }, kWait));
    return box != nullptr ? box->text() : u("(no end message)");
}

std::string TestWindowExport::commandLineExport(const std::string& forum, const std::string& format,
                                                const std::string& path) {
    const auto done = testing_support::run_to_completion(
        KR_CLI_PATH, {"export", forum, "--format", format, "--delay", "0", "-o", path},
        {{"KORVEL_RANVIK_WEB_HOST", host_}});
    if (done.exit_status != 0) qWarning("the command line's export failed: %s", done.err.c_str());
    return format == "xlsx" ? workbookRows(path) : testing_support::read_whole_file(path);
}

std::string TestWindowExport::workbookRows(const std::string& path) {
    const auto read = testing_support::run_to_completion(KR_PYTHON3_PATH, {KR_READ_WORKBOOK, path});
    if (read.exit_status != 0) return "unreadable: " + read.err;
    return read.out;
}

void TestWindowExport::exportsEachFormatAsTheCommandLineDoes_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("workbook") << u("xlsx");
    QTest::newRow("CSV") << u("csv");
    QTest::newRow("JSON Lines") << u("jsonl");
}

void TestWindowExport::exportsEachFormatAsTheCommandLineDoes() {
    QFETCH(QString, format);
    // Spreadsheet formulas in the names, and a count that ends mid-page.
    const std::string forum = "korvel-wx-formulas-members-45";
    openWindow(0);
    query(forum);
    const std::string path = folder_ + "/window." + format.toStdString();
    exportTo(QString::fromStdString(path));
    waitForEnd();
    QCOMPARE(window_->window_export().lastEnd()->kind, export_job::JobEndKind::complete);
    const QString said = endMessage();
    QVERIFY2(said.contains(u("45 人，3 页")), qPrintable(said));

    const std::string reference =
        commandLineExport(forum, format.toStdString(), folder_ + "/cli." + format.toStdString());
    const std::string written = format == u("xlsx") ? workbookRows(path) : testing_support::read_whole_file(path);
    QVERIFY(!reference.empty());
    QCOMPARE(QString::fromStdString(written), QString::fromStdString(reference));

    // The end message opens the file and its folder.
    clickNamed(window_->findChild<QMessageBox*>(u("导出结束")), "打开文件");
    QCOMPARE(opened_.size(), std::size_t{1});
    QCOMPARE(opened_.front(), QUrl::fromLocalFile(QString::fromStdString(path)).toString());
}

void TestWindowExport::disabledUntilARankingIsShown() {
    openWindow(0);
    auto* list = window_->findChild<QTreeView*>(u("超级列表框1"));
    QAction* action = nullptr;
    for (QAction* candidate : list->actions()) {
        if (candidate->objectName() == u("导出整个排名")) action = candidate;
    }
    QVERIFY(action != nullptr);
    // Below 复制 in the list's menu, with Ctrl+S.
    QCOMPARE(list->actions().indexOf(action), list->actions().indexOf(list->actions().front()) + 1);
    QCOMPARE(action->shortcut(), QKeySequence(QKeySequence::Save));
    QVERIFY(!action->isEnabled());
    QTest::keyClick(list, Qt::Key_S, Qt::ControlModifier);
    QTest::qWait(100);
    for (QWidget* widget : QApplication::topLevelWidgets()) QVERIFY(qobject_cast<QFileDialog*>(widget) == nullptr);
    query("korvel-wx-members-45");
    QVERIFY(action->isEnabled());
}

void TestWindowExport::cancelledThenContinuedEqualsAnExportWithoutBreak() {
    const std::string forum = "korvel-wx-members-400";
    openWindow(150);
    query(forum);
    const QString path = QString::fromStdString(folder_ + "/continued.csv");
    exportTo(path);
    QTRY_VERIFY_WITH_TIMEOUT(window_->window_export().progressWindow() != nullptr, kWait);
    auto* pages = window_->window_export().progressWindow()->findChild<QLabel*>(u("导出_页"));
    QTRY_VERIFY_WITH_TIMEOUT(pages->text().startsWith(u("第 3 / 20 页")), kWait);
    clickNamed(window_->window_export().progressWindow(), "取消");
    waitForEnd();
    QCOMPARE(window_->window_export().lastEnd()->kind, export_job::JobEndKind::cancelled);
    QVERIFY2(endMessage().contains(u("再次选择同一文件即可继续")), qPrintable(endMessage()));
    const std::string reference = commandLineExport(forum, "csv", folder_ + "/cli.csv");
    const std::string part = testing_support::read_whole_file(path.toStdString());
    const std::int64_t members = window_->window_export().lastEnd()->members_in_file;
    QVERIFY(members >= 60 && members < 400);
    QCOMPARE(members % 20, 0);  // whole pages only
    QVERIFY(reference.compare(0, part.size(), part) == 0);

    // Chosen again: the dialog offers to continue it, with the members it holds.
    window_->findChild<QMessageBox*>(u("导出结束"))->close();
    QString offered;
    whenShown<QMessageBox>(u("继续导出"), [&offered](QMessageBox* box) {
        offered = box->findChild<QPushButton*>(u("继续上次的导出"))->text();
        clickNamed(box, "继续上次的导出");
    });
    exportTo(path);
    waitForEnd();
    QCOMPARE(offered, u("继续上次的导出（已有 %1 人）").arg(members));
    QCOMPARE(window_->window_export().lastEnd()->kind, export_job::JobEndKind::complete);
    QCOMPARE(testing_support::read_whole_file(path.toStdString()), reference);
}

void TestWindowExport::anotherForumsFileIsReplacedOnlyOnceTheDialogAsked() {
    openWindow(0);
    query("korvel-wx-members-30");
    const std::string path = folder_ + "/other.csv";
    const std::string other = "forum,page,rank,name,level,experience,rank_change\nelse,1,1,a,1,1,-\n";
    { std::ofstream(path) << other; }
    // Refused at first: the file stays as it was.
    bool asked = false;
    whenShown<QMessageBox>(u("替换文件"), [&asked](QMessageBox* box) {
        asked = true;
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
        whenShown<QFileDialog>(u("导出文件"), [](QFileDialog* dialog) { dialog->reject(); });
    });
    exportTo(QString::fromStdString(path));
    QTRY_VERIFY_WITH_TIMEOUT(asked, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kWait);
    QVERIFY(!window_->window_export().running());
    QCOMPARE(testing_support::read_whole_file(path), other);
    // Agreed: the file holds this forum's export alone, never the two mixed.
    whenShown<QMessageBox>(u("替换文件"),
                           [](QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton); });
    exportTo(QString::fromStdString(path));
    waitForEnd();
    QCOMPARE(testing_support::read_whole_file(path),
             commandLineExport("korvel-wx-members-30", "csv", folder_ + "/cli.csv"));
}

void TestWindowExport::aFailingPageIsNamedAndTheFileCanBeContinued() {
    // Page 3 answers 503 with "Retry-After: 0" to every request: retried, then the export stops.
    openWindow(0);
    query("korvel-wx-members-100-fail503-p3-w0");
    const std::string path = folder_ + "/failing.jsonl";
    exportTo(QString::fromStdString(path));
    waitForEnd();
    const export_job::JobEnd end = *window_->window_export().lastEnd();
    QCOMPARE(end.kind, export_job::JobEndKind::stopped);
    QCOMPARE(end.stopped_page, 3);
    QCOMPARE(end.members_in_file, std::int64_t{40});
    QCOMPARE(end.retries, std::int64_t{3});
    const QString said = endMessage();
    QVERIFY2(said.startsWith(u("导出在第 3 页停止：")) && said.contains(u("503")) &&
                 said.contains(u("再次选择同一文件即可继续")),
             qPrintable(said));
    QCOMPARE(testing_support::read_whole_file(path).size() > 0, true);
}

void TestWindowExport::theListPagesWhileAnExportRuns() {
    openWindow(200);
    query("korvel-wx-members-400-paging");
    const QString firstRank = window_->ranking_model().index(0, 0).data().toString();
    window_->window_export().start(u("korvel-wx-members-400-paging"),
                                   {QString::fromStdString(folder_ + "/paging.csv"), exports::ExportFormat::csv});
    QVERIFY(window_->window_export().running());
    QTest::mouseClick(window_->findChild<QPushButton*>(u("按钮_下一页")), Qt::LeftButton);
    // The next page shows while the export goes on.
    QTRY_VERIFY_WITH_TIMEOUT(window_->ranking_model().index(0, 0).data().toString() == u("21"), kWait);
    QVERIFY(firstRank == u("1"));
    QVERIFY(window_->window_export().running());
    window_->window_export().cancel();
    waitForEnd();
}

void TestWindowExport::closingDuringAnExportAsksAndKeepsWholePages() {
    const std::string forum = "korvel-wx-members-400-closing";
    openWindow(200);
    query(forum);
    const std::string path = folder_ + "/closing.csv";
    window_->window_export().start(QString::fromStdString(forum),
                                   {QString::fromStdString(path), exports::ExportFormat::csv});
    auto* pages = window_->window_export().progressWindow()->findChild<QLabel*>(u("导出_页"));
    QTRY_VERIFY_WITH_TIMEOUT(pages->text().startsWith(u("第 2 / 20 页")), kWait);
    // Asked, and answered "go on": the window stays and so does the export.
    whenShown<QMessageBox>(u("停止导出"), [](QMessageBox* box) { clickNamed(box, "继续导出"); });
    QVERIFY(!window_->close());
    QVERIFY(window_->isVisible());
    QVERIFY(window_->window_export().running());
    // Answered "stop": the window closes at once, the file keeps whole pages.
    whenShown<QMessageBox>(u("停止导出"), [](QMessageBox* box) { clickNamed(box, "停止导出并关闭"); });
    QVERIFY(window_->close());
    QVERIFY(!window_->window_export().running());
    // The end is known though the window closed before its queued report came.
    QVERIFY(window_->window_export().lastEnd().has_value());
    const export_job::JobEnd end = *window_->window_export().lastEnd();
    QCOMPARE(end.kind, export_job::JobEndKind::cancelled);
    const ExportProgressWindow* const progress = window_->window_export().progressWindow();
    QVERIFY(progress == nullptr || !progress->isVisible());
    QCOMPARE(end.members_in_file % 20, std::int64_t{0});
    const std::string part = testing_support::read_whole_file(path);
    const std::string reference = commandLineExport(forum, "csv", folder_ + "/cli.csv");
    QVERIFY(part.size() > 0 && part.size() < reference.size());
    QVERIFY(reference.compare(0, part.size(), part) == 0);
    QVERIFY(window_->findChild<QMessageBox*>(u("导出结束")) == nullptr);  // no message once closed
}

QTEST_MAIN(TestWindowExport)
#include "tst_window_export.moc"
