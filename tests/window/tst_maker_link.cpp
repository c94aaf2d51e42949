// The maker's link label opens the configured maker address and nothing else, whatever the user
// does to it: every button, modifier, position, double click, drag, wheel and key. Besides the
// window's browser service, anything handed to QDesktopServices directly is caught and must never
// happen.
#include <QDesktopServices>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

#include <functional>

#include "tests/support/window_fixture.h"

using testing_support::WindowFixture;

namespace {

using testing_support::u;

using Gesture = std::function<void(QLabel* label)>;

struct GestureRow {
    const char* name;
    Gesture gesture;
    int opens;  // how many times the maker address is opened
};

// A double click is two presses of the button, and each press opens the address.
constexpr int kDoubleClickOpens = 2;

QPoint centre(QLabel* label) { return label->rect().center(); }

void press(QLabel* label, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at) {
    QTest::mousePress(label, button, modifiers, at);
    QTest::mouseRelease(label, button, modifiers, at);
}

const GestureRow kGestures[] = {
    {"left click", [](QLabel* l) { QTest::mouseClick(l, Qt::LeftButton); }, 1},
    {"left click at the top-left pixel", [](QLabel* l) { press(l, Qt::LeftButton, {}, QPoint(0, 0)); }, 1},
    {"left click at the bottom-right pixel",
     [](QLabel* l) { press(l, Qt::LeftButton, {}, QPoint(l->width() - 1, l->height() - 1)); }, 1},
    {"ctrl+left click", [](QLabel* l) { press(l, Qt::LeftButton, Qt::ControlModifier, centre(l)); }, 1},
    {"shift+alt+meta+left click",
     [](QLabel* l) { press(l, Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier, centre(l)); }, 1},
    {"left press without release", [](QLabel* l) { QTest::mousePress(l, Qt::LeftButton); }, 1},
    {"left release without press", [](QLabel* l) { QTest::mouseRelease(l, Qt::LeftButton); }, 0},
    {"three left clicks",
     [](QLabel* l) {
         for (int i = 0; i < 3; ++i) QTest::mouseClick(l, Qt::LeftButton);
     },
     3},
    // As a real double click arrives: press, release, then the second press as a double click.
    // Each press opens the address, the second one too.
    {"double click",
     [](QLabel* l) {
         QTest::mouseClick(l, Qt::LeftButton);
         QTest::mouseDClick(l, Qt::LeftButton);
     },
     kDoubleClickOpens},
    {"drag from the label out of it",
     [](QLabel* l) {
         QTest::mousePress(l, Qt::LeftButton, {}, centre(l));
         QTest::mouseMove(l, QPoint(l->width() + 40, l->height() + 40));
         QTest::mouseRelease(l, Qt::LeftButton, {}, QPoint(l->width() + 40, l->height() + 40));
     },
     1},
    {"right click", [](QLabel* l) { QTest::mouseClick(l, Qt::RightButton); }, 0},
    {"middle click", [](QLabel* l) { QTest::mouseClick(l, Qt::MiddleButton); }, 0},
    {"back and forward buttons",
     [](QLabel* l) {
         QTest::mouseClick(l, Qt::BackButton);
         QTest::mouseClick(l, Qt::ForwardButton);
     },
     0},
    {"hovering", [](QLabel* l) { QTest::mouseMove(l, centre(l)); }, 0},
    {"wheel",
     [](QLabel* l) {
         QWheelEvent wheel(QPointF(centre(l)), QPointF(l->mapToGlobal(centre(l))), QPoint(), QPoint(0, 120),
                           Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
         QCoreApplication::sendEvent(l, &wheel);
     },
     0},
    {"return, space and enter sent to the label",
     [](QLabel* l) {
         for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) QTest::keyClick(l, key);
     },
     0},
    {"tabbing through the window pressing return and space",
     [](QLabel* l) {
         QWidget* window = l->window();
         window->activateWindow();
         for (int i = 0; i < 12; ++i) {
             QTest::keyClick(window, Qt::Key_Tab);
             if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && !qobject_cast<QPushButton*>(focus)) {
                 QTest::keyClick(focus, Qt::Key_Space);
             }
         }
     },
     0},
};

}  // namespace

class TestMakerLink : public QObject {
    Q_OBJECT

public slots:
    // Receives whatever is handed to QDesktopServices for the schemes a link could use.
    void opened(const QUrl& url) { direct_.push_back(url); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void onlyTheMakerAddressOpens_data();
    void onlyTheMakerAddressOpens();
    void theAddressIsTheConfiguredHost_data();
    void theAddressIsTheConfiguredHost();

private:
    std::vector<QUrl> direct_;
    static constexpr const char* kSchemes[] = {"http", "https", "file", "mailto", "ftp"};
};

void TestMakerLink::initTestCase() {
    for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(u(scheme), this, "opened");
    // The catch works: a direct open lands here, not in a browser.
    QDesktopServices::openUrl(QUrl(u("https://probe.test/")));
    QCOMPARE(direct_.size(), std::size_t{1});
    direct_.clear();
}

void TestMakerLink::cleanupTestCase() {
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(u(scheme));
}

void TestMakerLink::onlyTheMakerAddressOpens_data() {
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < std::size(kGestures); ++i) QTest::newRow(kGestures[i].name) << static_cast<int>(i);
}

void TestMakerLink::onlyTheMakerAddressOpens() {
    QFETCH(int, index);
    const GestureRow& row = kGestures[index];
    WindowFixture f;
    direct_.clear();
    kGestures[index].gesture(f.control<QLabel>("标签1"));
    QCOMPARE(f.opened_urls, std::vector<QString>(static_cast<std::size_t>(row.opens), u("http://maker.example")));
    QVERIFY2(direct_.empty(), qPrintable(direct_.empty() ? QString() : direct_.front().toString()));
}

void TestMakerLink::theAddressIsTheConfiguredHost_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("url");
    QTest::newRow("plain host") << u("korvel-ranvik.example") << u("http://korvel-ranvik.example");
    QTest::newRow("host and port") << u("127.0.0.1:9") << u("http://127.0.0.1:9");
    QTest::newRow("host with a path and query") << u("maker.example/a?b=1&c=2") << u("http://maker.example/a?b=1&c=2");
}

void TestMakerLink::theAddressIsTheConfiguredHost() {
    QFETCH(QString, host);
    QFETCH(QString, url);
    WindowFixture f;
    f.config.maker_host = host.toStdString();
    f.rebuild();
    direct_.clear();
    QTest::mouseClick(f.control<QLabel>("标签1"), Qt::LeftButton);
    QTest::mouseClick(f.control<QLabel>("标签1"), Qt::RightButton);
    QCOMPARE(f.opened_urls, std::vector<QString>{url});
    QVERIFY(direct_.empty());
}

QTEST_MAIN(TestMakerLink)
#include "tst_maker_link.moc"
