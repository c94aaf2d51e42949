// The real main window, offscreen, wired to a loopback server: downloads go through the shipped
// libcurl path; the message box, the browser and the pause are replaced by recorders so tests can
// watch them without a person. Every call of a service is logged in order.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"
#include "tests/support/page_builder.h"
#include "ui/main_window.h"

namespace testing_support {

// A QString from UTF-8 text, as the tests write the window's Chinese texts.
inline QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// What the window shows, as UTF-8: each row's five cells.
using ShownRows = std::vector<std::vector<std::string>>;

// The row the list shows for `member`, spelled out here rather than converted by the window's own
// code: rank, name, level, experience, and the rank change as "-", "↑" or "↓" with the amount
// (none for an unchanged rank).
std::vector<std::string> shown_row(const sample_forum::Member& member);

// The rows the list shows for a page_builder page of `rows` test members from `first_rank` on.
ShownRows shown_members(int first_rank, int rows, const std::string& name_prefix);

// How long the fixture's downloads may take (connecting, and in all): generous, so that a slow
// machine never turns a page into a time-out; a test of time-outs sets its own limits.
inline constexpr std::chrono::milliseconds kFixtureConnectTimeout{30'000};
inline constexpr std::chrono::milliseconds kFixtureTotalTimeout{60'000};
// How long a test waits for an event it needs (the window shown, a page arrived): enough for a
// sanitizer build on a loaded two-core machine; a wait ends as soon as its event comes.
inline constexpr std::chrono::milliseconds kFixtureEventBound{60'000};
inline constexpr int kFixtureEventBoundMs = static_cast<int>(kFixtureEventBound.count());  // for QTRY_*_WITH_TIMEOUT

class WindowFixture {
public:
    WindowFixture();
    ~WindowFixture();

    LoopbackServer server;
    std::unique_ptr<MainWindow> window;
    platform::Config config;

    // Serves forums by name (UTF-8 keys; the server decodes kw from GBK). Unknown names get 404.
    std::map<std::string, TestForum> forums;

    struct Message {
        QString text;
        QString title;
    };
    std::vector<Message> messages;
    std::vector<QString> opened_urls;
    std::vector<std::int32_t> pre_step_calls;
    QStringList log;  // "pre_step 205", "download <page>", "message <text>", "browser <url>"

    // Builds the window (again) with the current config.
    void rebuild();

    // The window's control whose objectName is `object_name` (UTF-8), found as qtbase's tests find
    // theirs: by that name, which is the window's contract. No such control of type T, or more than
    // one, ends the run with a message naming it, rather than a test that reads a null pointer.
    // Look it up again after rebuild(): the old window's controls are gone.
    template <typename T>
    T* control(const char* object_name) const {
        const QList<T*> found = window->findChildren<T*>(QString::fromUtf8(object_name));
        if (found.size() != 1) {
            qFatal("the window has %d controls of type %s named \"%s\"; expected one", static_cast<int>(found.size()),
                   T::staticMetaObject.className(), object_name);
        }
        return found.front();
    }

    void type_forum(const QString& name);
    void type_page(const QString& page);
    void click(QWidget* button);
    void press_enter(QWidget* target);

    ShownRows shown_rows() const;
    QString member_label() const;
    QString page_box() const;
    // The "pn" of every ranking request the server received, in order.
    std::vector<std::string> requested_pages() const;
};

}  // namespace testing_support
