// The window made larger, as a person drags its edge or maximises it: the list takes the extra
// width (its name column first, then experience) and height, the controls on its right keep their
// distance to the right edge, and a window tall enough shows the whole page without scrolling. It
// is never smaller than laid out. The real window, offscreen, against a server on 127.0.0.1.
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <map>

#include "tests/support/window_fixture.h"

using testing_support::TestForum;
using testing_support::u;
using testing_support::WindowFixture;

class TestWindowSize : public QObject {
    Q_OBJECT

private slots:
    void listTakesTheRoomAndTheControlsKeepToTheRight_data();
    void listTakesTheRoomAndTheControlsKeepToTheRight();
};

void TestWindowSize::listTakesTheRoomAndTheControlsKeepToTheRight_data() {
    QTest::addColumn<int>("wider");   // than laid out, in pixels; negative: narrower asked for
    QTest::addColumn<int>("taller");  // likewise
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<bool>("wholePage");  // all 20 rows show without scrolling
    QTest::newRow("as laid out") << 0 << 0 << false << false;
    QTest::newRow("narrower and lower than laid out") << -100 << -80 << false << false;
    QTest::newRow("wider by 60: the name column") << 60 << 0 << false << false;
    QTest::newRow("wider by 100: the name column at its widest") << 100 << 0 << false << false;
    QTest::newRow("wider by 250: then experience") << 250 << 0 << false << false;
    QTest::newRow("taller by 200") << 0 << 200 << false << true;
    QTest::newRow("wider by 400 and taller by 300") << 400 << 300 << false << true;
    QTest::newRow("maximised") << 0 << 0 << true << true;
}

void TestWindowSize::listTakesTheRoomAndTheControlsKeepToTheRight() {
    QFETCH(int, wider);
    QFETCH(int, taller);
    QFETCH(bool, maximised);
    QFETCH(bool, wholePage);
    WindowFixture f;
    f.forums["a"] = TestForum{45};
    f.type_forum(u("a"));
    f.click(f.control<QPushButton>("查看"));
    QTreeView* list = f.control<QTreeView>("超级列表框1");
    QCOMPARE(list->model()->rowCount(), 20);

    // As laid out: the least size the window offers, and no greatest.
    const QSize laid_down = f.window->size();
    QCOMPARE(f.window->minimumSize(), laid_down);
    QCOMPARE(f.window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // Each control right of the list: its place, and its distance to the right edge.
    std::map<QWidget*, QRect> laid_places;
    for (QWidget* control : f.window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control != list) laid_places[control] = control->geometry();
    }
    QCOMPARE(laid_places.size(), std::size_t{10});

    if (maximised) {
        f.window->showMaximized();
        QTRY_VERIFY_WITH_TIMEOUT(f.window->size().width() > laid_down.width(), testing_support::kFixtureEventBoundMs);
    } else {
        f.window->resize(laid_down + QSize(wider, taller));
    }
    QCoreApplication::processEvents();
    const QSize size = f.window->size();
    if (!maximised) QCOMPARE(size, laid_down.expandedTo(laid_down + QSize(wider, taller)));
    const int extra = size.width() - laid_down.width();

    QCOMPARE(list->geometry(), QRect(-3, 0, 299 + extra, size.height()));
    // The name column takes the first 100 px, experience the rest; the rank-change column what the
    // viewport leaves of its 60 px beside the other four.
    const int name = 100 + std::min(extra, 100);
    const int experience = 50 + std::max(0, extra - 100);
    const int first_four = 40 + name + 40 + experience;
    const int widths[] = {40, name, 40, experience, std::clamp(list->viewport()->width() - first_four, 0, 60)};
    for (int column = 0; column < 5; ++column) {
        QVERIFY2(list->columnWidth(column) == widths[column], qPrintable(QStringLiteral("column %1 is %2 px, not %3")
                                                                             .arg(column)
                                                                             .arg(list->columnWidth(column))
                                                                             .arg(widths[column])));
    }
    QVERIFY(list->header()->length() <= list->viewport()->width());
    for (const auto& [control, place] : laid_places) {
        QCOMPARE(control->geometry(), place.translated(extra, 0));
        QCOMPARE(size.width() - control->geometry().right(), laid_down.width() - place.right());
    }

    // The whole page from the top, or a scrollbar to reach the rest of it.
    list->scrollToTop();
    QCoreApplication::processEvents();
    int shown = 0;
    for (int row = 0; row < 20; ++row) {
        if (list->viewport()->rect().contains(list->visualRect(list->model()->index(row, 1)))) ++shown;
    }
    QCOMPARE(shown == 20, wholePage);
    QCOMPARE(list->verticalScrollBar()->isVisible(), !wholePage);
}

QTEST_MAIN(TestWindowSize)
#include "tst_window_size.moc"
