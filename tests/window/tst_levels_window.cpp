// 等级分布… from the list's context menu, against the sample server: the table's counts are those of
// the forum's members as the sample forum draws them, from a few of its pages, with what could not be
// exact said in Chinese; and 取消 or Escape ends a download's wait or the pace's at once, with no
// table shown.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

#include <cmath>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/drawn_levels.h"
#include "tests/support/environment.h"
#include "tests/support/window_fixture.h"
#include "ui/levels_window.h"
#include "ui/main_window.h"
#include "ui/window_services.h"

using testing_support::u;

namespace {

constexpr int kWait = testing_support::kFixtureEventBoundMs;

}  // namespace

class TestLevelsWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void countsEachLevelAsTheForumsMembersAre_data();
    void countsEachLevelAsTheForumsMembersAre();
    void cancelEndsAWaitAtOnceAndShowsNoCounts_data();
    void cancelEndsAWaitAtOnceAndShowsNoCounts();

private:
    // The main window against the sample server, `delay_ms` between the walk's requests, showing
    // `forum`; then 等级分布… from the list's menu. Returns the window it opened.
    LevelsWindow* openLevels(std::int64_t delay_ms, const std::string& forum);
    template <typename T>
    T* part(LevelsWindow* levels, const char* name) {
        auto* found = levels->findChild<T*>(u(name));
        if (found == nullptr) qFatal("the levels window has no %s", name);
        return found;
    }

    std::unique_ptr<testing_support::RunningChild> server_;
    std::string host_;
    std::unique_ptr<MainWindow> window_;
};

void TestLevelsWindow::initTestCase() {
    testing_support::unset_proxy_variables();
    server_ = std::make_unique<testing_support::RunningChild>(KR_SAMPLE_SERVER_PATH, std::vector<std::string>{});
    host_ = testing_support::announced_host(*server_);
    QVERIFY2(!host_.empty(), "the sample server did not say where it listens");
}

void TestLevelsWindow::cleanupTestCase() { server_.reset(); }

void TestLevelsWindow::cleanup() { window_.reset(); }

LevelsWindow* TestLevelsWindow::openLevels(std::int64_t delay_ms, const std::string& forum) {
    platform::Config config;
    config.web_host = host_;
    config.image_host = platform::kDefaultImageHost;
    config.maker_host = platform::kDefaultMakerHost;
    config.delay_ms = delay_ms;
    window_ = std::make_unique<MainWindow>(config, real_window_services(config));
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get())) return nullptr;
    auto* list = window_->findChild<QTreeView*>(u("超级列表框1"));
    QAction* action = nullptr;
    for (QAction* candidate : list->actions()) {
        if (candidate->objectName() == u("等级分布")) action = candidate;
    }
    if (action == nullptr || action->isEnabled()) return nullptr;  // disabled until a ranking is shown
    window_->findChild<QLineEdit*>(u("编辑框_贴吧"))->setText(QString::fromStdString(forum));
    QTest::mouseClick(window_->findChild<QPushButton*>(u("查看")), Qt::LeftButton);
    if (!QTest::qWaitFor([this] { return window_->ranking_model().rowCount() > 0; }, kWait)) return nullptr;
    // Next to 导出整个排名… in the menu.
    if (list->actions().indexOf(action) != list->actions().indexOf(window_->findChild<QAction*>(u("导出整个排名"))) + 1)
        return nullptr;
    action->trigger();
    return window_->levels_window();
}

void TestLevelsWindow::countsEachLevelAsTheForumsMembersAre_data() {
    QTest::addColumn<QString>("forum");
    QTest::addColumn<int>("counted");  // the ranks the counts cover
    QTest::addColumn<bool>("everyPage");
    QTest::addColumn<QString>("warning");
    QTest::newRow("in level order") << u("members-2000") << 2000 << false << QString();
    QTest::newRow("a page out of order") << u("members-2000-reversed-p1") << 2000 << true
                                         << u("第 1 页的等级不按排名的顺序：改为每一页都读");
    QTest::newRow("the list ends early") << u("members-2000-endafter-p40") << 800 << false
                                         << u("服务器的名单只到第 40 页");
}

void TestLevelsWindow::countsEachLevelAsTheForumsMembersAre() {
    QFETCH(QString, forum);
    QFETCH(int, counted);
    QFETCH(bool, everyPage);
    QFETCH(QString, warning);
    LevelsWindow* levels = openLevels(0, forum.toStdString());
    QVERIFY(levels != nullptr);
    QVERIFY(levels->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(levels->run().result().has_value(), kWait);
    QVERIFY(levels->run().result()->complete());

    const std::vector<std::int64_t> drawn = testing_support::drawn_levels(forum.toStdString(), counted);
    auto* table = part<QTableWidget>(levels, "等级_表");
    QVERIFY(table->isVisible());
    QCOMPARE(table->rowCount(), 18);  // every level has a row, highest first
    for (int row = 0; row < 18; ++row) {
        const int level = 18 - row;
        QCOMPARE(table->item(row, 0)->text(), QString::number(level));
        QCOMPARE(table->item(row, 1)->text(), QString::number(drawn[static_cast<std::size_t>(level)]));
        const double share = 100.0 * static_cast<double>(drawn[static_cast<std::size_t>(level)]) / counted;
        QCOMPARE(table->item(row, 2)->text(), QStringLiteral("%1%").arg(share, 0, 'f', 1));
        QVERIFY(qobject_cast<QProgressBar*>(table->cellWidget(row, 3)) != nullptr);
    }

    const walk::LevelTally& tally = levels->run().result()->tally;
    QCOMPARE(tally.pages, counted / 20);  // as the count on page 1 says, or as far as the list goes
    const int searched = 18 * static_cast<int>(std::ceil(std::log2(tally.pages))) + 3;
    QVERIFY2(everyPage ? tally.pages_read == tally.pages : tally.pages_read <= searched,
             qPrintable(QString::number(tally.pages_read)));
    const QString said = part<QLabel>(levels, "等级_结果")->text();
    QCOMPARE(said, u("共 %1 人；读了 %2 页，共 %3 页").arg(counted).arg(tally.pages_read).arg(counted / 20));
    auto* warned = part<QLabel>(levels, "等级_警告");
    QCOMPARE(warned->isVisible(), !warning.isEmpty());
    if (!warning.isEmpty()) QVERIFY2(warned->text().contains(warning), qPrintable(warned->text()));
    QVERIFY(!part<QPushButton>(levels, "取消")->isVisible());

    // Escape, once it has ended, closes the window.
    QTest::keyClick(levels, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(window_->levels_window() == nullptr, kWait);
}

void TestLevelsWindow::cancelEndsAWaitAtOnceAndShowsNoCounts_data() {
    QTest::addColumn<QString>("forum");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("waitingFor");  // what the window shows once the walk waits
    QTest::addColumn<bool>("byEscape");
    // Ten minutes, far longer than the test waits for the end.
    QTest::newRow("the pace's wait, Escape") << u("members-2000-paced") << 600'000 << u("已读 1 页，共 100 页") << true;
    QTest::newRow("a retry's wait the service asked for, 取消")
        << u("members-2000-toofast-p100-w600") << 0 << u("服务器要求等待") << false;
}

void TestLevelsWindow::cancelEndsAWaitAtOnceAndShowsNoCounts() {
    QFETCH(QString, forum);
    QFETCH(int, delayMs);
    QFETCH(QString, waitingFor);
    QFETCH(bool, byEscape);
    QPointer<LevelsWindow> levels = openLevels(delayMs, forum.toStdString());
    QVERIFY(levels != nullptr);
    auto* progress = part<QLabel>(levels, "等级_进度");
    auto* wait = part<QLabel>(levels, "等级_等待");
    QTRY_VERIFY_WITH_TIMEOUT(progress->text().contains(waitingFor) || wait->text().contains(waitingFor), kWait);
    QVERIFY(levels->run().running());
    if (byEscape) {
        QTest::keyClick(levels, Qt::Key_Escape);
    } else {
        QTest::mouseClick(part<QPushButton>(levels, "取消"), Qt::LeftButton);
    }
    // Well before the wait of ten minutes would have ended by itself.
    QTRY_VERIFY_WITH_TIMEOUT(levels->run().result().has_value(), kWait);
    QVERIFY(levels->run().result()->cancelled);
    QVERIFY(!part<QTableWidget>(levels, "等级_表")->isVisible());
    QCOMPARE(part<QTableWidget>(levels, "等级_表")->rowCount(), 0);
    const QString said = part<QLabel>(levels, "等级_结果")->text();
    QVERIFY2(said.startsWith(u("已取消（读了 1 页）")) && said.contains(u("不完整")), qPrintable(said));
    QVERIFY(part<QPushButton>(levels, "关闭")->isVisible());
}

QTEST_MAIN(TestLevelsWindow)
#include "tst_levels_window.moc"
