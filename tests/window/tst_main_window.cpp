// The main window end to end: its controls as laid out, a query from the forum-name box to the
// rows, member count and status line shown, and the window while a slow download waits, against a
// real server on 127.0.0.1.
#include <QAbstractItemModel>
#include <QAccessible>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "tests/support/held_answer.h"
#include "tests/support/window_fixture.h"
#include "text/gbk.h"

using testing_support::ShownRows;
using testing_support::TestForum;
using testing_support::WindowFixture;

namespace {
using testing_support::u;

// The rows the fixture's server shows for a forum's members from `first` on, as the window should
// show them: its members are named "<forum>成员<rank>".
ShownRows expected_rows(const std::string& forum, int first, int count) {
    // The prefix handed on is the forum's name followed by 成员, so expected_rows("李白诗社", 1, 20)
    // stands for page 1's twenty rows, ranks 1 to 20.
    return testing_support::shown_members(first, count, forum + "成员");
}
}  // namespace

// Each private slot is one test that QTest runs in the order declared; a slot ending in _data
// fills the rows that the slot of the same name without it is run once for, and each test builds
// its own WindowFixture, so no window state passes from one test to the next.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void controlsHaveTheirGeometryCaptionAndAccessibleName_data();
    void controlsHaveTheirGeometryCaptionAndAccessibleName();
    void listHasTheFiveColumns();
    void everyRowOfAFullPageCanBeScrolledIntoTheWindow();
    void cellsThatDoNotFitShowTheirWholeTextAsTooltip();
    void startsWithPagingDisabledAndTheRestUsable();
    void pageBoxTakesASignAndAsciiDigitsWhateverTheLocale_data();
    void pageBoxTakesASignAndAsciiDigitsWhateverTheLocale();
    void jumpReadsTheNumberTypedWithSeparators();
    void queryShowsTheFirstPageAndTheCount();
    void enterRunsTheQueryOnlyWhereItIsBound_data();
    void enterRunsTheQueryOnlyWhereItIsBound();
    void failedDownloadClearsTheListAndKeepsTheCount();
    void pageWithoutACountKeepsTheOldOne();
    void emptyCountIsShownAsSuch();
    void repeatedQueryShowsTheSamePage();
    void memberNamesAreShownWithReferencesDecoded();
    void forumNameOutsideGbkIsSentAsAReference();
    void linkLabelOpensOnlyTheMakerAddress();
    void statusLineIsDarkRedWrappedPlainTextThatFitsTheLongestCause();
    void statusIsSetByEveryRefresh_data();
    void statusIsSetByEveryRefresh();
    void refusedStepLeavesTheStatusAlone();
    // The tests from here on hold a page back on the server's side with serve_with_stall and act
    // on the window while its download waits.
    void windowIsPaintedWhileADownloadWaits();
    void inputDuringADownloadRunsAfterItOnce_data();
    void inputDuringADownloadRunsAfterItOnce();
    void keysPressedDuringADownloadActAfterIt_data();
    void keysPressedDuringADownloadActAfterIt();
    void closingDuringADownloadEndsItPromptly_data();
    void closingDuringADownloadEndsItPromptly();
};

// Each row names a control by its object name and gives its rectangle within the window's client
// area, its visible text and the name read out by a screen reader.
void TestMainWindow::controlsHaveTheirGeometryCaptionAndAccessibleName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("accessibleName");  // what a screen reader announces
    // The list ends at the client area's bottom edge: its height is the client area's.
    QTest::newRow("list") << u("超级列表框1") << QRect(-3, 0, 299, 0) << QString() << u("吧友排名");
    QTest::newRow("forum label") << u("标签_贴吧") << QRect(301, 32, 59, 20) << u("贴吧名称:") << u("贴吧名称:");
    QTest::newRow("forum box") << u("编辑框_贴吧") << QRect(361, 32, 95, 20) << QString() << u("贴吧名称");
    // The caption is spread with spaces while the announced name is written without them, so the
    // name is checked apart from the caption.
    QTest::newRow("query") << u("查看") << QRect(304, 64, 152, 24) << u("查       看") << u("查看");
    QTest::newRow("previous") << u("按钮_上一页") << QRect(307, 98, 69, 20) << u("上一页") << u("上一页");
    QTest::newRow("next") << u("按钮_下一页") << QRect(384, 98, 69, 20) << u("下一页") << u("下一页");
    QTest::newRow("page box") << u("编辑框_页数") << QRect(312, 138, 64, 20) << QString() << u("页数");
    QTest::newRow("jump") << u("按钮_跳页") << QRect(380, 138, 78, 20) << u("跳页") << u("跳页");
    QTest::newRow("count") << u("标签_会员数") << QRect(312, 170, 114, 20) << u("人数：") << u("人数：");
    QTest::newRow("link") << u("标签1") << QRect(331, 208, 77, 16) << u("Tessaro") << u("作者主页");
    // The status line starts with no text and no accessible name; its text only comes from a
    // refresh, as statusIsSetByEveryRefresh checks.
    QTest::newRow("status") << u("标签_状态") << QRect(304, 236, 152, 48) << QString() << QString();
}

void TestMainWindow::controlsHaveTheirGeometryCaptionAndAccessibleName() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(QString, accessibleName);
    WindowFixture f;
    // The title and the frame are checked again in every row, since every row builds a new
    // fixture.
    QCOMPARE(f.window->windowTitle(), u("Korvel-Ranvik"));
    // The outer frame as laid out; the client area is what the decorations leave of it.
    QCOMPARE(f.window->frameGeometry(), QRect(50, 50, 468, 325));
    auto* widget = f.window->findChild<QWidget*>(name);
    QVERIFY2(widget != nullptr, qPrintable(name));
    // A row height of 0 stands for the window's own height, read at run time: the "list" row
    // becomes (-3, 0, 299, height()).
    if (geometry.height() == 0) geometry.setHeight(f.window->height());
    QCOMPARE(widget->geometry(), geometry);
    QVERIFY(widget->isVisible());
    // Only the check that fits the control's type applies; a line edit must start empty, which is
    // why its caption column is empty.
    if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), caption);
    if (auto* button = qobject_cast<QPushButton*>(widget)) QCOMPARE(button->text(), caption);
    if (auto* box = qobject_cast<QLineEdit*>(widget)) QCOMPARE(box->text(), QString());
    // The interface comes from Qt's accessibility layer; a null one fails here before the name is
    // read from it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible != nullptr);
    QCOMPARE(accessible->text(QAccessible::Name), accessibleName);
    // The forum label names the forum box, for the screen reader and as its buddy.
    if (name == u("标签_贴吧")) {
        QCOMPARE(static_cast<QLabel*>(widget)->buddy(), f.control<QLineEdit>("编辑框_贴吧"));
    }
}

// The table holds each column's header title, its width in pixels and the horizontal alignment of
// both header and cells.
void TestMainWindow::listHasTheFiveColumns() {
    WindowFixture f;
    QTreeView* list = f.control<QTreeView>("超级列表框1");
    const QAbstractItemModel* model = list->model();
    const struct {
        const char* title;
        int width;
        Qt::Alignment alignment;
    } columns[] = {{"排名", 40, Qt::AlignLeft},
                   {"吧友的ID名字", 100, Qt::AlignLeft},
                   {"级别", 40, Qt::AlignRight},
                   {"经验数", 50, Qt::AlignLeft},
                   {"排名上升", 60, Qt::AlignRight}};
    // Before any query the model already has its five columns and no rows.
    QCOMPARE(model->columnCount(), 5);
    QCOMPARE(model->rowCount(), 0);
    QVERIFY(!list->isSortingEnabled());
    QVERIFY(!list->rootIsDecorated());
    for (int c = 0; c < 5; ++c) {
        QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), u(columns[c].title));
        QCOMPARE(list->columnWidth(c), columns[c].width);
        const auto header_alignment =
            model->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>();
        // Only the horizontal bits are compared, so a vertical flag that comes with the alignment
        // cannot fail the check.
        QCOMPARE(header_alignment & Qt::AlignHorizontal_Mask, columns[c].alignment);
    }
    // Cells follow their column's alignment.
    f.forums["a"] = TestForum{3};
    // A forum of three members fills one short page, enough to look at every cell of every column.
    f.type_forum(u("a"));
    f.click(f.control<QPushButton>("查看"));
    QCOMPARE(model->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        for (int c = 0; c < 5; ++c) {
            const auto alignment = model->index(row, c).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
            QCOMPARE(alignment & Qt::AlignHorizontal_Mask, columns[c].alignment);
        }
    }
}

// A forum of 45 members, whose first page must show 20 rows, as many as a full page holds.
void TestMainWindow::everyRowOfAFullPageCanBeScrolledIntoTheWindow() {
    WindowFixture f;
    f.forums["a"] = TestForum{45};
    f.type_forum(u("a"));
    f.click(f.control<QPushButton>("查看"));
    QTreeView* list = f.control<QTreeView>("超级列表框1");
    const QAbstractItemModel* model = list->model();
    QCOMPARE(model->rowCount(), 20);
    const QRect client = f.window->rect();
    // A row is seen when its name cell lies whole inside the list's viewport and the window's
    // client area (the list starts 3 px left of the client area, so the rank column does not).
    const auto shownInWindow = [&](int row) {
        const QRect cell = list->visualRect(model->index(row, 1));
        const QRect inWindow(list->viewport()->mapTo(f.window.get(), cell.topLeft()), cell.size());
        return !cell.isEmpty() && list->viewport()->rect().contains(cell) && client.contains(inWindow);
    };
    for (int row = 0; row < 20; ++row) {
        // Events are processed after each scroll so the viewport has moved before visualRect is
        // measured.
        list->scrollTo(model->index(row, 0));
        QCoreApplication::processEvents();
        QVERIFY2(shownInWindow(row), qPrintable(QStringLiteral("row %1").arg(row)));
    }
    // From the top, End selects the last member and brings it into the window.
    list->scrollToTop();
    list->setFocus();
    // The current row is set to the first one, so End has a start to move from and must land on
    // row 19, which shows rank 20.
    list->setCurrentIndex(model->index(0, 0));
    QTest::keyClick(list, Qt::Key_End);
    QCoreApplication::processEvents();
    QCOMPARE(list->currentIndex().row(), 19);
    QVERIFY(shownInWindow(19));
    QCOMPARE(model->index(19, 0).data().toString(), u("20"));
    // The list ends where the window's client area does.
    QCOMPARE(list->geometry().bottom(), client.bottom());
}

// The handler serves one page of two members and edits row 1 so that two of its cells cannot fit
// their columns.
void TestMainWindow::cellsThatDoNotFitShowTheirWholeTextAsTooltip() {
    WindowFixture f;
    const std::string long_name = "一个名字长得放不进这一列的吧友";
    f.server.set_handler([&](const httplib::Request&, httplib::Response& response) {
        // As serve_with_stall uses it, ranking_page takes the first rank, the number of rows and
        // the count text.
        std::string page = testing_support::ranking_page(1, 2, std::string("2"));
        // Row 1: a name far wider than its 100 px column and an experience of twelve digits.
        const std::string plain = text::utf8_to_gbk("成员2");
        // The name is found with its closing tag so that only the link text is replaced; the new
        // name goes in GBK with an escaped ampersand, so decoding is tested along with the
        // tooltip.
        page.replace(page.find(plain + "</a>"), plain.size(), text::utf8_to_gbk(long_name + "&amp;"));
        // 18 is the length of "<span>99998</span>": 6 for the opening tag, 5 digits, 7 for the
        // closing tag.
        page.replace(page.find("<span>99998</span>"), 18, "<span>123456789012</span>");
        response.set_content(page, "text/html");
    });
    f.type_forum(u("x"));
    f.click(f.control<QPushButton>("查看"));
    QTreeView* list = f.control<QTreeView>("超级列表框1");
    const QAbstractItemModel* model = list->model();
    QCOMPARE(model->rowCount(), 2);
    // The columns must be laid out before their cells' rectangles mean anything.
    QCoreApplication::processEvents();

    const struct {
        int row;
        int column;
        QString tooltip;  // empty: the text fits and no tooltip shows
    } cells[] = {
        {0, 0, QString()},
        {0, 1, QString()},                     // "成员1"
        {0, 3, QString()},                     // "99999"
        {1, 1, u((long_name + "&").c_str())},  // the whole name, references decoded
        {1, 3, u("123456789012")},
        {1, 4, QString()},
    };
    for (const auto& cell : cells) {
        const QString where = QStringLiteral("row %1 column %2").arg(cell.row).arg(cell.column);
        const QRect rect = list->visualRect(model->index(cell.row, cell.column));
        QVERIFY2(!rect.isEmpty(), qPrintable(where));
        // The help event goes to the viewport, where an item view receives its tooltip events, at
        // the cell's centre in both local and global coordinates.
        QHelpEvent help(QEvent::ToolTip, rect.center(), list->viewport()->mapToGlobal(rect.center()));
        QCoreApplication::sendEvent(list->viewport(), &help);
        if (cell.tooltip.isEmpty()) {
            QVERIFY2(!QToolTip::isVisible(), qPrintable(where));
        } else {
            QVERIFY2(QToolTip::isVisible(), qPrintable(where));
            QCOMPARE(QToolTip::text(), cell.tooltip);
        }
        // The tooltip is hidden, and the hiding awaited, so that the next cell cannot pass or fail
        // on the tooltip of the one before.
        QToolTip::hideText();
        QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), testing_support::kFixtureEventBoundMs);
    }
}

void TestMainWindow::startsWithPagingDisabledAndTheRestUsable() {
    WindowFixture f;
    // The three paging controls stay disabled until a query has shown a page.
    for (const char* name : {"按钮_上一页", "按钮_下一页", "按钮_跳页"}) {
        QVERIFY(!f.control<QWidget>(name)->isEnabled());
    }
    for (const char* name : {"查看", "编辑框_贴吧", "编辑框_页数", "标签1"}) {
        QVERIFY(f.control<QWidget>(name)->isEnabled());
    }
    // A click on a disabled paging button does nothing.
    f.click(f.control<QPushButton>("按钮_下一页"));
    f.click(f.control<QPushButton>("按钮_跳页"));
    QVERIFY(f.server.requests().empty());
    // Besides no request to the server, the fixture has recorded no pre-step call either.
    QVERIFY(f.pre_step_calls.empty());
    // The page box shows its number centred.
    QCOMPARE(f.control<QLineEdit>("编辑框_页数")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // The link is red on white.
    QCOMPARE(f.control<QLabel>("标签1")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(f.control<QLabel>("标签1")->palette().color(QPalette::Window), QColor(Qt::white));
    QVERIFY(f.control<QLabel>("标签1")->autoFillBackground());
}

namespace {
// Types `text` into the box one character at a time, each as its own key event, as a user does
// (QTest's key clicks only know ASCII).
void type_characters(QLineEdit* box, const QString& text) {
    // The box is cleared and focused first; each character then goes in as a key event with no key
    // code and the character as its text, so the validator judges it by itself.
    box->clear();
    box->setFocus();
    for (const QChar c : text) QTest::sendKeyEvent(QTest::Press, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Makes `name` the default locale while it lives; a validator takes the default when it is made.
class DefaultLocale {
public:
    // previous_ is built before this body runs, and a default-built QLocale copies the default of
    // that moment, so the old default is kept before it is replaced.
    explicit DefaultLocale(const QString& name) { QLocale::setDefault(QLocale(name)); }
    ~DefaultLocale() { QLocale::setDefault(previous_); }
    // Copying is deleted so that the old default is restored only once, by the one object that set
    // the new one.
    DefaultLocale(const DefaultLocale&) = delete;
    DefaultLocale& operator=(const DefaultLocale&) = delete;

private:
    QLocale previous_;
};
}  // namespace

// Each of the thirteen cases is run under both locales, 26 rows in all; "held" is what the box
// keeps after the typed characters go in one by one.
void TestMainWindow::pageBoxTakesASignAndAsciiDigitsWhateverTheLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("held");
    const struct {
        const char* name;
        const char* typed;
        const char* held;
    } cases[] = {
        {"digits", "123", "123"},
        {"letters dropped", "12ab-3", "123"},
        {"minus sign", "-7", "-7"},
        {"plus sign", "+3", "+3"},
        {"sign only first", "3-", "3"},
        {"group separator comma", "2,000", "2000"},
        {"group separator space", "2 000", "2000"},
        {"group separator dot", "2.000", "2000"},
        {"ideographic comma", "2、000", "2000"},
        {"full-width digits", "１２", ""},
        {"Arabic-Indic digits", "٣٤", ""},
        {"Chinese numerals", "二十", ""},
        {"exponent", "1e3", "13"},
    };
    for (const char* locale : {"zh_CN", "en_US"}) {
        for (const auto& c : cases) {
            // Rows are named with the locale first, such as "zh_CN digits".
            QTest::addRow("%s %s", locale, c.name) << u(locale) << u(c.typed) << u(c.held);
        }
    }
}

void TestMainWindow::pageBoxTakesASignAndAsciiDigitsWhateverTheLocale() {
    QFETCH(QString, locale);
    QFETCH(QString, typed);
    QFETCH(QString, held);
    // The locale is set before the fixture, since the page box's validator takes the default when
    // it is made.
    const DefaultLocale in(locale);
    WindowFixture f;
    type_characters(f.control<QLineEdit>("编辑框_页数"), typed);
    QCOMPARE(f.page_box(), held);
    // Pasted whole, a text with anything else in it is refused whole.
    f.control<QLineEdit>("编辑框_页数")->clear();
    QTest::sendKeyEvent(QTest::Press, f.control<QLineEdit>("编辑框_页数"), Qt::Key_unknown, typed, Qt::NoModifier);
    QCOMPARE(f.page_box(), typed == held ? held : QString());
}

// Each locale gets its own fixture, since the validator is made with the window.
void TestMainWindow::jumpReadsTheNumberTypedWithSeparators() {
    for (const char* locale : {"zh_CN", "en_US"}) {
        const DefaultLocale in(u(locale));
        WindowFixture f;
        // 100000 members at 20 a page make 5000 pages, so page 2000 is within range.
        f.forums["a"] = TestForum{100000};  // 5,000 pages
        f.type_forum(u("a"));
        f.click(f.control<QPushButton>("查看"));
        type_characters(f.control<QLineEdit>("编辑框_页数"), u("2,000"));
        f.click(f.control<QPushButton>("按钮_跳页"));
        // Page 2000 lists ranks from (2000 − 1) × 20 + 1 = 39981 on, which the first shown row
        // must start with.
        QCOMPARE(f.requested_pages(), (std::vector<std::string>{"1", "2000"}));
        QCOMPARE(f.page_box(), u("2000"));
        QCOMPARE(f.shown_rows().front().front(), std::string("39981"));
    }
}

// A forum with a name outside ASCII, so the request's kw must arrive in GBK.
void TestMainWindow::queryShowsTheFirstPageAndTheCount() {
    WindowFixture f;
    f.forums["李白诗社"] = TestForum{615};
    f.type_forum(u("李白诗社"));
    f.click(f.control<QPushButton>("查看"));

    QCOMPARE(f.shown_rows(), expected_rows("李白诗社", 1, 20));
    QCOMPARE(f.member_label(), u("人数：615"));
    QCOMPARE(f.page_box(), u("1"));
    QCOMPARE(f.window->state().current_page, 1);
    // The count is kept as the text the page gave, engaged here since the page carried one.
    QCOMPARE(f.window->state().member_count_text, std::optional<std::string>("615"));
    QVERIFY(f.control<QPushButton>("按钮_上一页")->isEnabled());
    QVERIFY(f.control<QPushButton>("按钮_下一页")->isEnabled());
    QVERIFY(f.control<QPushButton>("按钮_跳页")->isEnabled());
    const auto requests = f.server.requests();
    QCOMPARE(requests.size(), std::size_t{1});
    QCOMPARE(requests[0].kw, text::utf8_to_gbk("李白诗社"));
    QCOMPARE(requests[0].pn, std::string("1"));
}

// Enter runs a query in the forum box, on the query button and on the window itself, and runs
// nothing in the page box.
void TestMainWindow::enterRunsTheQueryOnlyWhereItIsBound_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("queries");
    QTest::newRow("forum box") << u("编辑框_贴吧") << 1;
    QTest::newRow("query button") << u("查看") << 1;
    QTest::newRow("window") << QString() << 1;
    QTest::newRow("page box") << u("编辑框_页数") << 0;
}

void TestMainWindow::enterRunsTheQueryOnlyWhereItIsBound() {
    QFETCH(QString, target);
    QFETCH(int, queries);
    WindowFixture f;
    f.forums["a"] = TestForum{45};
    f.type_forum(u("a"));
    f.type_page(u("2"));
    QWidget* widget = target.isEmpty() ? f.window.get() : f.window->findChild<QWidget*>(target);
    QVERIFY(widget != nullptr);
    // Page "2" was typed before Enter, so a query must set the box back to "1".
    f.press_enter(widget);
    QCOMPARE(int(f.server.requests().size()), queries);
    // Forum "a" has 45 members, so a query fills page 1's 20 rows.
    QCOMPARE(f.shown_rows().size(), std::size_t(queries == 0 ? 0 : 20));
    // Enter in the page box neither jumps nor queries: the typed number stays.
    QCOMPARE(f.page_box(), queries == 0 ? u("2") : u("1"));
}

void TestMainWindow::failedDownloadClearsTheListAndKeepsTheCount() {
    WindowFixture f;
    f.forums["good"] = TestForum{45};
    f.type_forum(u("good"));
    f.click(f.control<QPushButton>("查看"));
    QCOMPARE(f.shown_rows().size(), std::size_t{20});

    f.type_forum(u("missing"));  // the server answers 404
    f.click(f.control<QPushButton>("查看"));
    QVERIFY(f.shown_rows().empty());
    // The count of 45 from the page before is still shown after the failed download.
    QCOMPARE(f.member_label(), u("人数：45"));
    QCOMPARE(f.window->state().member_count_text, std::optional<std::string>("45"));
    QCOMPARE(f.page_box(), u("1"));
    QCOMPARE(f.window->state().current_page, 1);

    // With nothing listening at all the same holds.
    f.config.web_host = "127.0.0.1:1";
    // The rebuilt window has never shown a count, so after its failed query the label holds only
    // its prefix.
    f.rebuild();
    f.type_forum(u("good"));
    f.click(f.control<QPushButton>("查看"));
    QVERIFY(f.shown_rows().empty());
    QCOMPARE(f.member_label(), u("人数："));
    // After a query that failed, the paging buttons are enabled all the same.
    QVERIFY(f.control<QPushButton>("按钮_下一页")->isEnabled());
}

void TestMainWindow::pageWithoutACountKeepsTheOldOne() {
    WindowFixture f;
    f.forums["first"] = TestForum{40};
    // The false makes quiet's pages carry no count, so the label and state keep first's 40.
    f.forums["quiet"] = TestForum{30, false};
    f.type_forum(u("first"));
    f.click(f.control<QPushButton>("查看"));
    f.type_forum(u("quiet"));
    f.click(f.control<QPushButton>("查看"));
    QCOMPARE(f.shown_rows(), expected_rows("quiet", 1, 20));
    QCOMPARE(f.member_label(), u("人数：40"));
    QCOMPARE(f.window->state().member_count_text, std::optional<std::string>("40"));
}

void TestMainWindow::emptyCountIsShownAsSuch() {
    WindowFixture f;
    f.forums["first"] = TestForum{40};
    // Here the page carries a count that is empty: the state holds an empty string, not no value,
    // unlike pageWithoutACountKeepsTheOldOne.
    f.forums["blank"] = TestForum{5, true, ""};
    f.type_forum(u("first"));
    f.click(f.control<QPushButton>("查看"));
    f.type_forum(u("blank"));
    f.click(f.control<QPushButton>("查看"));
    QCOMPARE(f.member_label(), u("人数："));
    QCOMPARE(f.window->state().member_count_text, std::optional<std::string>(""));
}

void TestMainWindow::repeatedQueryShowsTheSamePage() {
    WindowFixture f;
    f.forums["a"] = TestForum{25};
    f.type_forum(u("a"));
    f.click(f.control<QPushButton>("查看"));
    const ShownRows first = f.shown_rows();
    f.click(f.control<QPushButton>("查看"));
    QCOMPARE(f.shown_rows(), first);
    // Page 1 is asked for again rather than shown from what the window already holds.
    QCOMPARE(f.requested_pages(), (std::vector<std::string>{"1", "1"}));
}

void TestMainWindow::memberNamesAreShownWithReferencesDecoded() {
    WindowFixture f;
    f.server.set_handler([](const httplib::Request&, httplib::Response& response) {
        std::string page = testing_support::ranking_page(1, 3, std::string("3"));
        // Names as the service escapes them.
        const std::string names[] = {"Tom&amp;Jerry", "笑&#128512;", "&lt;b&gt;&bogus;"};
        for (int i = 0; i < 3; ++i) {
            const std::string plain = text::utf8_to_gbk("成员" + std::to_string(i + 1));
            // Each member's plain name is found by its closing tag and replaced with its escaped
            // form, in GBK.
            page.replace(page.find(plain + "</a>"), plain.size(), text::utf8_to_gbk(names[i]));
        }
        response.set_content(page, "text/html");
    });
    f.type_forum(u("x"));
    f.click(f.control<QPushButton>("查看"));
    const ShownRows rows = f.shown_rows();
    QCOMPARE(rows.size(), std::size_t{3});
    // A named reference is decoded, a numeric one becomes the same character's UTF-8 bytes, and an
    // unknown name such as &bogus; is kept as written while the ones around it are decoded.
    QCOMPARE(rows[0][1], std::string("Tom&Jerry"));
    QCOMPARE(rows[1][1], std::string("笑\xF0\x9F\x98\x80"));
    QCOMPARE(rows[2][1], std::string("<b>&bogus;"));
}

void TestMainWindow::forumNameOutsideGbkIsSentAsAReference() {
    WindowFixture f;
    // The fixture's forum is keyed by the name as the server receives it, with the character GBK
    // lacks written as a numeric reference.
    f.forums["猫&#128049;"] = TestForum{3};
    f.type_forum(u("猫\xF0\x9F\x90\xB1"));
    f.click(f.control<QPushButton>("查看"));
    // The part GBK can hold is sent as GBK and only the rest as a reference.
    QCOMPARE(f.server.requests().at(0).kw, text::utf8_to_gbk("猫") + "&#128049;");
    QCOMPARE(f.shown_rows().size(), std::size_t{3});
    // The typed text itself is untouched.
    QCOMPARE(f.control<QLineEdit>("编辑框_贴吧")->text(), u("猫\xF0\x9F\x90\xB1"));
}

void TestMainWindow::linkLabelOpensOnlyTheMakerAddress() {
    WindowFixture f;
    f.forums["a"] = TestForum{45};
    f.type_forum(u("a"));
    f.click(f.control<QPushButton>("查看"));
    const ShownRows before = f.shown_rows();
    // A Ctrl+click and a plain left click each open the address; the right click opens nothing, so
    // exactly two are recorded.
    QTest::mouseClick(f.control<QLabel>("标签1"), Qt::LeftButton, Qt::ControlModifier, QPoint(70, 3));
    QTest::mouseClick(f.control<QLabel>("标签1"), Qt::LeftButton);
    QTest::mouseClick(f.control<QLabel>("标签1"), Qt::RightButton);
    QCOMPARE(f.opened_urls, (std::vector<QString>{u("http://maker.example"), u("http://maker.example")}));
    QCOMPARE(f.shown_rows(), before);
    QCOMPARE(f.page_box(), u("1"));
    QCOMPARE(f.member_label(), u("人数：45"));
    // Clicking the link asks nothing of the server: only the query's request is there.
    QCOMPARE(f.server.requests().size(), std::size_t{1});
}

namespace {

// Serves forum "a" (100 members, a count on every page) and holds back the pages listed in
// `stalled` until the stall is released.
std::shared_ptr<testing_support::HeldAnswer> serve_with_stall(WindowFixture& f, std::vector<std::string> stalled) {
    // The handler holds its own copy of the shared stall, so the HeldAnswer lives as long as the
    // handler; a page listed in stalled blocks the server's handler in wait until release.
    auto stall = std::make_shared<testing_support::HeldAnswer>();
    f.server.set_handler([stall, stalled](const httplib::Request& request, httplib::Response& response) {
        const std::string pn = request.get_param_value("pn");
        if (std::find(stalled.begin(), stalled.end(), pn) != stalled.end()) stall->wait();
        const int page = std::atoi(pn.c_str());
        // Pages 1 to 5 get 20 rows each, 100 members; any other page number gets a page with no
        // rows.
        const int rows = page >= 1 && page <= 5 ? 20 : 0;
        // The first rank is (page − 1) × 20 + 1: page 3 starts at 41.
        response.set_content(testing_support::ranking_page((page - 1) * 20 + 1, rows, std::string("100")), "text/html");
    });
    return stall;
}

// What the window system shows of a control: the window's backing store, as last painted by the
// event loop (not a fresh rendering).
QImage on_screen(WindowFixture& f, QWidget* control) {
    return f.window->screen()->grabWindow(f.window->winId()).toImage().copy(control->geometry());
}

// The expected status tooltip: the web host, the forum as typed, not GBK-encoded, and the page;
// the two-argument arg fills %1 and %2 at once, the next fills %3.
QString address(WindowFixture& f, const char* forum, int page) {
    return QStringLiteral("http://%1/f/like/furank?kw=%2&pn=%3")
        .arg(QString::fromStdString(f.config.web_host), u(forum))
        .arg(page);
}

// One refresh by its name; 跳页 first types "2", so a jump always goes to page 2.
void trigger(WindowFixture& f, const QString& how) {
    if (how == u("查看")) f.click(f.control<QPushButton>("查看"));
    else if (how == u("Enter")) f.press_enter(f.control<QLineEdit>("编辑框_贴吧"));
    else if (how == u("上一页")) f.click(f.control<QPushButton>("按钮_上一页"));
    else if (how == u("下一页")) f.click(f.control<QPushButton>("按钮_下一页"));
    else if (how == u("跳页")) {
        f.type_page(u("2"));
        f.click(f.control<QPushButton>("按钮_跳页"));
    } else QFAIL(qPrintable(how));
}

}  // namespace

void TestMainWindow::statusLineIsDarkRedWrappedPlainTextThatFitsTheLongestCause() {
    WindowFixture f;
    QLabel* status = f.control<QLabel>("标签_状态");
    QCOMPARE(status->text(), QString());
    // Dark red text on the window's own background.
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(160, 0, 0));
    QVERIFY(!status->autoFillBackground());  // the window's own background
    QVERIFY(status->wordWrap());
    QCOMPARE(status->focusPolicy(), Qt::NoFocus);
    // As plain text, markup in a status message is shown as written and not interpreted.
    QCOMPARE(status->textFormat(), Qt::PlainText);
    // The longest wording fits in its three lines.
    status->setText(u("这一页没有排名（被转到 wappass.baidu.com，服务器可能要求验证）"));
    // heightForWidth gives the height the wrapped text needs at the label's width, which must not
    // exceed the label's own.
    QVERIFY2(status->heightForWidth(status->width()) <= status->height(),
             qPrintable(QString::number(status->heightForWidth(status->width()))));
}

// The window starts on page 3, so a failing 上一页 moves to 2 and a good one then to 1; 下一页 goes to 4
// then 5; 查看 and Enter go to 1; 跳页 goes to 2 each time.
void TestMainWindow::statusIsSetByEveryRefresh_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("failing_page");  // from page 3 of a forum that the server does not know
    QTest::addColumn<int>("good_page");     // then from there, of a forum it knows
    QTest::newRow("查看") << u("查看") << 1 << 1;
    QTest::newRow("Enter") << u("Enter") << 1 << 1;
    QTest::newRow("上一页") << u("上一页") << 2 << 1;
    QTest::newRow("下一页") << u("下一页") << 4 << 5;
    QTest::newRow("跳页") << u("跳页") << 2 << 2;
}

void TestMainWindow::statusIsSetByEveryRefresh() {
    QFETCH(QString, how);
    QFETCH(int, failing_page);
    QFETCH(int, good_page);
    WindowFixture f;
    f.forums["a"] = TestForum{100};
    f.type_forum(u("a"));
    f.click(f.control<QPushButton>("查看"));
    // Jumping to page 3 first leaves room for both 上一页 and 下一页 to move.
    f.type_page(u("3"));
    f.click(f.control<QPushButton>("按钮_跳页"));
    QCOMPARE(f.control<QLabel>("标签_状态")->text(), QString());
    // The tooltip holds the address of the last page asked for, even when the text is empty.
    QCOMPARE(f.control<QLabel>("标签_状态")->toolTip(), address(f, "a", 3));

    f.type_forum(u("nobody"));  // the server answers 404
    trigger(f, how);
    // The current page moves even when the download fails.
    QCOMPARE(f.window->state().current_page, failing_page);
    QVERIFY(f.shown_rows().empty());
    QCOMPARE(f.control<QLabel>("标签_状态")->text(), u("下载失败：HTTP 404"));
    QCOMPARE(f.control<QLabel>("标签_状态")->toolTip(), address(f, "nobody", failing_page));

    f.type_forum(u("a"));
    trigger(f, how);
    QCOMPARE(f.window->state().current_page, good_page);
    QCOMPARE(f.shown_rows().size(), std::size_t{20});
    QCOMPARE(f.control<QLabel>("标签_状态")->text(), QString());
    QCOMPARE(f.control<QLabel>("标签_状态")->toolTip(), address(f, "a", good_page));
    // Neither the failure nor the success raised a message.
    QVERIFY(f.messages.empty());
}

void TestMainWindow::refusedStepLeavesTheStatusAlone() {
    WindowFixture f;
    f.forums["a"] = TestForum{40};
    f.type_forum(u("a"));
    f.click(f.control<QPushButton>("查看"));
    // Forum "a" has 40 members, two pages, so the window ends on page 2 before the failing query
    // sends it back to 1.
    f.click(f.control<QPushButton>("按钮_下一页"));
    f.type_forum(u("nobody"));
    f.click(f.control<QPushButton>("查看"));
    QCOMPARE(f.control<QLabel>("标签_状态")->text(), u("下载失败：HTTP 404"));
    // Requests made so far, to show that only the jump below reaches the server.
    const auto requests = f.server.requests().size();
    // Page 1 has no page before it, and the count of 40 has no page after 2.
    f.click(f.control<QPushButton>("按钮_上一页"));
    f.type_page(u("2"));
    f.click(f.control<QPushButton>("按钮_跳页"));  // a jump is never refused: fails again, on page 2
    // The count of 40 was kept through the 404, so page 2 is the last and 下一页 is refused too.
    f.click(f.control<QPushButton>("按钮_下一页"));
    // Each refused step raised one message: 上一页 and 下一页, two in all.
    QCOMPARE(f.messages.size(), std::size_t{2});
    QCOMPARE(f.server.requests().size(), requests + 1);
    QCOMPARE(f.control<QLabel>("标签_状态")->text(), u("下载失败：HTTP 404"));
    // The refused 下一页 left the status of the failed jump to page 2 in place.
    QCOMPARE(f.control<QLabel>("标签_状态")->toolTip(), address(f, "nobody", 2));
}

void TestMainWindow::windowIsPaintedWhileADownloadWaits() {
    WindowFixture f;
    const auto stall = serve_with_stall(f, {"2"});
    // What the list and the status line look like before any query, to compare with later.
    const QImage empty_list = on_screen(f, f.control<QTreeView>("超级列表框1"));
    const QImage no_status = on_screen(f, f.control<QLabel>("标签_状态"));
    f.type_forum(u("a"));
    f.click(f.control<QPushButton>("查看"));
    QCOMPARE(f.shown_rows().size(), std::size_t{20});
    // The rows must have reached the screen, or the later comparison with the empty list would
    // prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(on_screen(f, f.control<QTreeView>("超级列表框1")) != empty_list,
                             testing_support::kFixtureEventBoundMs);

    // While page 2 is held back, a timer looks at what the window shows.
    bool looked = false;
    QString status_then;
    // Starting at 99, a timer that never ran cannot pass for the 0 rows expected.
    std::size_t rows_then = 99;
    QImage list_then, status_shown_then;
    Qt::CursorShape cursor_then = Qt::ArrowCursor;
    // The timer fires inside the click's wait for page 2; it must release the stall, or the server
    // never answers and the click never returns.
    QTimer::singleShot(500, f.window.get(), [&] {
        looked = true;
        status_then = f.control<QLabel>("标签_状态")->text();
        rows_then = f.shown_rows().size();
        list_then = on_screen(f, f.control<QTreeView>("超级列表框1"));
        status_shown_then = on_screen(f, f.control<QLabel>("标签_状态"));
        if (QGuiApplication::overrideCursor() != nullptr) cursor_then = QGuiApplication::overrideCursor()->shape();
        stall->release();
    });
    QElapsedTimer clock;
    clock.start();
    // The click returns only once the step's download has ended.
    f.click(f.control<QPushButton>("按钮_下一页"));
    qInfo("the step came back after %lld ms", static_cast<long long>(clock.elapsed()));

    QVERIFY(looked);
    QCOMPARE(status_then, u("正在下载……"));
    QCOMPARE(rows_then, std::size_t{0});
    QCOMPARE(cursor_then, Qt::WaitCursor);
    // Painted while waiting: the cleared list and the status line, as the window system shows them.
    QVERIFY(list_then == empty_list);
    QVERIFY(status_shown_then != no_status);
    // And the page came in the end.
    QCOMPARE(f.shown_rows().size(), std::size_t{20});
    QCOMPARE(f.control<QLabel>("标签_状态")->text(), QString());
    // The wait cursor is taken back once the page is in.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

// Each row names the input sent while page 1 of the query waits, the pages then asked for in
// order, and the page box at the end.
void TestMainWindow::inputDuringADownloadRunsAfterItOnce_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<std::vector<std::string>>("pages");  // every page requested, in order
    QTest::addColumn<QString>("page_box");
    QTest::newRow("click on 下一页 from the window system")
        << u("window click") << std::vector<std::string>{"1", "2"} << u("2");
    QTest::newRow("click sent to 下一页 itself") << u("widget click") << std::vector<std::string>{"1", "2"} << u("2");
    // Both clicks land, so two steps follow the query: pages 2 and 3.
    QTest::newRow("two clicks on 下一页") << u("two clicks") << std::vector<std::string>{"1", "2", "3"} << u("3");
    // Enter in the forum box runs the query once more, so page 1 is asked for twice.
    QTest::newRow("Enter in the forum box") << u("enter") << std::vector<std::string>{"1", "1"} << u("1");
    QTest::newRow("a step asked for by a timer") << u("call") << std::vector<std::string>{"1", "2"} << u("2");
}

void TestMainWindow::inputDuringADownloadRunsAfterItOnce() {
    QFETCH(QString, input);
    QFETCH(std::vector<std::string>, pages);
    QFETCH(QString, page_box);
    WindowFixture f;
    const auto stall = serve_with_stall(f, {"1"});
    f.type_forum(u("a"));

    // While page 1 of the query is held back, the user acts; nothing may start yet.
    std::size_t requests_then = 0;
    QString page_box_then;
    // After 300 ms page 1 of the query is still held back, so the input arrives during the
    // download.
    QTimer::singleShot(300, f.window.get(), [&] {
        QPushButton* next = f.control<QPushButton>("按钮_下一页");
        const QPoint centre = next->geometry().center();
        if (input == u("window click")) {
            QTest::mouseClick(f.window->windowHandle(), Qt::LeftButton, {}, centre);
        } else if (input == u("widget click")) {
            QTest::mouseClick(next, Qt::LeftButton);
        } else if (input == u("two clicks")) {
            QTest::mouseClick(f.window->windowHandle(), Qt::LeftButton, {}, centre);
            QTest::mouseClick(f.window->windowHandle(), Qt::LeftButton, {}, centre);
        } else if (input == u("enter")) {
            QTest::keyClick(f.control<QLineEdit>("编辑框_贴吧"), Qt::Key_Return);
        } else {
            // Before the query ends 下一页 is still disabled, and click() on a disabled button does
            // nothing, so it is enabled first.
            next->setEnabled(true);
            next->click();
        }
        // Taken before the release: only the query's own request, and an empty page box, since the
        // query has not filled it yet.
        requests_then = f.server.requests().size();
        page_box_then = f.page_box();
        stall->release();
    });
    f.click(f.control<QPushButton>("查看"));
    QCOMPARE(requests_then, std::size_t{1});
    QCOMPARE(page_box_then, QString());

    // Afterwards, in order, each exactly once.
    QTRY_COMPARE_WITH_TIMEOUT(f.requested_pages(), pages, testing_support::kFixtureEventBoundMs);
    // The extra 300 ms would let a late duplicate request show in the second comparison.
    QTest::qWait(300);
    QCOMPARE(f.requested_pages(), pages);
    QCOMPARE(f.page_box(), page_box);
    // The page box and the current page agree, both taken from the last step.
    QCOMPARE(f.window->state().current_page, page_box.toInt());
    QCOMPARE(f.shown_rows().size(), std::size_t{20});
}

void TestMainWindow::keysPressedDuringADownloadActAfterIt_data() {
    QTest::addColumn<bool>("during_step");  // the download that waits: a step to page 2, else the query
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("key");
    QTest::addColumn<std::vector<std::string>>("pages");  // every page requested, in order
    QTest::addColumn<QString>("page_box");
    // Typed at once, the digit would follow the "1" the query left in the box, and the step would
    // then write "2" over it; held, it follows the step's "2".
    QTest::newRow("digit typed into 编辑框_页数 during a step")
        << true << u("编辑框_页数") << int(Qt::Key_7) << std::vector<std::string>{"1", "2"} << u("27");
    // Typed at once, the query's "1" would replace it.
    QTest::newRow("digit typed into 编辑框_页数 during the query")
        << false << u("编辑框_页数") << int(Qt::Key_7) << std::vector<std::string>{"1"} << u("17");
    // Pressed at once, Space would reach a button that is still disabled and do nothing.
    QTest::newRow("Space on 按钮_下一页, which the query enables")
        << false << u("按钮_下一页") << int(Qt::Key_Space) << std::vector<std::string>{"1", "2"} << u("2");
}

void TestMainWindow::keysPressedDuringADownloadActAfterIt() {
    QFETCH(bool, during_step);
    QFETCH(QString, target);
    QFETCH(int, key);
    QFETCH(std::vector<std::string>, pages);
    QFETCH(QString, page_box);
    WindowFixture f;
    // The page held back is 2 when the key comes during a step, otherwise the query's page 1.
    const auto stall = serve_with_stall(f, {during_step ? "2" : "1"});
    f.type_forum(u("a"));
    // For a step, the query runs first with nothing held, so the key can only land during the held
    // step.
    if (during_step) f.click(f.control<QPushButton>("查看"));
    QWidget* receiver = f.window->findChild<QWidget*>(target);
    QVERIFY2(receiver != nullptr, qPrintable(target));

    // While the page is held back, the key is pressed on the control; it may change nothing yet.
    const QString page_box_before = f.page_box();
    QString page_box_then;
    bool pressed = false;
    QTimer::singleShot(300, f.window.get(), [&] {
        QTest::keyClick(receiver, static_cast<Qt::Key>(key));
        pressed = true;
        page_box_then = f.page_box();
        stall->release();
    });
    // 按钮_下一页 when a step is held, otherwise 查看; either click returns once its download has ended.
    f.click(f.control<QPushButton>(during_step ? "按钮_下一页" : "查看"));
    QVERIFY(pressed);
    QCOMPARE(page_box_then, page_box_before);

    // Afterwards the key acts on the window as the download left it, once.
    QTRY_COMPARE_WITH_TIMEOUT(f.requested_pages(), pages, testing_support::kFixtureEventBoundMs);
    QTest::qWait(300);
    QCOMPARE(f.requested_pages(), pages);
    QCOMPARE(f.page_box(), page_box);
    // The current page and the rows follow the last page asked for: for page 2 the rows start at
    // rank (2 − 1) × 20 + 1 = 21.
    QCOMPARE(f.window->state().current_page, std::stoi(pages.back()));
    QCOMPARE(f.shown_rows(), testing_support::shown_members((std::stoi(pages.back()) - 1) * 20 + 1, 20, "成员"));
}

void TestMainWindow::closingDuringADownloadEndsItPromptly_data() {
    QTest::addColumn<bool>("from_window_system");
    QTest::newRow("closed by the window manager") << true;
    QTest::newRow("closed by the program") << false;
}

// The close comes from a timer while page 1 is held; the download must end on the close, far
// sooner than its timeout.
void TestMainWindow::closingDuringADownloadEndsItPromptly() {
    QFETCH(bool, from_window_system);
    WindowFixture f;
    // 8000 ms is well above the 1500 ms allowed below, so only a cancelled download can pass.
    f.config.http.total_timeout = std::chrono::milliseconds(8000);
    // The new configuration applies only to a window built after it.
    f.rebuild();
    const auto stall = serve_with_stall(f, {"1"});
    f.type_forum(u("a"));

    QElapsedTimer since_close;
    QTimer::singleShot(300, f.window.get(), [&] {
        since_close.start();
        // The window handle's close goes the way a close from the window manager does; the
        // widget's close is the program's own.
        if (from_window_system) f.window->windowHandle()->close();
        else f.window->close();
        // A click after the close is dropped with the window.
        QTest::mouseClick(f.control<QPushButton>("按钮_下一页"), Qt::LeftButton);
    });
    f.click(f.control<QPushButton>("查看"));
    // Timed from the close to the click's return.
    const qint64 took = since_close.elapsed();
    qInfo("the query came back %lld ms after the close", static_cast<long long>(took));
    // Released only now, so the server's blocked handler can finish.
    stall->release();

    QVERIFY(since_close.isValid());
    QVERIFY2(took < 1500, qPrintable(QString::number(took)));
    QVERIFY(!f.window->isVisible());
    // The cancelled download is reported in the status line as a failure.
    QCOMPARE(f.control<QLabel>("标签_状态")->text(), u("下载失败：已取消"));
    // After 200 ms, still only page 1: the click sent after the close started no step.
    QTest::qWait(200);
    QCOMPARE(f.requested_pages(), std::vector<std::string>{"1"});
}

// Creates the application object and runs the test class's slots.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
