// The main window end to end: its controls as laid out, and a query from the forum-name box to
// the rows and member count shown, against a real server on 127.0.0.1.
#include <QHeaderView>
#include <QIntValidator>
#include <QTest>

#include "platform/gbk.h"
#include "tests/support/window_fixture.h"

using testing_support::ShownRows;
using testing_support::TestForum;
using testing_support::WindowFixture;

namespace {
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// The rows the fixture's server shows for page 1 of a forum, as the window should show them.
ShownRows expected_rows(const std::string& forum, int first, int count) {
    ShownRows rows;
    const char* arrows[] = {"-", "↑", "↓"};
    for (int rank = first; rank < first + count; ++rank) {
        rows.push_back({std::to_string(rank), forum + "成员" + std::to_string(rank), std::to_string(1 + rank % 18),
                        std::to_string(100000 - rank), arrows[rank % 3] + std::to_string(rank % 7)});
    }
    return rows;
}
}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void controlsAreLaidOutAsDesigned_data();
    void controlsAreLaidOutAsDesigned();
    void listHasTheFiveColumns();
    void startsWithPagingDisabledAndTheRestUsable();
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
};

void TestMainWindow::controlsAreLaidOutAsDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::newRow("list") << u("超级列表框1") << QRect(-3, 0, 299, 392) << QString();
    QTest::newRow("forum label") << u("标签_贴吧") << QRect(301, 32, 59, 20) << u("贴吧名称:");
    QTest::newRow("forum box") << u("编辑框_贴吧") << QRect(361, 32, 95, 20) << QString();
    QTest::newRow("query") << u("查看") << QRect(304, 64, 152, 24) << u("查       看");
    QTest::newRow("previous") << u("按钮_上一页") << QRect(307, 98, 69, 20) << u("上一页");
    QTest::newRow("next") << u("按钮_下一页") << QRect(384, 98, 69, 20) << u("下一页");
    QTest::newRow("page box") << u("编辑框_页数") << QRect(312, 138, 64, 20) << QString();
    QTest::newRow("jump") << u("按钮_跳页") << QRect(380, 138, 78, 20) << u("跳页");
    QTest::newRow("count") << u("标签_会员数") << QRect(312, 170, 114, 20) << u("人数：");
    QTest::newRow("link") << u("标签1") << QRect(331, 208, 77, 16) << u("Tessaro");
}

void TestMainWindow::controlsAreLaidOutAsDesigned() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    WindowFixture f;
    QCOMPARE(f.window->windowTitle(), u("Korvel-Ranvik"));
    QCOMPARE(f.window->frameGeometry().size(), QSize(468, 325));
    QCOMPARE(f.window->pos(), QPoint(50, 50));
    auto* widget = f.window->findChild<QWidget*>(name);
    QVERIFY2(widget != nullptr, qPrintable(name));
    QCOMPARE(widget->geometry(), geometry);
    QVERIFY(widget->isVisible());
    if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), caption);
    if (auto* button = qobject_cast<QPushButton*>(widget)) QCOMPARE(button->text(), caption);
    if (auto* box = qobject_cast<QLineEdit*>(widget)) QCOMPARE(box->text(), QString());
}

void TestMainWindow::listHasTheFiveColumns() {
    WindowFixture f;
    QTreeWidget* list = f.window->超级列表框1;
    const struct {
        const char* title;
        int width;
        Qt::Alignment alignment;
    } columns[] = {{"排名", 40, Qt::AlignLeft}, {"吧友的ID名字", 100, Qt::AlignLeft}, {"级别", 40, Qt::AlignRight},
                   {"经验数", 50, Qt::AlignLeft}, {"排名上升", 60, Qt::AlignRight}};
    QCOMPARE(list->columnCount(), 5);
    QCOMPARE(list->topLevelItemCount(), 0);
    QVERIFY(!list->isSortingEnabled());
    for (int c = 0; c < 5; ++c) {
        QCOMPARE(list->headerItem()->text(c), u(columns[c].title));
        QCOMPARE(list->columnWidth(c), columns[c].width);
        QCOMPARE(Qt::Alignment(list->headerItem()->textAlignment(c)) & Qt::AlignHorizontal_Mask, columns[c].alignment);
    }
    // Cells follow their column's alignment.
    f.forums["a"] = TestForum{3};
    f.type_forum(u("a"));
    f.click(f.window->查看);
    QCOMPARE(list->topLevelItemCount(), 3);
    for (int c = 0; c < 5; ++c) {
        QCOMPARE(Qt::Alignment(list->topLevelItem(0)->textAlignment(c)) & Qt::AlignHorizontal_Mask, columns[c].alignment);
    }
}

void TestMainWindow::startsWithPagingDisabledAndTheRestUsable() {
    WindowFixture f;
    for (QWidget* w : {static_cast<QWidget*>(f.window->按钮_上一页), static_cast<QWidget*>(f.window->按钮_下一页),
                       static_cast<QWidget*>(f.window->按钮_跳页)}) {
        QVERIFY(!w->isEnabled());
    }
    for (QWidget* w : {static_cast<QWidget*>(f.window->查看), static_cast<QWidget*>(f.window->编辑框_贴吧),
                       static_cast<QWidget*>(f.window->编辑框_页数), static_cast<QWidget*>(f.window->标签1)}) {
        QVERIFY(w->isEnabled());
    }
    // A click on a disabled paging button does nothing.
    f.click(f.window->按钮_下一页);
    f.click(f.window->按钮_跳页);
    QVERIFY(f.server.requests().empty());
    QVERIFY(f.pre_step_calls.empty());
    // The page box takes whole numbers only, centred.
    QVERIFY(qobject_cast<const QIntValidator*>(f.window->编辑框_页数->validator()) != nullptr);
    QCOMPARE(f.window->编辑框_页数->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QTest::keyClicks(f.window->编辑框_页数, QStringLiteral("12ab-3"));
    QCOMPARE(f.page_box(), u("123"));
    f.window->编辑框_页数->clear();
    QTest::keyClicks(f.window->编辑框_页数, QStringLiteral("-7"));
    QCOMPARE(f.page_box(), u("-7"));
    // The link is red on white.
    QCOMPARE(f.window->标签1->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(f.window->标签1->palette().color(QPalette::Window), QColor(Qt::white));
    QVERIFY(f.window->标签1->autoFillBackground());
}

void TestMainWindow::queryShowsTheFirstPageAndTheCount() {
    WindowFixture f;
    f.forums["李白诗社"] = TestForum{615};
    f.type_forum(u("李白诗社"));
    f.click(f.window->查看);

    QCOMPARE(f.shown_rows(), expected_rows("李白诗社", 1, 20));
    QCOMPARE(f.member_label(), u("人数：615"));
    QCOMPARE(f.page_box(), u("1"));
    QCOMPARE(f.window->state().current_page, 1);
    QCOMPARE(f.window->state().member_count_text, std::optional<std::string>("615"));
    QVERIFY(f.window->按钮_上一页->isEnabled());
    QVERIFY(f.window->按钮_下一页->isEnabled());
    QVERIFY(f.window->按钮_跳页->isEnabled());
    const auto requests = f.server.requests();
    QCOMPARE(requests.size(), std::size_t{1});
    QCOMPARE(requests[0].kw, platform::utf8_to_gbk("李白诗社"));
    QCOMPARE(requests[0].pn, std::string("1"));
}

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
    f.press_enter(widget);
    QCOMPARE(int(f.server.requests().size()), queries);
    QCOMPARE(f.shown_rows().size(), std::size_t(queries == 0 ? 0 : 20));
    // Enter in the page box neither jumps nor queries: the typed number stays.
    QCOMPARE(f.page_box(), queries == 0 ? u("2") : u("1"));
}

void TestMainWindow::failedDownloadClearsTheListAndKeepsTheCount() {
    WindowFixture f;
    f.forums["good"] = TestForum{45};
    f.type_forum(u("good"));
    f.click(f.window->查看);
    QCOMPARE(f.shown_rows().size(), std::size_t{20});

    f.type_forum(u("missing"));  // the server answers 404
    f.click(f.window->查看);
    QVERIFY(f.shown_rows().empty());
    QCOMPARE(f.member_label(), u("人数：45"));
    QCOMPARE(f.window->state().member_count_text, std::optional<std::string>("45"));
    QCOMPARE(f.page_box(), u("1"));
    QCOMPARE(f.window->state().current_page, 1);

    // With nothing listening at all the same holds.
    f.config.web_host = "127.0.0.1:1";
    f.rebuild();
    f.type_forum(u("good"));
    f.click(f.window->查看);
    QVERIFY(f.shown_rows().empty());
    QCOMPARE(f.member_label(), u("人数："));
    QVERIFY(f.window->按钮_下一页->isEnabled());
}

void TestMainWindow::pageWithoutACountKeepsTheOldOne() {
    WindowFixture f;
    f.forums["first"] = TestForum{40};
    f.forums["quiet"] = TestForum{30, false};
    f.type_forum(u("first"));
    f.click(f.window->查看);
    f.type_forum(u("quiet"));
    f.click(f.window->查看);
    QCOMPARE(f.shown_rows(), expected_rows("quiet", 1, 20));
    QCOMPARE(f.member_label(), u("人数：40"));
    QCOMPARE(f.window->state().member_count_text, std::optional<std::string>("40"));
}

void TestMainWindow::emptyCountIsShownAsSuch() {
    WindowFixture f;
    f.forums["first"] = TestForum{40};
    f.forums["blank"] = TestForum{5, true, ""};
    f.type_forum(u("first"));
    f.click(f.window->查看);
    f.type_forum(u("blank"));
    f.click(f.window->查看);
    QCOMPARE(f.member_label(), u("人数："));
    QCOMPARE(f.window->state().member_count_text, std::optional<std::string>(""));
}

void TestMainWindow::repeatedQueryShowsTheSamePage() {
    WindowFixture f;
    f.forums["a"] = TestForum{25};
    f.type_forum(u("a"));
    f.click(f.window->查看);
    const ShownRows first = f.shown_rows();
    f.click(f.window->查看);
    QCOMPARE(f.shown_rows(), first);
    QCOMPARE(f.requested_pages(), (std::vector<std::string>{"1", "1"}));
}

void TestMainWindow::memberNamesAreShownWithReferencesDecoded() {
    WindowFixture f;
    f.server.set_handler([](const httplib::Request&, httplib::Response& response) {
        std::string page = testing_support::ranking_page(1, 3, std::string("3"));
        // Names as the service escapes them.
        const std::string names[] = {"Tom&amp;Jerry", "笑&#128512;", "&lt;b&gt;&bogus;"};
        for (int i = 0; i < 3; ++i) {
            const std::string plain = platform::utf8_to_gbk("成员" + std::to_string(i + 1));
            page.replace(page.find(plain + "</a>"), plain.size(), platform::utf8_to_gbk(names[i]));
        }
        response.set_content(page, "text/html");
    });
    f.type_forum(u("x"));
    f.click(f.window->查看);
    const ShownRows rows = f.shown_rows();
    QCOMPARE(rows.size(), std::size_t{3});
    QCOMPARE(rows[0][1], std::string("Tom&Jerry"));
    QCOMPARE(rows[1][1], std::string("笑\xF0\x9F\x98\x80"));
    QCOMPARE(rows[2][1], std::string("<b>&bogus;"));
}

void TestMainWindow::forumNameOutsideGbkIsSentAsAReference() {
    WindowFixture f;
    f.forums["猫&#128049;"] = TestForum{3};
    f.type_forum(u("猫\xF0\x9F\x90\xB1"));
    f.click(f.window->查看);
    QCOMPARE(f.server.requests().at(0).kw, platform::utf8_to_gbk("猫") + "&#128049;");
    QCOMPARE(f.shown_rows().size(), std::size_t{3});
    // The typed text itself is untouched.
    QCOMPARE(f.window->编辑框_贴吧->text(), u("猫\xF0\x9F\x90\xB1"));
}

void TestMainWindow::linkLabelOpensOnlyTheMakerAddress() {
    WindowFixture f;
    f.forums["a"] = TestForum{45};
    f.type_forum(u("a"));
    f.click(f.window->查看);
    const ShownRows before = f.shown_rows();
    QTest::mouseClick(f.window->标签1, Qt::LeftButton, Qt::ControlModifier, QPoint(70, 3));
    QTest::mouseClick(f.window->标签1, Qt::LeftButton);
    QTest::mouseClick(f.window->标签1, Qt::RightButton);
    QCOMPARE(f.opened_urls, (std::vector<QString>{u("http://maker.example"), u("http://maker.example")}));
    QCOMPARE(f.shown_rows(), before);
    QCOMPARE(f.page_box(), u("1"));
    QCOMPARE(f.member_label(), u("人数：45"));
    QCOMPARE(f.server.requests().size(), std::size_t{1});
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
