#include "tests/support/window_fixture.h"

#include <QTest>
#include <cstdlib>

#include "tests/support/environment.h"
#include "text/gbk.h"
#include "text/text.h"

namespace testing_support {

std::vector<std::string> shown_row(const sample_forum::Member& member) {
    const char* const arrows[] = {"-", "↑", "↓"};
    const bool unchanged = member.change == sample_forum::RankChange::unchanged;
    return {
        std::to_string(member.rank), member.name, std::to_string(member.level), std::to_string(member.experience),
        arrows[static_cast<int>(member.change)] + (unchanged ? std::string() : std::to_string(member.change_amount))};
}

ShownRows shown_members(int first_rank, int rows, const std::string& name_prefix) {
    ShownRows shown;
    for (int rank = first_rank; rank < first_rank + rows; ++rank)
        shown.push_back(shown_row(test_member(rank, name_prefix)));
    return shown;
}

WindowFixture::WindowFixture() {
    testing_support::unset_proxy_variables();
    config.web_host = server.host();
    config.image_host = "img.test";
    config.maker_host = "maker.example";
    // A download from the loopback server takes milliseconds, but a sanitizer build on a loaded
    // machine can take seconds: the limits only bound a test that would otherwise hang, and a test
    // that needs a time-out to fire sets its own.
    config.http.connect_timeout = kFixtureConnectTimeout;
    config.http.total_timeout = kFixtureTotalTimeout;

    server.set_handler([this](const httplib::Request& request, httplib::Response& response) {
        const std::string name = text::gbk_to_utf8(request.get_param_value("kw"));
        const auto forum = forums.find(name);
        if (forum == forums.end()) {
            response.status = 404;
            response.set_content("<html>no such forum</html>", "text/html");
            return;
        }
        response.set_content(forum_page(forum->second, name, text::text_to_integer(request.get_param_value("pn"))),
                             "text/html; charset=GBK");
    });
    rebuild();
}

WindowFixture::~WindowFixture() = default;

void WindowFixture::rebuild() {
    WindowServices services = real_window_services(config);
    auto download = services.download;
    // The download and the pause run on the window's worker thread, one at a time while the GUI
    // thread waits; tests read what they record once the operation has ended.
    services.download = [this, download](const ranking::RankingRequest& request, const std::atomic<bool>& cancel) {
        log << QStringLiteral("download %1").arg(request.page);
        return download(request, cancel);
    };
    services.message = [this](QWidget*, const QString& text, const QString& title) {
        messages.push_back({text, title});
        log << QStringLiteral("message ") + text;
    };
    services.open_browser = [this](const QString& url) {
        opened_urls.push_back(url);
        log << QStringLiteral("browser ") + url;
    };
    services.pause_milliseconds = [this](std::int32_t argument) {
        pre_step_calls.push_back(argument);
        log << QStringLiteral("pre_step %1").arg(argument);
    };
    window.reset();
    window = std::make_unique<MainWindow>(config, std::move(services));
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), kFixtureEventBoundMs)) {
        qWarning("the test window was not exposed within %d ms", kFixtureEventBoundMs);
    }
}

namespace {
// Types `text` into an edit box as one key event carrying the text, as an input method delivers
// Chinese (QTest's key clicks only know ASCII). The box's validator still applies.
void type_into(QLineEdit* box, const QString& text) {
    box->clear();
    box->setFocus();
    if (!text.isEmpty()) QTest::sendKeyEvent(QTest::Press, box, Qt::Key_unknown, text, Qt::NoModifier);
}
}  // namespace

void WindowFixture::type_forum(const QString& name) { type_into(control<QLineEdit>("编辑框_贴吧"), name); }
void WindowFixture::type_page(const QString& page) { type_into(control<QLineEdit>("编辑框_页数"), page); }

void WindowFixture::click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

void WindowFixture::press_enter(QWidget* target) {
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
}

ShownRows WindowFixture::shown_rows() const {
    ShownRows rows;
    const QAbstractItemModel* list = control<QTreeView>("超级列表框1")->model();
    for (int i = 0; i < list->rowCount(); ++i) {
        std::vector<std::string> cells;
        for (int column = 0; column < list->columnCount(); ++column) {
            cells.push_back(list->index(i, column).data().toString().toStdString());
        }
        rows.push_back(cells);
    }
    return rows;
}

QString WindowFixture::member_label() const { return control<QLabel>("标签_会员数")->text(); }
QString WindowFixture::page_box() const { return control<QLineEdit>("编辑框_页数")->text(); }

std::vector<std::string> WindowFixture::requested_pages() const {
    std::vector<std::string> pages;
    for (const ReceivedRequest& request : server.requests()) pages.push_back(request.pn);
    return pages;
}

}  // namespace testing_support
