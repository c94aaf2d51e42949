#include "ui/main_window.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QTextDocument>
#include <QTreeWidgetItem>

#include "navigation/page_navigation.h"
#include "ui/widget_text.h"

namespace {

constexpr int kLeft = 50, kTop = 50, kOuterWidth = 468, kOuterHeight = 325;

struct ColumnLayout {
    const char* title;
    int width;
    Qt::Alignment alignment;
};

constexpr ColumnLayout kColumns[kRankingColumns] = {
    {"排名", 40, Qt::AlignLeft},
    {"吧友的ID名字", 100, Qt::AlignLeft},
    {"级别", 40, Qt::AlignRight},
    {"经验数", 50, Qt::AlignLeft},
    {"排名上升", 60, Qt::AlignRight},
};

constexpr int kMemberNameColumn = 1;

bool isEnter(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;  // both are key code 13
}

template <typename Widget>
Widget* named(const char* name, QWidget* parent) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromUtf8(name));
    return widget;
}

void place(QWidget* widget, int left, int top, int width, int height, const char* caption = nullptr) {
    widget->setGeometry(left, top, width, height);
    if (caption == nullptr) return;
    if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(QString::fromUtf8(caption));
    if (auto* button = qobject_cast<QPushButton*>(widget)) button->setText(QString::fromUtf8(caption));
}

}  // namespace

MainWindow::MainWindow(const platform::Config& config, WindowServices services, QWidget* parent)
    : QWidget(parent),
      超级列表框1(named<QTreeWidget>("超级列表框1", this)),
      标签_贴吧(named<QLabel>("标签_贴吧", this)),
      编辑框_贴吧(named<QLineEdit>("编辑框_贴吧", this)),
      查看(named<QPushButton>("查看", this)),
      按钮_上一页(named<QPushButton>("按钮_上一页", this)),
      按钮_下一页(named<QPushButton>("按钮_下一页", this)),
      编辑框_页数(named<QLineEdit>("编辑框_页数", this)),
      按钮_跳页(named<QPushButton>("按钮_跳页", this)),
      标签_会员数(named<QLabel>("标签_会员数", this)),
      标签1(named<QLabel>("标签1", this)),
      标签_状态(named<QLabel>("标签_状态", this)),
      services_(std::move(services)),
      maker_url_(QStringLiteral("http://") + QString::fromStdString(config.maker_host)),
      parser_(config.image_host),
      ranking_{RankingState{}, *this, parser_,
               [this](const RankingRequest& request) { return downloadWithBusyCursor(request); },
               config.web_host, [this](std::int32_t argument) { pauseBeforeStep(argument); }} {
    setWindowTitle(QStringLiteral("Korvel-Ranvik"));
    layOutControls();
    setUpRankingList();
    setUpStatusLine();

    connect(查看, &QPushButton::clicked, this, &MainWindow::onQueryClicked);
    connect(按钮_上一页, &QPushButton::clicked, this, &MainWindow::onPreviousPageClicked);
    connect(按钮_下一页, &QPushButton::clicked, this, &MainWindow::onNextPageClicked);
    connect(按钮_跳页, &QPushButton::clicked, this, &MainWindow::onJumpClicked);
    for (QObject* watched : {static_cast<QObject*>(查看), static_cast<QObject*>(编辑框_贴吧),
                             static_cast<QObject*>(编辑框_页数), static_cast<QObject*>(标签1)}) {
        watched->installEventFilter(this);
    }

    // The paging buttons wait for the first query.
    按钮_上一页->setEnabled(false);
    按钮_下一页->setEnabled(false);
    按钮_跳页->setEnabled(false);
}

void MainWindow::layOutControls() {
    place(超级列表框1, -3, 0, 299, 392);
    place(标签_贴吧, 301, 32, 59, 20, "贴吧名称:");
    place(编辑框_贴吧, 361, 32, 95, 20);
    place(查看, 304, 64, 152, 24, "查       看");
    place(按钮_上一页, 307, 98, 69, 20, "上一页");
    place(按钮_下一页, 384, 98, 69, 20, "下一页");
    place(编辑框_页数, 312, 138, 64, 20);
    place(按钮_跳页, 380, 138, 78, 20, "跳页");
    place(标签_会员数, 312, 170, 114, 20, "人数：");
    place(标签1, 331, 208, 77, 16, "Tessaro");

    编辑框_页数->setAlignment(Qt::AlignCenter);
    编辑框_页数->setValidator(new QIntValidator(编辑框_页数));

    for (QLineEdit* box : {编辑框_贴吧, 编辑框_页数}) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::Text, Qt::black);
        palette.setColor(QPalette::Base, Qt::white);
        box->setPalette(palette);
    }
    for (QLabel* label : {标签_贴吧, 标签_会员数}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
    }
    QPalette link = 标签1->palette();
    link.setColor(QPalette::WindowText, QColor(255, 0, 0));
    link.setColor(QPalette::Window, Qt::white);
    标签1->setPalette(link);
    标签1->setAutoFillBackground(true);
    标签1->setCursor(Qt::PointingHandCursor);

    // Buttons, edit boxes and the list take the focus in this order; labels never do.
    setTabOrder(超级列表框1, 编辑框_贴吧);
    setTabOrder(编辑框_贴吧, 查看);
    setTabOrder(查看, 按钮_上一页);
    setTabOrder(按钮_上一页, 按钮_下一页);
    setTabOrder(按钮_下一页, 编辑框_页数);
    setTabOrder(编辑框_页数, 按钮_跳页);
}

void MainWindow::setUpRankingList() {
    超级列表框1->setColumnCount(kRankingColumns);
    超级列表框1->setRootIsDecorated(false);
    超级列表框1->setItemsExpandable(false);
    超级列表框1->setUniformRowHeights(true);
    超级列表框1->setSortingEnabled(false);  // rows stay in page order: cells pair with rows by position
    超级列表框1->setSelectionBehavior(QAbstractItemView::SelectRows);
    超级列表框1->header()->setStretchLastSection(false);
    auto* header = new QTreeWidgetItem;
    for (int column = 0; column < kRankingColumns; ++column) {
        header->setText(column, QString::fromUtf8(kColumns[column].title));
        header->setTextAlignment(column, kColumns[column].alignment | Qt::AlignVCenter);
    }
    超级列表框1->setHeaderItem(header);
    for (int column = 0; column < kRankingColumns; ++column) {
        超级列表框1->setColumnWidth(column, kColumns[column].width);
    }
}

void MainWindow::setUpStatusLine() {
    // Under the link, dark red on the window's own background, wrapped; never takes the focus.
    place(标签_状态, 304, 236, 152, 48);
    标签_状态->setTextFormat(Qt::PlainText);
    标签_状态->setWordWrap(true);
    标签_状态->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    标签_状态->setFocusPolicy(Qt::NoFocus);
    QPalette palette = 标签_状态->palette();
    palette.setColor(QPalette::WindowText, QColor(160, 0, 0));
    标签_状态->setPalette(palette);
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (sized_) return;
    sized_ = true;
    // The outer frame is 468 x 325 at 50, 50: the client area is what the decorations leave.
    const QSize decorations = frameGeometry().size() - geometry().size();
    setFixedSize(kOuterWidth - decorations.width(), kOuterHeight - decorations.height());
    move(kLeft, kTop);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (isEnter(event)) {
        gate_.run([this] { run_query(ranking_); });
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == 查看 || watched == 编辑框_贴吧) && isEnter(event)) {
        gate_.run([this] { run_query(ranking_); });
        return true;
    }
    // Enter in the page-number box has no binding: it neither jumps nor reaches the window.
    if (watched == 编辑框_页数 && isEnter(event)) return true;
    // Every press of the left button opens the link; Qt reports the second press of a double
    // click as a double-click event rather than a press.
    if (watched == 标签1 &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        onMakerLinkPressed();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::onQueryClicked() {
    gate_.run([this] { run_query(ranking_); });
}
void MainWindow::onPreviousPageClicked() {
    gate_.run([this] { go_previous_page(ranking_); });
}
void MainWindow::onNextPageClicked() {
    gate_.run([this] { go_next_page(ranking_); });
}
void MainWindow::onJumpClicked() {
    gate_.run([this] { jump_to_page(ranking_); });
}
// Only the configured address is ever opened, whatever the click.
void MainWindow::onMakerLinkPressed() { services_.open_browser(maker_url_); }

namespace {
struct BusyCursor {
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// An address as a tooltip shows it: a tooltip that looks like markup is rendered as markup, and a
// forum name is whatever the user typed.
QString plain_tooltip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}
}  // namespace

PageDownload MainWindow::downloadWithBusyCursor(const RankingRequest& request) {
    const BusyCursor busy;
    PageDownload download;
    gate_.call_off_thread([&](const std::atomic<bool>& cancel) { download = services_.download(request, cancel); },
                          [&] {
                              // Shown while a slow download waits; the refresh replaces it with
                              // what it found.
                              标签_状态->setText(QStringLiteral("正在下载……"));
                              标签_状态->setToolTip(plain_tooltip(widget_text(request_address(request))));
                          });
    return download;
}

void MainWindow::pauseBeforeStep(std::int32_t argument) {
    gate_.call_off_thread([&](const std::atomic<bool>&) { services_.pre_step_call(argument); });
}

void MainWindow::clear_ranking_rows() { 超级列表框1->clear(); }

void MainWindow::append_ranking_row(const Text& first_cell) {
    auto* item = new QTreeWidgetItem;
    for (int column = 0; column < kRankingColumns; ++column) {
        item->setTextAlignment(column, kColumns[column].alignment | Qt::AlignVCenter);
    }
    item->setText(0, widget_text(first_cell));
    超级列表框1->addTopLevelItem(item);
}

void MainWindow::set_ranking_cell(int row, int column, const Text& text) {
    QTreeWidgetItem* item = 超级列表框1->topLevelItem(row);
    if (item == nullptr) return;
    item->setText(column, column == kMemberNameColumn ? member_name_for_display(text) : widget_text(text));
}

Text MainWindow::forum_name_content() { return text_from_widget(编辑框_贴吧->text()); }
Text MainWindow::page_number_content() { return text_from_widget(编辑框_页数->text()); }
void MainWindow::set_page_number_content(const Text& text) { 编辑框_页数->setText(widget_text(text)); }
void MainWindow::set_member_count_caption(const Text& caption) { 标签_会员数->setText(widget_text(caption)); }

void MainWindow::enable_paging_buttons() {
    按钮_上一页->setEnabled(true);
    按钮_下一页->setEnabled(true);
    按钮_跳页->setEnabled(true);
}

void MainWindow::show_message(const Text& text, const Text& title) {
    services_.message(widget_text(text), widget_text(title));
}

void MainWindow::show_refresh_outcome(const RefreshOutcome& outcome, const Text& requested_address) {
    标签_状态->setText(widget_text(refresh_status_text(outcome)));
    标签_状态->setToolTip(plain_tooltip(widget_text(requested_address)));
}
