// Paging through the ranking with the real window against a loopback server: previous, next and
// jump, their limits and messages, and the pause before each step.
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "tests/support/window_fixture.h"
#include "text/gbk.h"

using testing_support::TestForum;
using testing_support::WindowFixture;

namespace {
using testing_support::u;
const QString kFirstPage = u("已经是第一页了");
const QString kLastPage = u("已经是最后一页了");
const QString kTitle = u("提示:");

// A window that has queried page 1 of forum "f" with `members` members.
void query(WindowFixture& f, int members, const char* forum = "f") {
    f.forums[forum] = TestForum{members};
    f.type_forum(u(forum));
    f.click(f.control<QPushButton>("查看"));
    // Clearing here leaves requested_pages(), the server's requests and the log holding only what
    // a test's own clicks cause, not the page 1 fetch of the query itself.
    f.server.clear_requests();
    f.log.clear();
}
}  // namespace

class TestPageNavigation : public QObject {
    Q_OBJECT

private slots:
    void nextStepsOrRefusesByTheMemberCount_data();
    void nextStepsOrRefusesByTheMemberCount();
    void previousAtPageOneRefusesAndChangesNothing();
    void previousStepsBackAndRewritesThePageBox();
    void jumpLandsWithinTheLastPage_data();
    void jumpLandsWithinTheLastPage();
    void jumpToTheShownPageFetchesItAgain();
    void withNoMembersJumpGoesToPageZeroAndPreviousKeepsGoingDown();
    void everyStepReadsTheForumNameAnew();
    void limitsUseTheCountStoredBeforeTheClick();
    void pauseComesBeforeEveryStepAndNeverBeforeAJump();
    void shippedMessageBoxIsModalWithOkOnly();
};

void TestPageNavigation::nextStepsOrRefusesByTheMemberCount_data() {
    QTest::addColumn<int>("members");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("expected");  // per click: the page reached, or "last" for the message
    // Next is refused once current_page × 20 reaches the member count: with 40 members page 1
    // steps to 2 since 20 < 40, then 40 ≥ 40 gives the last-page message.
    QTest::newRow("40") << 40 << 2 << QStringList{u("2"), u("last")};
    // 20 and 40 are both below 45, so pages 2 and 3 are reached; at page 3, 60 ≥ 45 refuses.
    QTest::newRow("45") << 45 << 3 << QStringList{u("2"), u("3"), u("last")};
    QTest::newRow("19") << 19 << 1 << QStringList{u("last")};
    QTest::newRow("21") << 21 << 2 << QStringList{u("2"), u("last")};
    // With 0 members even page 1 is refused, since 20 ≥ 0, and a second click refuses again.
    QTest::newRow("0") << 0 << 2 << QStringList{u("last"), u("last")};
}

void TestPageNavigation::nextStepsOrRefusesByTheMemberCount() {
    QFETCH(int, members);
    QFETCH(int, clicks);
    QFETCH(QStringList, expected);
    WindowFixture f;
    query(f, members);
    std::vector<std::string> fetched;
    for (int i = 0; i < clicks; ++i) {
        // Message count and page box are sampled before each click, so a refusal can be checked as
        // adding exactly one message and leaving the box as it was.
        const std::size_t messages = f.messages.size();
        const QString page_before = f.page_box();
        f.click(f.control<QPushButton>("按钮_下一页"));
        if (expected[i] == u("last")) {
            QCOMPARE(f.messages.size(), messages + 1);
            QCOMPARE(f.messages.back().text, kLastPage);
            QCOMPARE(f.messages.back().title, kTitle);
            QCOMPARE(f.page_box(), page_before);
        } else {
            QCOMPARE(f.messages.size(), messages);
            QCOMPARE(f.page_box(), expected[i]);
            QCOMPARE(QString::number(f.window->state().current_page), expected[i]);
            fetched.push_back(expected[i].toStdString());
        }
    }
    // The server saw exactly the pages stepped to, in order.
    QCOMPARE(f.requested_pages(), fetched);
}

void TestPageNavigation::previousAtPageOneRefusesAndChangesNothing() {
    WindowFixture f;
    query(f, 45);
    const auto rows = f.shown_rows();
    // The typed 3 is ignored: previous works from the stored current page, still 1, so it refuses
    // and the box keeps the typed text.
    f.type_page(u("3"));
    f.click(f.control<QPushButton>("按钮_上一页"));
    QCOMPARE(f.messages.size(), std::size_t{1});
    QCOMPARE(f.messages[0].text, kFirstPage);
    QCOMPARE(f.messages[0].title, kTitle);
    QCOMPARE(f.shown_rows(), rows);
    QCOMPARE(f.page_box(), u("3"));
    QCOMPARE(f.window->state().current_page, 1);
    // A refused step sends no request to the server.
    QVERIFY(f.server.requests().empty());
}

void TestPageNavigation::previousStepsBackAndRewritesThePageBox() {
    WindowFixture f;
    query(f, 100);
    f.click(f.control<QPushButton>("按钮_下一页"));
    f.click(f.control<QPushButton>("按钮_下一页"));
    // The box is overwritten with 77, yet previous steps from the stored page 3 to 2 and writes
    // "2" back into the box.
    f.type_page(u("77"));
    f.click(f.control<QPushButton>("按钮_上一页"));
    QCOMPARE(f.page_box(), u("2"));
    // The first row of page 2 has rank 21, that is (2 − 1) × 20 + 1.
    QCOMPARE(f.shown_rows().front().front(), std::string("21"));
    QCOMPARE(f.requested_pages(), (std::vector<std::string>{"2", "3", "2"}));
    QVERIFY(f.messages.empty());
}

void TestPageNavigation::jumpLandsWithinTheLastPage_data() {
    QTest::addColumn<int>("members");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("page");
    QTest::newRow("45, 2") << 45 << u("2") << 2;
    QTest::newRow("45, 3: partly filled last page") << 45 << u("3") << 3;
    // Jump clamps to the last page, the member count divided by 20 rounded up: 45 gives 3, 40
    // gives 2, and 615 gives 31 because 30 × 20 = 600 < 615.
    QTest::newRow("45, 7: beyond the last page") << 45 << u("7") << 3;
    QTest::newRow("40, 3: beyond a full last page") << 40 << u("3") << 2;
    QTest::newRow("615, 100") << 615 << u("100") << 31;
    // A negative entry is taken by its absolute value; an empty box lands on page 0.
    QTest::newRow("45, -2: the absolute value") << 45 << u("-2") << 2;
    QTest::newRow("45, empty box") << 45 << QString() << 0;
}

void TestPageNavigation::jumpLandsWithinTheLastPage() {
    QFETCH(int, members);
    QFETCH(QString, typed);
    QFETCH(int, page);
    WindowFixture f;
    query(f, members);
    f.type_page(typed);
    f.click(f.control<QPushButton>("按钮_跳页"));
    QCOMPARE(f.window->state().current_page, page);
    QCOMPARE(f.page_box(), QString::number(page));
    QCOMPARE(f.requested_pages(), (std::vector<std::string>{std::to_string(page)}));
    QVERIFY(f.messages.empty());
    // Expected rows: a full 20 unless it is a partly filled last page, e.g. 45 members on page 3
    // leaves 45 − 40 = 5; page 0 shows none.
    const int rows = page >= 1 ? std::min(20, members - (page - 1) * 20) : 0;
    QCOMPARE(int(f.shown_rows().size()), rows);
}

void TestPageNavigation::jumpToTheShownPageFetchesItAgain() {
    WindowFixture f;
    query(f, 45);
    // Jumping to the page already shown is not skipped: both clicks fetch page 1.
    f.type_page(u("1"));
    f.click(f.control<QPushButton>("按钮_跳页"));
    f.click(f.control<QPushButton>("按钮_跳页"));
    QCOMPARE(f.requested_pages(), (std::vector<std::string>{"1", "1"}));
    QCOMPARE(f.shown_rows().size(), std::size_t{20});
}

void TestPageNavigation::withNoMembersJumpGoesToPageZeroAndPreviousKeepsGoingDown() {
    WindowFixture f;
    f.forums["f"] = TestForum{0, false};  // pages state no count: M stays 0
    f.type_forum(u("f"));
    f.click(f.control<QPushButton>("查看"));
    f.server.clear_requests();
    f.type_page(u("5"));
    // With a count of 0 the last page is 0, so jumping to 5 lands on page 0.
    f.click(f.control<QPushButton>("按钮_跳页"));
    QCOMPARE(f.page_box(), u("0"));
    // Previous refuses only at page 1, so from 0 it goes on to -1 and then -2 without any message.
    f.click(f.control<QPushButton>("按钮_上一页"));
    QCOMPARE(f.page_box(), u("-1"));
    f.click(f.control<QPushButton>("按钮_上一页"));
    QCOMPARE(f.page_box(), u("-2"));
    QCOMPARE(f.window->state().current_page, -2);
    QVERIFY(f.messages.empty());
    // From a negative page, next moves up by one even with no members.
    f.click(f.control<QPushButton>("按钮_下一页"));
    QCOMPARE(f.page_box(), u("-1"));
    // Every move fetched its page, negative numbers included, in the order taken.
    QCOMPARE(f.requested_pages(), (std::vector<std::string>{"0", "-1", "-2", "-1"}));
}

void TestPageNavigation::everyStepReadsTheForumNameAnew() {
    WindowFixture f;
    query(f, 100, "one");
    f.forums["two"] = TestForum{100};
    // The box now names "two" while the stored count came from the query of "one"; each step sends
    // whatever name the box holds when clicked.
    f.type_forum(u("two"));
    f.click(f.control<QPushButton>("按钮_下一页"));
    f.type_forum(u("one"));
    f.type_page(u("4"));
    f.click(f.control<QPushButton>("按钮_跳页"));
    const auto requests = f.server.requests();
    QCOMPARE(requests.size(), std::size_t{2});
    QCOMPARE(requests[0].kw, std::string("two"));
    QCOMPARE(requests[0].pn, std::string("2"));
    QCOMPARE(requests[1].kw, std::string("one"));
    QCOMPARE(requests[1].pn, std::string("4"));
    // The first row of page 4 of "one" carries rank 61, that is (4 − 1) × 20 + 1.
    QCOMPARE(f.shown_rows().front()[1], std::string("one成员61"));
}

void TestPageNavigation::limitsUseTheCountStoredBeforeTheClick() {
    WindowFixture f;
    query(f, 40, "small");
    f.forums["big"] = TestForum{100};
    f.type_forum(u("big"));
    // Page 1 of 40 members: the step is allowed and brings big's count of 100 along.
    f.click(f.control<QPushButton>("按钮_下一页"));
    QCOMPARE(f.page_box(), u("2"));
    // The member label is updated from the page just fetched, so big's 100 replaces small's 40 and
    // is used by the next limit check.
    QCOMPARE(f.member_label(), u("人数：100"));
    // The count of 100 now allows page 3.
    f.click(f.control<QPushButton>("按钮_下一页"));
    QCOMPARE(f.page_box(), u("3"));

    // The other way round: at page 2 of big, switching to small does not refuse until small's
    // count has arrived with a refresh.
    WindowFixture g;
    query(g, 100, "big");
    g.click(g.control<QPushButton>("按钮_下一页"));
    g.forums["small"] = TestForum{40};
    g.type_forum(u("small"));
    g.click(g.control<QPushButton>("按钮_下一页"));  // limit from 100: page 3 allowed; small's page 3 is empty
    QCOMPARE(g.page_box(), u("3"));
    QVERIFY(g.shown_rows().empty());
    // After that step the label shows small's 40, the count the following click is checked
    // against.
    QCOMPARE(g.member_label(), u("人数：40"));
    g.click(g.control<QPushButton>("按钮_下一页"));  // now 3 × 20 ≥ 40
    QCOMPARE(g.messages.size(), std::size_t{1});
    QCOMPARE(g.messages[0].text, kLastPage);
}

void TestPageNavigation::pauseComesBeforeEveryStepAndNeverBeforeAJump() {
    WindowFixture f;
    // With 25 members page 1 can step to 2 since 20 < 25, while page 2 cannot since 40 ≥ 25.
    query(f, 25);
    f.click(f.control<QPushButton>("按钮_上一页"));  // refused
    f.click(f.control<QPushButton>("按钮_下一页"));  // to 2
    f.click(f.control<QPushButton>("按钮_下一页"));  // refused
    f.type_page(u("1"));
    f.click(f.control<QPushButton>("按钮_跳页"));    // no pause
    f.click(f.control<QPushButton>("按钮_上一页"));  // refused
    // Every previous or next click logs the pause first, even when it ends in a refusal; the jump
    // goes straight to its download with no pause.
    QCOMPARE(f.log, (QStringList{u("pre_step 205"), u("message ") + kFirstPage, u("pre_step 205"), u("download 2"),
                                 u("pre_step 205"), u("message ") + kLastPage, u("download 1"), u("pre_step 205"),
                                 u("message ") + kFirstPage}));
    // Four step clicks give four pauses, each passed 205.
    QCOMPARE(f.pre_step_calls, (std::vector<std::int32_t>{205, 205, 205, 205}));
}

void TestPageNavigation::shippedMessageBoxIsModalWithOkOnly() {
    WindowFixture f;
    // The real services are used instead of the fixture's recording ones, so an actual QMessageBox
    // comes up.
    const WindowServices shipped = real_window_services(f.config);
    QString title, text;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    QWidget* parent = nullptr;
    // Answer the box the way a person would, once it is up.
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        // Stopping the timer first means the box is read and accepted once; accept() closes it and
        // lets message() return.
        answer.stop();
        title = box->windowTitle();
        text = box->text();
        buttons = box->standardButtons();
        modal = box->isModal();
        parent = box->parentWidget();
        box->accept();
    });
    answer.start();
    shipped.message(f.window.get(), kLastPage, kTitle);
    QVERIFY(modal);
    // The box must be parented to the window passed to message().
    QCOMPARE(parent, static_cast<QWidget*>(f.window.get()));
    QCOMPARE(title, kTitle);
    QCOMPARE(text, kLastPage);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

QTEST_MAIN(TestPageNavigation)
#include "tst_page_navigation.moc"
