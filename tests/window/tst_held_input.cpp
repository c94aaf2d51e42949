// Input held while a download waits has the effect it would have had right after it. Each row is
// a sequence of mouse and key input as the window system delivers it: typing into either box,
// selecting with Ctrl+A, Shift and the arrows or the mouse, then a button clicked or a key pressed.
// It is sent once while the query's page is held back by the server, and once after the query has
// ended; the pages asked of the server afterwards, the two boxes and the current page must be the
// same both times.
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/held_answer.h"
#include "tests/support/window_fixture.h"
#include "text/gbk.h"

using testing_support::u;
using testing_support::WindowFixture;

namespace {

// What one run leaves: every request after the query's own ("kw pn"), the boxes, the page.
struct Outcome {
    bool query_came_first = false;  // the server was asked for page 1 of "a" before anything else
    bool sent_during_download = false;
    std::vector<std::string> requests;
    QString forum_box;
    QString page_box;
    int current_page = 0;
};

}  // namespace

class TestHeldInput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void heldInputActsAsIfItCameAfterTheDownload_data();
    void heldInputActsAsIfItCameAfterTheDownload();

private:
    // Starts from the same state, clicks 查看 (page 1 held back when `held`), sends `steps` during
    // the download or after it, and returns what followed the query.
    Outcome run(const QStringList& steps, bool held);
    void send(const QStringList& steps);
    QPoint centre_of(const QString& name) const;
    void wait_until_quiet();

    std::unique_ptr<WindowFixture> f_;  // one window for the whole table
    std::mutex stall_mutex_;
    std::shared_ptr<testing_support::HeldAnswer> stall_;  // holds page 1 back while set
};

void TestHeldInput::initTestCase() {
    f_ = std::make_unique<WindowFixture>();
    f_->server.set_handler([this](const httplib::Request& request, httplib::Response& response) {
        const std::string name = text::gbk_to_utf8(request.get_param_value("kw"));
        const int page = std::atoi(request.get_param_value("pn").c_str());
        std::shared_ptr<testing_support::HeldAnswer> stall;
        {
            const std::lock_guard lock(stall_mutex_);
            stall = stall_;
        }
        if (stall && page == 1) stall->wait();
        response.set_content(testing_support::forum_page(testing_support::TestForum{200}, name, page),
                             "text/html; charset=GBK");
    });
}

void TestHeldInput::cleanupTestCase() {
    const std::lock_guard lock(stall_mutex_);
    if (stall_) stall_->release();
}

QPoint TestHeldInput::centre_of(const QString& name) const {
    const QWidget* control = f_->window->findChild<QWidget*>(name);
    if (control == nullptr) qFatal("no control named %s", qPrintable(name));
    return control->mapTo(f_->window.get(), control->rect().center());
}

// Steps: "click NAME" (the left button on a control's centre), "drag NAME" (the left button
// pressed near a box's left edge, moved to its right edge, released), "key SEQUENCE" (one key with
// its modifiers, as QKeySequence spells it), "type TEXT" (ASCII characters, one key each).
void TestHeldInput::send(const QStringList& steps) {
    QWindow* window = f_->window->windowHandle();
    for (const QString& step : steps) {
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const QString argument = step.section(QLatin1Char(' '), 1);
        if (verb == u("click")) {
            QTest::mouseClick(window, Qt::LeftButton, {}, centre_of(argument));
        } else if (verb == u("drag")) {
            const QWidget* box = f_->window->findChild<QWidget*>(argument);
            const QPoint left = box->mapTo(f_->window.get(), QPoint(3, box->height() / 2));
            const QPoint right = box->mapTo(f_->window.get(), QPoint(box->width() - 3, box->height() / 2));
            QTest::mousePress(window, Qt::LeftButton, {}, left);
            QTest::mouseMove(window, (left + right) / 2);
            QTest::mouseMove(window, right);
            QTest::mouseRelease(window, Qt::LeftButton, {}, right);
        } else if (verb == u("key")) {
            const QKeyCombination key = QKeySequence::fromString(argument)[0];
            QTest::keyClick(window, key.key(), key.keyboardModifiers());
        } else if (verb == u("type")) {
            for (const QChar c : argument) QTest::keyClick(window, c.toLatin1());
        } else {
            QFAIL(qPrintable(u("unknown step: ") + step));
        }
    }
}

// Until the server has been asked nothing new for a while: the held input and whatever it
// started have run (the pause before a step is a recorder here, and pages come at once).
void TestHeldInput::wait_until_quiet() {
    std::size_t seen = f_->server.requests().size();
    for (int quiet = 0; quiet < 4;) {
        QTest::qWait(100);
        const std::size_t now = f_->server.requests().size();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
}

Outcome TestHeldInput::run(const QStringList& steps, bool held) {
    auto* forum_box = f_->control<QLineEdit>("编辑框_贴吧");
    auto* page_box = f_->control<QLineEdit>("编辑框_页数");
    forum_box->setText(u("a"));
    page_box->setText(u("9"));
    f_->control<QWidget>("超级列表框1")->setFocus();
    f_->server.clear_requests();
    {
        const std::lock_guard lock(stall_mutex_);
        stall_ = held ? std::make_shared<testing_support::HeldAnswer>() : nullptr;
    }
    bool sent = false;
    if (held) {
        QTimer::singleShot(300, f_->window.get(), [&] {
            send(steps);
            sent = true;
            const std::lock_guard lock(stall_mutex_);
            stall_->release();
        });
    }
    QTest::mouseClick(f_->window->windowHandle(), Qt::LeftButton, {}, centre_of(u("查看")));
    // The click returns once the query has ended: a held run's input went in while it waited.
    Outcome outcome;
    outcome.sent_during_download = sent;
    if (!held) send(steps);
    wait_until_quiet();

    const std::vector<testing_support::ReceivedRequest> requests = f_->server.requests();
    for (std::size_t k = 1; k < requests.size(); ++k) {
        outcome.requests.push_back(text::gbk_to_utf8(requests[k].kw) + " " + requests[k].pn);
    }
    outcome.query_came_first = !requests.empty() && requests.front().kw == "a" && requests.front().pn == "1";
    outcome.forum_box = forum_box->text();
    outcome.page_box = page_box->text();
    outcome.current_page = f_->window->state().current_page;
    return outcome;
}

void TestHeldInput::heldInputActsAsIfItCameAfterTheDownload_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<std::vector<std::string>>("requests");  // what the steps ask for, after the query
    const auto row = [](const char* name, const char* steps, std::vector<std::string> requests) {
        QTest::newRow(name) << u(steps).split(u(", ")) << requests;
    };
    row("page box: Ctrl+A, a digit, 跳页", "click 编辑框_页数, key Ctrl+A, type 3, click 按钮_跳页", {"a 3"});
    row("page box: End, BackSpace, a digit, 跳页", "click 编辑框_页数, key End, key Backspace, type 3, click 按钮_跳页",
        {"a 3"});
    row("page box: End, Shift+Left, a digit, 跳页",
        "click 编辑框_页数, key End, key Shift+Left, type 4, click 按钮_跳页", {"a 4"});
    row("page box: End, Shift+Home, digits, Enter (unbound), 跳页",
        "click 编辑框_页数, key End, key Shift+Home, type 25, key Return, click 按钮_跳页", {"a 10"});
    row("page box: selected with the mouse, a digit, 跳页", "drag 编辑框_页数, type 2, click 按钮_跳页", {"a 2"});
    row("page box: Ctrl+A, a digit, Tab to 跳页, Space", "click 编辑框_页数, key Ctrl+A, type 5, key Tab, key Space",
        {"a 5"});
    row("page box: Ctrl+A, a digit, then 下一页", "click 编辑框_页数, key Ctrl+A, type 7, click 按钮_下一页", {"a 2"});
    row("forum box: Ctrl+A, a name, Enter", "click 编辑框_贴吧, key Ctrl+A, type b, key Return", {"b 1"});
    row("forum box: selected with the mouse, a name, 查看", "drag 编辑框_贴吧, type bc, click 查看", {"bc 1"});
    row("forum box: Home, Shift+End, a name, 上一页 then 下一页",
        "click 编辑框_贴吧, key Home, key Shift+End, type b, click 按钮_上一页, click 按钮_下一页", {"b 2"});
    row("forum box: End, a letter, Tab to 查看, Space", "click 编辑框_贴吧, key End, type x, key Tab, key Space",
        {"ax 1"});
}

void TestHeldInput::heldInputActsAsIfItCameAfterTheDownload() {
    QFETCH(QStringList, steps);
    QFETCH(std::vector<std::string>, requests);
    const Outcome after = run(steps, false);
    const Outcome during = run(steps, true);
    QVERIFY(after.query_came_first);
    QVERIFY(during.query_came_first);
    QVERIFY(during.sent_during_download);
    // The row's own expectation keeps the reference run honest.
    QCOMPARE(after.requests, requests);
    QCOMPARE(during.requests, after.requests);
    QCOMPARE(during.forum_box, after.forum_box);
    QCOMPARE(during.page_box, after.page_box);
    QCOMPARE(during.current_page, after.current_page);
}

QTEST_MAIN(TestHeldInput)
#include "tst_held_input.moc"
