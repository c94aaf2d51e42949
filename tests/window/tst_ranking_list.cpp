// The ranking list as a person reads and uses it: every rank change shows whole beside the
// scrollbar, ranks of 6 digits and experience of 7 show whole, a name's control characters show as
// symbols, every page opens at its first row, and the selected rows copy as lines of cells. One
// window serves every case, against a real server on 127.0.0.1.
#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <map>
#include <memory>

#include "tests/support/window_fixture.h"
#include "text/gbk.h"
#include "text/text.h"
#include "ui/window_layout.h"

using testing_support::TestForum;
using testing_support::u;
using testing_support::WindowFixture;

namespace {
// A full page of 20 members from rank 1 on, named "<name_prefix><rank>", whose rank changes go up
// and down by `amount` plus the row (an unchanged rank every fifth row, as the service shows it:
// without an amount).
std::string page_with_amounts(const std::string& name_prefix, int amount) {
    sample_forum::PageContents contents;
    contents.forum_name = "test";
    contents.pages = 3;
    for (int rank = 1; rank <= 20; ++rank) {
        sample_forum::Member member;
        member.rank = rank;
        member.name = name_prefix + std::to_string(rank);
        member.level = 1 + rank % 18;
        member.experience = 1000000 - rank;
        member.change = rank % 5 == 0 ? sample_forum::RankChange::unchanged
                                      : (rank % 2 != 0 ? sample_forum::RankChange::up : sample_forum::RankChange::down);
        member.change_amount = member.change == sample_forum::RankChange::unchanged ? 0 : amount + rank;
        contents.members.push_back(member);
    }
    contents.member_count_text = "60";
    return sample_forum::page_of(contents, testing_support::kTestImageHost);
}

// A page of members ranked and named as given, with the experience given, the rest ordinary.
struct ListedMember {
    int rank;
    std::string name;  // UTF-8, written into the page as it is (the page's own escaping aside)
    std::int64_t experience;
};
std::string page_of_members(const std::vector<ListedMember>& listed) {
    sample_forum::PageContents contents;
    contents.forum_name = "test";
    contents.pages = 1;
    for (const ListedMember& entry : listed) {
        sample_forum::Member member;
        member.rank = entry.rank;
        member.name = entry.name;
        member.level = 12;
        member.experience = entry.experience;
        member.change = sample_forum::RankChange::up;
        member.change_amount = 3;
        contents.members.push_back(member);
    }
    contents.member_count_text = "1000000";
    return sample_forum::page_of(contents, testing_support::kTestImageHost);
}

// Where `index`'s text is drawn, as the font measures it: aligned in the cell less the margins.
QRect drawnText(const QTreeView* view, const QModelIndex& index) {
    const QRect cell = view->visualRect(index);
    const auto alignment = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
    const int margin = WindowLayout::kCellTextMargin;
    return QStyle::alignedRect(view->layoutDirection(), alignment,
                               QSize(view->fontMetrics().horizontalAdvance(index.data().toString()), cell.height()),
                               cell.adjusted(margin, 0, -margin, 0));
}

// The five cells of the member at `rank` of a test forum named `forum`, as the list shows them.
QString shown_line(const std::string& forum, int rank) {
    const char* arrows[] = {"-", "↑", "↓"};
    const std::string amount = rank % 3 == 0 ? std::string() : std::to_string(rank % 7);
    return u((std::to_string(rank) + "\t" + forum + "成员" + std::to_string(rank) + "\t" +
              std::to_string(1 + rank % 18) + "\t" + std::to_string(100000 - rank) + "\t" + arrows[rank % 3] + amount)
                 .c_str());
}
}  // namespace

class TestRankingList : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void rankChangeShowsWholeBesideTheScrollbar_data();
    void rankChangeShowsWholeBesideTheScrollbar();
    void numbersShowWholeAtTheLaidDownSize_data();
    void numbersShowWholeAtTheLaidDownSize();
    void controlCharactersInNamesShowAsSymbols_data();
    void controlCharactersInNamesShowAsSymbols();
    void namesThatLookLikeMarkupShowAsText();
    void everyWayOfChangingPageShowsTheFirstRow_data();
    void everyWayOfChangingPageShowsTheFirstRow();
    void selectedRowsCopyAsTabSeparatedLines_data();
    void selectedRowsCopyAsTabSeparatedLines();
    void copyingLeavesTheOtherBindingsAlone();

private:
    QTreeView* list() const { return f_->control<QTreeView>("超级列表框1"); }
    bool showsTooltip(const QModelIndex& index, QString* text);
    void query(const char* forum);
    void clickRow(int row, Qt::KeyboardModifiers modifiers);

    std::unique_ptr<WindowFixture> f_;
    std::map<std::string, std::string> pages_;  // served as they are, by forum name (UTF-8)
};

void TestRankingList::initTestCase() {
    f_ = std::make_unique<WindowFixture>();
    // A forum of `pages_` gets that page whatever is asked for; one of the fixture's forums its
    // page by number.
    f_->server.set_handler([this](const httplib::Request& request, httplib::Response& response) {
        const std::string name = text::gbk_to_utf8(request.get_param_value("kw"));
        if (const auto page = pages_.find(name); page != pages_.end()) {
            response.set_content(page->second, "text/html; charset=GBK");
        } else if (const auto forum = f_->forums.find(name); forum != f_->forums.end()) {
            response.set_content(
                testing_support::forum_page(forum->second, name, text::text_to_integer(request.get_param_value("pn"))),
                "text/html; charset=GBK");
        } else {
            response.status = 404;
        }
    });
    f_->forums["R&D"] = TestForum{100};
}

void TestRankingList::cleanupTestCase() { f_.reset(); }

void TestRankingList::init() {
    QApplication::clipboard()->clear();
    f_->messages.clear();
}

void TestRankingList::query(const char* forum) {
    f_->type_forum(u(forum));
    f_->click(f_->control<QPushButton>("查看"));
    QCoreApplication::processEvents();
}

void TestRankingList::rankChangeShowsWholeBesideTheScrollbar_data() {
    QTest::addColumn<QString>("forum");
    const struct {
        const char* row;
        const char* name_prefix;
        int amount;
    } pages[] = {
        {"two-digit amounts", "成员", 10},
        {"two-digit amounts, long names", "一个名字长得放不进这一列的吧友ABCDEFGHIJ", 10},
        {"four-digit amounts, long names", "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", 1000},
        {"one-digit amounts", "成员", 0},
    };
    for (const auto& page : pages) {
        const std::string forum = std::string("amounts ") + page.row;
        pages_[forum] = page_with_amounts(page.name_prefix, page.amount);
        QTest::newRow(page.row) << u(forum.c_str());
    }
}

void TestRankingList::rankChangeShowsWholeBesideTheScrollbar() {
    QFETCH(QString, forum);
    query(forum.toUtf8().constData());
    QTreeView* view = list();
    const QAbstractItemModel* model = view->model();
    QCOMPARE(model->rowCount(), 20);
    // A full page is longer than the list: the scrollbar comes (once the view has laid the rows
    // out), and no sideways one.
    QTRY_VERIFY_WITH_TIMEOUT(view->verticalScrollBar()->isVisible(), testing_support::kFixtureEventBoundMs);
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
    // The first four columns keep their widths; the rank-change column fits beside them.
    const int widths[] = {40, 100, 40, 50};
    for (int column = 0; column < 4; ++column) QCOMPARE(view->columnWidth(column), widths[column]);
    QVERIFY(view->header()->length() <= view->viewport()->width());

    auto* delegate = qobject_cast<RankingCellDelegate*>(view->itemDelegate());
    QVERIFY(delegate != nullptr);
    for (int row = 0; row < 20; ++row) {
        const QModelIndex index = model->index(row, 4);
        view->scrollTo(index);
        QCoreApplication::processEvents();
        const QString text = index.data().toString();
        QVERIFY(text.startsWith(u"↑") || text.startsWith(u"↓") || text == u"-");
        const QRect cell = view->visualRect(index);
        QVERIFY2(!cell.isEmpty(), qPrintable(text));
        const QRect drawn = drawnText(view, index);
        QVERIFY2(view->viewport()->rect().contains(drawn),
                 qPrintable(QStringLiteral("row %1 \"%2\" at %3..%4, viewport ends at %5")
                                .arg(row)
                                .arg(text)
                                .arg(drawn.left())
                                .arg(drawn.right())
                                .arg(view->viewport()->rect().right())));
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.rect = cell;
        option.widget = view;
        QVERIFY2(delegate->textFits(option, index),
                 qPrintable(QStringLiteral("row %1 \"%2\" is elided").arg(row).arg(text)));
    }
}

void TestRankingList::numbersShowWholeAtTheLaidDownSize_data() {
    QTest::addColumn<QString>("forum");
    QTest::addColumn<int>("column");
    // Each row a page: the widest ranks and experience the columns are made for, among them what
    // the sample forums show (古文's top experience, page 500 of members-200000), and the widest
    // digit repeated.
    const struct {
        const char* row;
        std::vector<ListedMember> members;
        int column;
    } pages[] = {
        {"ranks of 5 and 6 digits", {{10000, "a", 10}, {99999, "b", 9}, {100000, "c", 8}, {999999, "d", 7}}, 0},
        {"ranks of the widest digits", {{888888, "a", 10}, {444444, "b", 9}, {100001, "c", 8}, {777777, "d", 7}}, 0},
        {"experience of 7 digits", {{1, "a", 1378562}, {2, "b", 1036114}, {3, "c", 1900000}, {4, "d", 9999999}}, 3},
        {"experience of the widest digits",
         {{1, "a", 8888888}, {2, "b", 4444444}, {3, "c", 6666666}, {4, "d", 1000000}},
         3},
    };
    for (const auto& page : pages) {
        const std::string forum = std::string("numbers ") + page.row;
        pages_[forum] = page_of_members(page.members);
        QTest::newRow(page.row) << u(forum.c_str()) << page.column;
    }
}

void TestRankingList::numbersShowWholeAtTheLaidDownSize() {
    QFETCH(QString, forum);
    QFETCH(int, column);
    query(forum.toUtf8().constData());
    QTreeView* view = list();
    QCOMPARE(view->model()->rowCount(), 4);
    QCoreApplication::processEvents();
    // The window and its columns as laid out; the list's text in the 12 px the layout was made for.
    QCOMPARE(f_->window->frameGeometry().size(), WindowLayout::kFrameSize);
    QCOMPARE(view->columnWidth(column), column == 0 ? 40 : 50);
    QCOMPARE(QFontInfo(view->font()).pixelSize(), 12);
    auto* delegate = qobject_cast<RankingCellDelegate*>(view->itemDelegate());
    QVERIFY(delegate != nullptr);
    for (int row = 0; row < 4; ++row) {
        const QModelIndex index = view->model()->index(row, column);
        const QString text = index.data().toString();
        QVERIFY(text.size() >= 5);
        const QRect cell = view->visualRect(index);
        const QRect drawn = drawnText(view, index);
        // Inside its own cell, and inside the window: the rank column begins left of it.
        const QRect inWindow(view->viewport()->mapTo(f_->window.get(), drawn.topLeft()), drawn.size());
        QVERIFY2(cell.contains(drawn) && f_->window->rect().contains(inWindow),
                 qPrintable(QStringLiteral("\"%1\" drawn at %2..%3 in the cell %4..%5, from %6 in the window")
                                .arg(text)
                                .arg(drawn.left())
                                .arg(drawn.right())
                                .arg(cell.left())
                                .arg(cell.right())
                                .arg(inWindow.left())));
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.rect = cell;
        option.widget = view;
        QVERIFY2(delegate->textFits(option, index), qPrintable(text + u(" is elided")));
        // A whole number needs no tooltip.
        QString tooltip;
        QVERIFY2(!showsTooltip(index, &tooltip), qPrintable(tooltip));
    }
}

bool TestRankingList::showsTooltip(const QModelIndex& index, QString* text) {
    QTreeView* view = list();
    view->scrollTo(index);
    QCoreApplication::processEvents();
    const QPoint at = view->visualRect(index).center();
    QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view->viewport(), &help);
    const bool shown = QToolTip::isVisible();
    *text = QToolTip::text();
    QToolTip::hideText();
    return shown;
}

// Qt draws a tooltip that looks like markup as rich text: a name such as "<b>x</b>" would show
// as a bold x, and "<img src=...>" as a picture. Each name here is long enough to be elided, so
// its whole text shows in a tooltip; what a person reads there is the name itself.
void TestRankingList::namesThatLookLikeMarkupShowAsText() {
    const std::string tail(24, 'x');
    const std::vector<std::string> names = {
        "<b>" + tail + "</b>",
        "<img src=\"file:///etc/passwd\">" + tail,
        "<a href=\"http://127.0.0.1/\">" + tail + "</a>",
        "&lt;" + tail + "&amp;",
        "<p style='color:red'>" + tail,
    };
    std::vector<ListedMember> members;
    for (std::size_t k = 0; k < names.size(); ++k) members.push_back({static_cast<int>(k) + 1, names[k], 100});
    pages_["markup in names"] = page_of_members(members);
    query("markup in names");
    const QAbstractItemModel* model = list()->model();
    QCOMPARE(model->rowCount(), static_cast<int>(names.size()));
    QCoreApplication::processEvents();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString name = u(names[static_cast<std::size_t>(row)].c_str());
        const QModelIndex index = model->index(row, 1);
        QCOMPARE(index.data(RankingModel::kTextRole).toString(), name);
        QString tooltip;
        QVERIFY2(showsTooltip(index, &tooltip), qPrintable(name));
        // What the tooltip draws: its text, or what its markup renders to.
        QString read = tooltip;
        if (Qt::mightBeRichText(tooltip)) {
            QTextDocument document;
            document.setHtml(tooltip);
            read = document.toPlainText();
        }
        QCOMPARE(read, name);
    }
}

void TestRankingList::controlCharactersInNamesShowAsSymbols_data() {
    QTest::addColumn<QString>("forum");
    QTest::addColumn<QStringList>("names");  // as the page has them
    QTest::addColumn<QStringList>("shown");  // as the list shows them
    const struct {
        const char* row;
        std::vector<std::string> names;
        std::vector<std::string> shown;
    } pages[] = {
        {"a tab or a carriage return first",
         {"\tname", "\rname", "\t", "\t=SUM(A1)"},
         {"\uFFFDname", "\uFFFDname", "\uFFFD", "\uFFFD=SUM(A1)"}},
        {"within and at the end",
         {"a\tb", "ab\t", "a\x1B[2Jb", "a\x7F"},
         {"a\uFFFDb", "ab\uFFFD", "a\uFFFD[2Jb", "a\uFFFD"}},
        {"C1 controls and separators", {"\u0085x", "x\u2028y", "\u2029"}, {"\uFFFDx", "x\uFFFDy", "\uFFFD"}},
        {"bidirectional controls",
         {"\u202Eabc", "a\u2066b\u2069", "\u200Fz"},
         {"\uFFFDabc", "a\uFFFDb\uFFFD", "\uFFFDz"}},
        {"what only looks unusual stays", {"张三", "a b", "👨\u200D👩"}, {"张三", "a b", "👨\u200D👩"}},
    };
    for (const auto& page : pages) {
        const std::string forum = std::string("controls ") + page.row;
        std::vector<ListedMember> members;
        QStringList names, shown;
        for (std::size_t k = 0; k < page.names.size(); ++k) {
            members.push_back({static_cast<int>(k) + 1, page.names[k], 100});
            names << u(page.names[k].c_str());
            shown << u(page.shown[k].c_str());
        }
        pages_[forum] = page_of_members(members);
        QTest::newRow(page.row) << u(forum.c_str()) << names << shown;
    }
}

void TestRankingList::controlCharactersInNamesShowAsSymbols() {
    QFETCH(QString, forum);
    QFETCH(QStringList, names);
    QFETCH(QStringList, shown);
    query(forum.toUtf8().constData());
    QTreeView* view = list();
    const QAbstractItemModel* model = view->model();
    QCOMPARE(model->rowCount(), names.size());
    QCoreApplication::processEvents();
    auto* delegate = qobject_cast<RankingCellDelegate*>(view->itemDelegate());
    QVERIFY(delegate != nullptr);
    for (int row = 0; row < names.size(); ++row) {
        const QModelIndex index = model->index(row, 1);
        // Shown with a visible symbol for each control, whole: never blank, never elided.
        QCOMPARE(index.data().toString(), shown[row]);
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.rect = view->visualRect(index);
        option.widget = view;
        QVERIFY2(delegate->textFits(option, index), qPrintable(shown[row]));
        // The name as it is: what its tooltip says and its row copies as (a tab or line break in
        // a copied cell becomes a space, so that the row stays one line of five cells).
        QCOMPARE(index.data(RankingModel::kTextRole).toString(), names[row]);
        QString tooltip;
        const bool tipped = showsTooltip(index, &tooltip);
        QCOMPARE(tipped, names[row] != shown[row]);
        if (tipped) QCOMPARE(tooltip, names[row]);
        view->setFocus();
        view->selectionModel()->clearSelection();
        view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QString copied = names[row];
        for (QChar& c : copied) {
            if (c == u'\t' || c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                c = u' ';
        }
        QCOMPARE(QApplication::clipboard()->text().split(u'\t').value(1), copied);
    }
}

void TestRankingList::everyWayOfChangingPageShowsTheFirstRow_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("firstRank");  // of the page shown after it; the list was on page 3
    QTest::newRow("查看") << u("查看") << 1;
    QTest::newRow("Enter in the forum box") << u("Enter") << 1;
    QTest::newRow("上一页") << u("按钮_上一页") << 21;
    QTest::newRow("下一页") << u("按钮_下一页") << 61;
    QTest::newRow("跳页") << u("按钮_跳页") << 81;
}

void TestRankingList::everyWayOfChangingPageShowsTheFirstRow() {
    QFETCH(QString, way);
    QFETCH(int, firstRank);
    query("R&D");
    f_->type_page(u("3"));
    f_->click(f_->control<QPushButton>("按钮_跳页"));
    QTreeView* view = list();
    QCOMPARE(view->model()->index(0, 0).data().toString(), u("41"));
    // Scrolled to the page's end, as a person reading it would leave it.
    QCoreApplication::processEvents();
    QScrollBar* scrollbar = view->verticalScrollBar();
    QVERIFY(scrollbar->maximum() > 0);
    scrollbar->setValue(scrollbar->maximum());
    QCoreApplication::processEvents();
    QVERIFY(view->indexAt(QPoint(1, 1)).row() > 0);

    if (way == u("Enter")) {
        f_->press_enter(f_->control<QLineEdit>("编辑框_贴吧"));
    } else {
        if (way == u("按钮_跳页")) f_->type_page(u("5"));
        f_->click(f_->control<QPushButton>(way.toUtf8().constData()));
    }
    QCoreApplication::processEvents();
    QVERIFY(f_->messages.empty());
    QCOMPARE(view->model()->index(0, 0).data().toString(), QString::number(firstRank));
    QCOMPARE(scrollbar->value(), 0);
    QCOMPARE(view->indexAt(QPoint(1, 1)).row(), 0);
    QCOMPARE(view->visualRect(view->model()->index(0, 0)).top(), 0);
}

void TestRankingList::clickRow(int row, Qt::KeyboardModifiers modifiers) {
    QTreeView* view = list();
    const QModelIndex index = view->model()->index(row, 1);
    view->scrollTo(index);
    QCoreApplication::processEvents();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(index).center());
}

void TestRankingList::selectedRowsCopyAsTabSeparatedLines_data() {
    QTest::addColumn<QStringList>("selecting");  // "click N", "ctrl N", "shift N" on row N; "Ctrl+A"
    QTest::addColumn<bool>("byMenu");            // copied with the context menu, or with Ctrl+C
    QTest::addColumn<QList<int>>("rows");        // the rows copied, in order
    QList<int> all;
    for (int row = 0; row < 20; ++row) all << row;
    QTest::newRow("one row, Ctrl+C") << QStringList{u("click 3")} << false << QList<int>{3};
    QTest::newRow("one row, menu") << QStringList{u("click 0")} << true << QList<int>{0};
    QTest::newRow("a range with Shift, Ctrl+C")
        << QStringList{u("click 2"), u("shift 6")} << false << QList<int>{2, 3, 4, 5, 6};
    QTest::newRow("a range upwards with Shift, menu")
        << QStringList{u("click 17"), u("shift 15")} << true << QList<int>{15, 16, 17};
    QTest::newRow("scattered with Ctrl, in row order, Ctrl+C")
        << QStringList{u("click 12"), u("ctrl 1"), u("ctrl 19")} << false << QList<int>{1, 12, 19};
    QTest::newRow("a range and one more, menu")
        << QStringList{u("click 2"), u("shift 4"), u("ctrl 9")} << true << QList<int>{2, 3, 4, 9};
    QTest::newRow("Ctrl+click takes one out, Ctrl+C")
        << QStringList{u("click 2"), u("shift 4"), u("ctrl 3")} << false << QList<int>{2, 4};
    QTest::newRow("a new click starts again, Ctrl+C")
        << QStringList{u("click 2"), u("shift 4"), u("click 8")} << false << QList<int>{8};
    QTest::newRow("all with Ctrl+A, Ctrl+C") << QStringList{u("Ctrl+A")} << false << all;
    QTest::newRow("all with Ctrl+A, menu") << QStringList{u("Ctrl+A")} << true << all;
}

void TestRankingList::selectedRowsCopyAsTabSeparatedLines() {
    QFETCH(QStringList, selecting);
    QFETCH(bool, byMenu);
    QFETCH(QList<int>, rows);
    query("R&D");
    QTreeView* view = list();
    QCOMPARE(view->model()->rowCount(), 20);
    view->setFocus();
    for (const QString& step : selecting) {
        if (step == u("Ctrl+A")) {
            QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
            continue;
        }
        const QStringList parts = step.split(u' ');
        const Qt::KeyboardModifiers modifiers = parts[0] == u("ctrl")    ? Qt::ControlModifier
                                                : parts[0] == u("shift") ? Qt::ShiftModifier
                                                                         : Qt::NoModifier;
        clickRow(parts[1].toInt(), modifiers);
    }

    if (byMenu) {
        // The menu is modal: a timer picks 复制 from it once it is up.
        bool picked = false;
        QTimer::singleShot(0, this, [&picked] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) return;
            for (QAction* action : menu->actions()) {
                if (action->text() != u("复制")) continue;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                picked = true;
            }
            if (!picked) menu->close();
        });
        const QPoint at = view->visualRect(view->model()->index(rows.front(), 1)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &event);
        QVERIFY2(picked, "the list's context menu has no 复制");
    } else {
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    }

    QStringList lines;
    for (const int row : rows) lines << shown_line("R&D", row + 1);
    QCOMPARE(QApplication::clipboard()->text(), lines.join(u'\n'));
    // Copying changes nothing in the list.
    QCOMPARE(view->model()->rowCount(), 20);
    QCOMPARE(view->selectionModel()->selectedRows().size(), rows.size());
}

void TestRankingList::copyingLeavesTheOtherBindingsAlone() {
    query("R&D");
    QTreeView* view = list();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    // Ctrl+C in the forum box copies what is selected there, not the list's rows.
    QLineEdit* box = f_->control<QLineEdit>("编辑框_贴吧");
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), u("R&D"));
    // Enter with the list's rows selected still runs the query.
    f_->server.clear_requests();
    f_->press_enter(view);
    QCOMPARE(f_->requested_pages(), std::vector<std::string>{"1"});
    // Only whole rows are selected, however a cell is clicked.
    clickRow(5, Qt::NoModifier);
    QCOMPARE(view->selectionModel()->selectedIndexes().size(), 5);
    QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
}

QTEST_MAIN(TestRankingList)
#include "tst_ranking_list.moc"
