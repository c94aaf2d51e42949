// The real window, offscreen, against servers on 127.0.0.1 that misbehave in every way we know
// of, one named row per fault. Each row runs the same story on a fresh window: a good query sets a
// list, a member count and page 1; a query for the faulty forum and a step to its next page meet
// the fault; a good query afterwards works again. After each faulty call the window shows the
// members written in the bytes that arrived, cell by cell as the row spells them out (none when
// the download failed), the previous member count unless a page brought a new one, the page number
// the operation set; the call comes back within the row's own bounds; and 标签_状态 says why the
// list is empty: the cause of a failed download, or that the page held no ranking and which host
// it came from.
#include <QElapsedTimer>
#include <QTest>

#include <zlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/loopback_server.h"
#include "tests/support/seeded_random.h"
#include "tests/support/window_fixture.h"
#include "text/gbk.h"
#include "ui/widget_text.h"

using namespace std::chrono_literals;
using testing_support::LoopbackServer;
using testing_support::ranking_page;
using testing_support::RawConnection;
using testing_support::ReceivedRequest;
using testing_support::shown_members;
using testing_support::ShownRows;
using testing_support::WindowFixture;

namespace {

using testing_support::u;

// Short limits so that the whole table runs in seconds.
constexpr auto kConnectTimeout = 500ms;
constexpr auto kTotalTimeout = 1500ms;
platform::HttpLimits test_limits() {
    platform::HttpLimits limits;
    limits.connect_timeout = kConnectTimeout;
    limits.total_timeout = kTotalTimeout;
    limits.max_body_bytes = 256 * 1024;
    limits.max_redirects = 5;
    return limits;
}

// Slack over a time-out for the call to come back, and under it for a row to prove it waited.
constexpr auto kReturnSlack = 1000ms;
constexpr auto kWaitSlack = 100ms;
// A connection that never completes must end on the connect time-out, not on the total one: its
// row's bound lies between the two.
constexpr auto kConnectReturnSlack = 700ms;
static_assert(kConnectTimeout + kConnectReturnSlack < kTotalTimeout);
// A server that stalls gives up after this long, so that a client without time-outs makes the
// row fail instead of hanging the suite.
constexpr auto kStallLimit = 15s;

// The good forum: 615 members, 20 on each page.
constexpr const char* kGoodCount = "615";
std::string good_page(const std::string& pn) {
    const int page = std::max(1, std::atoi(pn.c_str()));
    return ranking_page((page - 1) * 20 + 1, 20, std::string(kGoodCount), "好");
}

// What an error or redirect response carries: markup the parser would read as five members and a
// count, so that showing it by mistake cannot go unnoticed.
std::string error_body(const char* title) {
    return "<html><body><h1>" + std::string(title) + "</h1>" + ranking_page(1, 5, std::string("999"), "错");
}

std::string gzip(const std::string& in) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, in.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string random_bytes(std::size_t size, unsigned seed) {
    testing_support::SeededRandom random(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random.next() & 0xFF);
    return out;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Where the faulty forum's requests go.
enum class Via {
    http_server,        // the fixture's loopback server, through a handler
    raw_server,         // a second loopback server, through a fault
    raw_refusing,       // the raw listener's port with nothing listening
    raw_dropping_syns,  // the raw listener's port with its accept queue full
};

struct Context {
    std::string other_host;  // another server a redirect may lead to
    int other_port;          // the same server, to be reached as "localhost"
    int dead_port;           // nothing listens here
};

struct Fault {
    Via via = Via::http_server;
    LoopbackServer::Handler http;
    LoopbackServer::Fault raw;
    ShownRows rows;                      // what the list shows afterwards, cell by cell (UTF-8)
    std::optional<std::string> count;    // the member count the page carries, if any
    std::chrono::milliseconds waits{0};  // a time-out row must wait this long at least
    std::chrono::milliseconds within = kTotalTimeout + kReturnSlack;  // and come back within this
    QString status;                                                   // what 标签_状态 says afterwards
    bool other_host_asked = true;  // false: the other server must not be asked anything
};

LoopbackServer::Handler respond(int status, std::string body, const char* type = "text/html") {
    return [status, body, type](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, type);
    };
}

LoopbackServer::Handler redirect(std::function<std::string(const httplib::Request&)> location) {
    return [location](const httplib::Request& request, httplib::Response& response) {
        response.set_redirect(location(request), 302);
        response.set_content(error_body("Moved"), "text/html");
    };
}

Fault over_http(LoopbackServer::Handler handler) {
    Fault fault;
    fault.http = std::move(handler);
    return fault;
}

Fault over_raw(LoopbackServer::Fault behaviour) {
    Fault fault;
    fault.via = Via::raw_server;
    fault.raw = std::move(behaviour);
    return fault;
}

Fault on_closed_port(Via via) {
    Fault fault;
    fault.via = via;
    return fault;
}

// The call waits for `timeout` to end it: at least that long (less a little), and not much longer.
Fault ended_by(Fault fault, std::chrono::milliseconds timeout, std::chrono::milliseconds slack) {
    fault.waits = timeout - kWaitSlack;
    fault.within = timeout + slack;
    return fault;
}

// The download fails; 标签_状态 names the cause (UTF-8).
Fault fails(Fault fault, const QString& cause) {
    fault.rows.clear();
    fault.count.reset();
    fault.status = u("下载失败：") + cause;
    return fault;
}
Fault fails(Fault fault, const char* cause) { return fails(std::move(fault), u(cause)); }

// A page arrives and the list shows `rows`; `status` is what 标签_状态 says of it (UTF-8, "" when
// shown).
Fault shows(Fault fault, ShownRows rows, std::optional<std::string> count, const char* status) {
    fault.rows = std::move(rows);
    fault.count = std::move(count);
    fault.status = u(status);
    return fault;
}

constexpr const char* kShown = "";
// What the list shows for a byte that starts no GBK character (UTF-8).
const std::string kReplacement = "\xEF\xBF\xBD";
constexpr const char* kNoRanking = "这一页没有排名";
// A page whose cells do not line up with its ranks.
constexpr const char* kLayoutChanged = "这一页的版面可能已改变：有的栏目可能与会员错位";
// A page that lists the ranks of another page than the one asked for.
constexpr const char* kNotThePageAsked = "这一页列出的名次不是所要的那一页的：服务器的名单可能到此为止";

const std::string kOtherPage = ranking_page(1, 3, std::string("77"), "他处");
// What the service's verification host answers, 200 with no ranking in it.
const std::string kCaptchaPath = "/static/captcha/tuxing.html";
const std::string kVerificationPage =
    "<html><head><title>百度安全验证</title></head><body><div id=\"captcha\">请完成下方验证后继续操作</div>"
    "<script src=\"/static/captcha/captcha.js\"></script></body></html>";
// What it answers with 403: a page that loads a captcha.
const std::string kCaptchaLoaderPage =
    "<html><body><script>var _captcha_ = 'tuxing';</script><div>访问异常，请完成验证</div>" +
    ranking_page(1, 5, std::string("999"), "验证") + "</body></html>";
const std::string kBigPage = ranking_page(1, 20, std::string("888"), "大");

struct FaultRow {
    const char* name;
    Fault (*make)(const Context&);
};

const FaultRow kFaults[] = {
    // The connection itself.
    {"connection refused", [](const Context&) { return fails(on_closed_port(Via::raw_refusing), "连接被拒绝"); }},
    {"connect never completes (connect time-out)",
     [](const Context&) {
         return fails(ended_by(on_closed_port(Via::raw_dropping_syns), kConnectTimeout, kConnectReturnSlack), "超时");
     }},
    {"accepts and never answers (total time-out)",
     [](const Context&) {
         return fails(
             ended_by(over_raw([](RawConnection& c, const ReceivedRequest&) { c.peer_stays_for(kStallLimit); }),
                      kTotalTimeout, kReturnSlack),
             "超时");
     }},
    {"closes without answering",
     [](const Context&) { return fails(over_raw([](RawConnection&, const ReceivedRequest&) {}), "服务器没有回应"); }},
    {"one byte per 100 ms past the total time-out",
     [](const Context&) {
         return fails(ended_by(over_raw([](RawConnection& c, const ReceivedRequest&) {
                                   const std::string response = RawConnection::response("200 OK", "", kBigPage);
                                   const std::size_t body = response.size() - kBigPage.size();
                                   if (!c.send(std::string_view(response).substr(0, body))) return;
                                   const std::size_t end = std::min(response.size(), body + kStallLimit / 100ms);
                                   for (std::size_t i = body; i < end; ++i) {
                                       if (!c.send(std::string_view(response).substr(i, 1)) || !c.peer_stays_for(100ms))
                                           return;
                                   }
                               }),
                               kTotalTimeout, kReturnSlack),
                      "超时");
     }},
    {"reset in the middle of the body",
     [](const Context&) {
         return fails(over_raw([](RawConnection& c, const ReceivedRequest&) {
                          const std::string response = RawConnection::response("200 OK", "", kBigPage);
                          c.send(std::string_view(response).substr(0, response.size() / 2));  // ten whole members
                          c.peer_stays_for(50ms);
                          c.reset();
                      }),
                      "连接中断");
     }},
    {"body shorter than its Content-Length",
     [](const Context&) {
         return fails(over_raw([](RawConnection& c, const ReceivedRequest&) {
                          const std::string response = RawConnection::response("200 OK", "", kBigPage);
                          c.send(std::string_view(response).substr(0, response.size() - 100));
                      }),
                      "页面不完整");
     }},

    // The status and where it leads.
    {"HTTP 404 with an HTML body",
     [](const Context&) { return fails(over_http(respond(404, error_body("Not Found"))), "HTTP 404"); }},
    {"HTTP 500 with an HTML body",
     [](const Context&) { return fails(over_http(respond(500, error_body("Server Error"))), "HTTP 500"); }},
    {"HTTP 503 with an HTML body",
     [](const Context&) { return fails(over_http(respond(503, error_body("Busy"))), "HTTP 503"); }},
    {"redirect to https where nothing listens",
     [](const Context& context) {
         // On the verification page's host, the one other host a redirect may lead to.
         const int port = context.dead_port;
         return fails(over_http(redirect([port](const httplib::Request& request) {
                          return "https://localhost:" + std::to_string(port) + request.target;
                      })),
                      "连接被拒绝");
     }},
    {"redirect loop",
     [](const Context&) {
         return fails(over_http(redirect([](const httplib::Request& request) { return request.target; })),
                      "重定向次数过多");
     }},
    {"redirect to another host, whose page would show",
     [](const Context& context) {
         // Another server (127.0.0.1 on another port) serves a ranking: it is not the one asked
         // for, so the redirect is not followed and that server is never asked.
         const std::string host = context.other_host;
         Fault fault = fails(
             over_http(redirect([host](const httplib::Request& request) { return "http://" + host + request.target; })),
             u("被转到另一台主机 ") + QString::fromStdString(host));
         fault.other_host_asked = false;
         return fault;
     }},
    {"redirect to a host by name, after one on the same host",
     [](const Context&) {
         return fails(over_http(redirect([](const httplib::Request& request) {
                          return request.target.find("hop") == std::string::npos ? request.target + "&hop=1"
                                                                                 : "//tieba.example/f/like/furank";
                      })),
                      "被转到另一台主机 tieba.example");
     }},
    {"verification redirect to another host name",
     [](const Context& context) {
         // The service's answer to a client it distrusts: a 302 to a captcha page on another host,
         // which answers 200 with no ranking. Here 127.0.0.1 sends the window to "localhost".
         const std::string captcha =
             "http://localhost:" + std::to_string(context.other_port) + kCaptchaPath + "?ak=1&backurl=x";
         return shows(over_http(redirect([captcha](const httplib::Request&) { return captcha; })), ShownRows{},
                      std::nullopt, "这一页没有排名（被转到 localhost，服务器可能要求验证）");
     }},
    {"HTTP 403 with a captcha page",
     [](const Context&) { return fails(over_http(respond(403, kCaptchaLoaderPage)), "HTTP 403"); }},

    // The body.
    {"200 larger than the size cap",
     [](const Context&) {
         std::string body = kBigPage;
         body.resize(test_limits().max_body_bytes + 1, ' ');
         return fails(over_http(respond(200, body)), "页面太大");
     }},
    {"chunked 200 that never ends",
     [](const Context&) {
         return fails(over_http([](const httplib::Request&, httplib::Response& response) {
                          response.set_chunked_content_provider("text/html", [](std::size_t, httplib::DataSink& sink) {
                              return sink.write(kBigPage.data(), kBigPage.size());
                          });
                      }),
                      "页面太大");
     }},
    {"empty 200",
     [](const Context&) { return shows(over_http(respond(200, "")), ShownRows{}, std::nullopt, kNoRanking); }},
    {"zero byte ends the page before its count",
     [](const Context&) {
         const std::string body =
             ranking_page(1, 5, std::nullopt) + std::string(1, '\0') + ranking_page(6, 5, std::string("999"));
         return shows(over_http(respond(200, body)), shown_members(1, 5, "成员"), std::nullopt, kShown);
     }},
    {"random binary",
     [](const Context&) {
         const std::string body = random_bytes(100 * 1024, 20240601);
         return shows(over_http(respond(200, body, "application/octet-stream")), ShownRows{}, std::nullopt, kNoRanking);
     }},
    {"invalid GBK in names",
     [](const Context&) {
         const std::string body = replace_all(ranking_page(1, 3, std::string("88"), "QQ"), "QQ",
                                              "\xFF\x80\x81"
                                              "1\xFE");
         // 0xFF, 0x81 before "1" and 0xFE before the rank's digit start no GBK character: each
         // shows as U+FFFD, and the digits after them stay. 0x80 alone is code page 936's euro sign.
         ShownRows rows = shown_members(1, 3, "QQ");
         for (auto& row : rows) row[1] = kReplacement + "€" + kReplacement + "1" + kReplacement + row[0];
         return shows(over_http(respond(200, body, "text/html; charset=GBK")), rows, "88", kShown);
     }},
    {"GBK cut inside a character",
     [](const Context&) {
         const std::string page = ranking_page(1, 3, std::string("88"), "张三");
         const std::string body = page.substr(0, page.find(text::utf8_to_gbk("张三3")) + 1);
         // The third member's rank came before the cut; nothing else of it did.
         ShownRows rows = shown_members(1, 3, "张三");
         rows[2] = {"3", "", "", "", ""};
         return shows(over_http(respond(200, body, "text/html; charset=GBK")), rows, "88", kLayoutChanged);
     }},
    {"gzip body sent unasked",
     [](const Context&) {
         const std::string body = gzip(kBigPage);
         return shows(over_http([body](const httplib::Request&, httplib::Response& response) {
                          response.set_header("Content-Encoding", "gzip");
                          response.set_content(body, "text/html");
                      }),
                      ShownRows{}, std::nullopt, kNoRanking);
     }},
    {"correct page in one-byte chunks",
     [](const Context&) {
         const std::string body = ranking_page(1, 20, std::string("640"), "逐字");
         return shows(over_http([body](const httplib::Request&, httplib::Response& response) {
                          response.set_chunked_content_provider("text/html",
                                                                [body](std::size_t offset, httplib::DataSink& sink) {
                                                                    if (offset >= body.size()) {
                                                                        sink.done();
                                                                        return true;
                                                                    }
                                                                    return sink.write(body.data() + offset, 1);
                                                                });
                      }),
                      shown_members(1, 20, "逐字"), "640", kShown);
     }},
};

}  // namespace

class TestNetworkFaults : public QObject {
    Q_OBJECT

private slots:
    void faultLeavesTheWindowShowingWhatArrivedAndWhy_data();
    void faultLeavesTheWindowShowingWhatArrivedAndWhy();

private:
    // Clicks and returns how long the click took to come back.
    static std::chrono::milliseconds timed_click(WindowFixture& f, QWidget* button) {
        QElapsedTimer timer;
        timer.start();
        f.click(button);
        return std::chrono::milliseconds(timer.elapsed());
    }

    static void checkRows(WindowFixture& f, const ShownRows& expected) {
        QCOMPARE(f.shown_rows(), expected);
        QCOMPARE(f.control<QTreeView>("超级列表框1")->model()->columnCount(), ranking::kRankingColumns);
    }

    static void checkCount(WindowFixture& f, const std::string& count) {
        QCOMPARE(f.member_label(), u("人数：") + widget_text(count));
        QVERIFY(f.window->state().member_count_text.has_value());
        QCOMPARE(*f.window->state().member_count_text, count);
    }

    static void checkPage(WindowFixture& f, int page) {
        QCOMPARE(f.window->state().current_page, page);
        QCOMPARE(f.page_box(), QString::number(page));
    }

    static void checkStatus(WindowFixture& f, const QString& status, const QString& forum, int page) {
        QCOMPARE(f.control<QLabel>("标签_状态")->text(), status);
        QCOMPARE(f.control<QLabel>("标签_状态")->toolTip(), QStringLiteral("http://%1/f/like/furank?kw=%2&pn=%3")
                                                                .arg(QString::fromStdString(f.config.web_host), forum)
                                                                .arg(page));
    }

    static void goodQuery(WindowFixture& f) {
        f.type_forum(u("good"));
        f.click(f.control<QPushButton>("查看"));
        checkRows(f, shown_members(1, 20, "好"));
        QCOMPARE(f.shown_rows().size(), std::size_t{20});
        checkCount(f, kGoodCount);
        checkPage(f, 1);
        // A page shown says nothing, whatever was said before.
        checkStatus(f, QString(), u("good"), 1);
    }
};

void TestNetworkFaults::faultLeavesTheWindowShowingWhatArrivedAndWhy_data() {
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < std::size(kFaults); ++i) QTest::newRow(kFaults[i].name) << static_cast<int>(i);
}

void TestNetworkFaults::faultLeavesTheWindowShowingWhatArrivedAndWhy() {
    QFETCH(int, index);
    LoopbackServer raw;
    LoopbackServer other;
    other.set_handler([](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.path == kCaptchaPath ? kVerificationPage : kOtherPage, "text/html; charset=GBK");
    });
    const Fault fault = kFaults[index].make({other.host(), other.port(), testing_support::unused_loopback_port()});

    WindowFixture f;
    f.config.http = test_limits();
    f.config.web_host = fault.via == Via::http_server ? f.server.host() : raw.host();
    f.rebuild();
    f.server.set_handler([&fault](const httplib::Request& request, httplib::Response& response) {
        if (request.get_param_value("kw") == "good") {
            response.set_content(good_page(request.get_param_value("pn")), "text/html; charset=GBK");
        } else if (fault.http) {
            fault.http(request, response);
        }
    });
    raw.set_fault([&fault](RawConnection& connection, const ReceivedRequest& request) {
        if (request.kw == "good") {
            connection.send(RawConnection::response("200 OK", "Content-Type: text/html\r\n", good_page(request.pn)));
        } else if (fault.raw) {
            fault.raw(connection, request);
        }
    });

    // A good query sets the scene.
    goodQuery(f);

    // The faulty forum, by a query and by a step to its next page.
    if (fault.via == Via::raw_refusing) raw.stop_listening();
    if (fault.via == Via::raw_dropping_syns) raw.hold_syns();
    const std::string count_after = fault.count.value_or(kGoodCount);

    f.type_forum(u("bad"));
    for (const auto& [button, page] :
         {std::pair{f.control<QPushButton>("查看"), 1}, std::pair{f.control<QPushButton>("按钮_下一页"), 2}}) {
        const auto took = timed_click(f, button);
        const QString step = button->objectName();
        qInfo("%s: %lld ms", qPrintable(step), static_cast<long long>(took.count()));
        QVERIFY2(took <= fault.within, qPrintable(step + QStringLiteral(" took %1 ms").arg(took.count())));
        QVERIFY2(took >= fault.waits, qPrintable(step + QStringLiteral(" took only %1 ms").arg(took.count())));
        checkRows(f, fault.rows);
        checkCount(f, count_after);
        checkPage(f, page);
        // The same page answers page 2: the ranks it lists are page 1's, and the status line says
        // so before anything else it might say of a page shown.
        const bool shown = !fault.rows.empty() && (fault.status.isEmpty() || fault.status == u(kLayoutChanged));
        checkStatus(f, page == 2 && shown ? u(kNotThePageAsked) : fault.status, u("bad"), page);
    }

    // The fault was met where it was meant to be: the faulty server saw both requests, or none
    // reached a port that was not answering.
    const auto bad_requests = [&]() -> std::size_t {
        std::size_t n = 0;
        if (fault.via == Via::http_server) {
            for (const auto& request : f.server.requests()) n += request.kw == "bad";
        } else {
            for (const auto& request : raw.requests()) n += request.kw == "bad";
        }
        return n;
    }();
    if (fault.via == Via::raw_refusing || fault.via == Via::raw_dropping_syns) {
        QCOMPARE(bad_requests, std::size_t{0});
    } else {
        QVERIFY2(bad_requests >= 2, qPrintable(QStringLiteral("%1 requests").arg(bad_requests)));
    }

    if (!fault.other_host_asked) QVERIFY2(other.requests().empty(), "the other host was asked");

    // And a normal query works again.
    if (fault.via == Via::raw_refusing) raw.listen_again();
    if (fault.via == Via::raw_dropping_syns) raw.release_syns();
    goodQuery(f);
}

QTEST_MAIN(TestNetworkFaults)
#include "tst_network_faults.moc"
