#include "ui/main_window.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QWindow>
#include <QTextDocument>

#include "navigation/page_navigation.h"
#include "ui/widget_text.h"

namespace {

constexpr int kLeft = 50, kTop = 50, kOuterWidth = 468, kOuterHeight = 325;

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
      超级列表框1(named<QTreeView>("超级列表框1", this)),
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
               config.web_host, [this](std::int32_t argument) { pauseBeforeStep(argument); }},
      ranking_model_(new RankingModel(this)) {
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
    // The outer frame is 468 x 325 at 50, 50. Until the window manager reports its decorations the
    // client area is taken as the whole of it; fitFrameToLayout() shrinks it when they are known.
    setFixedSize(kOuterWidth, kOuterHeight);
    move(kLeft, kTop);
    // The list ends at the client area's bottom edge, so that its own scrollbar reaches every row.
    place(超级列表框1, -3, 0, 299, kOuterHeight);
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
    // An optional sign and ASCII digits, whatever the locale: a locale's integer validator would
    // let group separators in ("2,000"), which the page number's conversion stops at.
    编辑框_页数->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[+-]?[0-9]*")), 编辑框_页数));

    // What a screen reader announces; the forum label names the forum box.
    编辑框_贴吧->setAccessibleName(QStringLiteral("贴吧名称"));
    编辑框_页数->setAccessibleName(QStringLiteral("页数"));
    超级列表框1->setAccessibleName(QStringLiteral("吧友排名"));
    标签1->setAccessibleName(QStringLiteral("作者主页"));
    查看->setAccessibleName(QStringLiteral("查看"));
    标签_贴吧->setBuddy(编辑框_贴吧);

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
    超级列表框1->setModel(ranking_model_);
    超级列表框1->setItemDelegate(new RankingCellDelegate(超级列表框1));
    超级列表框1->setRootIsDecorated(false);
    超级列表框1->setItemsExpandable(false);
    超级列表框1->setUniformRowHeights(true);  // the view lays out only the rows it shows
    超级列表框1->setSortingEnabled(false);  // rows stay in page order: cells pair with rows by position
    超级列表框1->setSelectionBehavior(QAbstractItemView::SelectRows);
    超级列表框1->header()->setStretchLastSection(false);
    for (int column = 0; column < kRankingColumns; ++column) {
        超级列表框1->setColumnWidth(column, RankingModel::columns()[static_cast<std::size_t>(column)].width);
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

bool MainWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::WinIdChange:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::UpdateRequest:
        fitFrameToLayout();
        break;
    default:
        break;
    }
    return handled;
}

void MainWindow::fitFrameToLayout() {
    // A window manager frames the window after it is first shown and only then reports its
    // decorations (the frame margins change from none to its own); the client area is what they
    // leave of the 468 x 325 frame, whenever they become known or change.
    QWindow* handle = windowHandle();
    if (handle == nullptr || !isVisible()) return;
    const QMargins decorations = handle->frameMargins();
    if (decorations == fitted_decorations_) return;
    fitted_decorations_ = decorations;
    const int client_height = kOuterHeight - decorations.top() - decorations.bottom();
    setFixedSize(kOuterWidth - decorations.left() - decorations.right(), client_height);
    超级列表框1->setGeometry(-3, 0, 299, client_height);
    handle->setFramePosition(QPoint(kLeft, kTop));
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

void MainWindow::clear_ranking_rows() { ranking_model_->clear(); }

void MainWindow::append_ranking_row(const Text& first_cell) { ranking_model_->append_row(first_cell); }

void MainWindow::set_ranking_cell(int row, int column, const Text& text) { ranking_model_->set_cell(row, column, text); }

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
    services_.message(this, widget_text(text), widget_text(title));
}

void MainWindow::show_refresh_outcome(const RefreshOutcome& outcome, const Text& requested_address) {
    标签_状态->setText(widget_text(refresh_status_text(outcome)));
    标签_状态->setToolTip(plain_tooltip(widget_text(requested_address)));
}
