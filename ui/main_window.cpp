#include "ui/main_window.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTextDocument>
#include <QWindow>

#include <algorithm>
#include <optional>

#include "navigation/page_navigation.h"
#include "ui/copied_rows.h"
#include "ui/widget_text.h"
#include "ui/window_layout.h"

namespace {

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
      rankingList_(named<QTreeView>("超级列表框1", this)),
      forumLabel_(named<QLabel>("标签_贴吧", this)),
      forumNameEdit_(named<QLineEdit>("编辑框_贴吧", this)),
      queryButton_(named<QPushButton>("查看", this)),
      previousButton_(named<QPushButton>("按钮_上一页", this)),
      nextButton_(named<QPushButton>("按钮_下一页", this)),
      pageNumberEdit_(named<QLineEdit>("编辑框_页数", this)),
      jumpButton_(named<QPushButton>("按钮_跳页", this)),
      memberCountLabel_(named<QLabel>("标签_会员数", this)),
      makerLink_(named<QLabel>("标签1", this)),
      statusLabel_(named<QLabel>("标签_状态", this)),
      copyRowsAction_(new QAction(QStringLiteral("复制"), this)),
      exportAction_(new QAction(QStringLiteral("导出整个排名…"), this)),
      levelsAction_(new QAction(QStringLiteral("等级分布…"), this)),
      services_(std::move(services)),
      config_(config),
      maker_url_(QStringLiteral("http://") + QString::fromStdString(config.maker_host)),
      parser_(config.image_host),
      ranking_{ranking::RankingState{},
               *this,
               parser_,
               [this](const ranking::RankingRequest& request) { return downloadWithBusyCursor(request); },
               config.web_host,
               [this](std::int32_t milliseconds) { pauseBeforeStep(milliseconds); }},
      ranking_model_(new RankingModel(this)),
      windowExport_(new WindowExport(config, services_, this)) {
    setWindowTitle(QStringLiteral("Korvel-Ranvik"));
    layOutControls();
    setUpRankingList();
    setUpStatusLine();
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control != rankingList_ && !control->isWindow())
            rightHandPlaces_.emplace_back(control, control->geometry());
    }

    connect(queryButton_, &QPushButton::clicked, this, &MainWindow::onQueryClicked);
    connect(previousButton_, &QPushButton::clicked, this, &MainWindow::onPreviousPageClicked);
    connect(nextButton_, &QPushButton::clicked, this, &MainWindow::onNextPageClicked);
    connect(jumpButton_, &QPushButton::clicked, this, &MainWindow::onJumpClicked);
    for (QObject* watched : {static_cast<QObject*>(queryButton_), static_cast<QObject*>(forumNameEdit_),
                             static_cast<QObject*>(pageNumberEdit_), static_cast<QObject*>(makerLink_)}) {
        watched->installEventFilter(this);
    }

    // The paging buttons wait for the first query.
    previousButton_->setEnabled(false);
    nextButton_->setEnabled(false);
    jumpButton_->setEnabled(false);
}

void MainWindow::layOutControls() {
    // The outer frame is 468 x 325 at 50, 50. Until the window manager reports its decorations the
    // client area is taken as the whole of it; fitFrameToLayout() shrinks it when they are known.
    // The window can be made larger (followClientSize()), never smaller.
    setMinimumSize(WindowLayout::kFrameSize);
    resize(WindowLayout::kFrameSize);
    move(WindowLayout::kFramePosition);
    // The list ends at the client area's bottom edge, so that its own scrollbar reaches every row.
    rankingList_->setGeometry(WindowLayout::listGeometry(WindowLayout::kFrameSize, WindowLayout::kFrameSize));
    place(forumLabel_, 301, 32, 59, 20, "贴吧名称:");
    place(forumNameEdit_, 361, 32, 95, 20);
    place(queryButton_, 304, 64, 152, 24, "查       看");
    place(previousButton_, 307, 98, 69, 20, "上一页");
    place(nextButton_, 384, 98, 69, 20, "下一页");
    place(pageNumberEdit_, 312, 138, 64, 20);
    place(jumpButton_, 380, 138, 78, 20, "跳页");
    place(memberCountLabel_, 312, 170, 114, 20, "人数：");
    place(makerLink_, 331, 208, 77, 16, "Tessaro");

    pageNumberEdit_->setAlignment(Qt::AlignCenter);
    // An optional sign and ASCII digits, whatever the locale: a locale's integer validator would
    // let group separators in ("2,000"), which the page number's conversion stops at.
    pageNumberEdit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[+-]?[0-9]*")), pageNumberEdit_));

    // What a screen reader announces; the forum label names the forum box.
    forumNameEdit_->setAccessibleName(QStringLiteral("贴吧名称"));
    pageNumberEdit_->setAccessibleName(QStringLiteral("页数"));
    rankingList_->setAccessibleName(QStringLiteral("吧友排名"));
    makerLink_->setAccessibleName(QStringLiteral("作者主页"));
    queryButton_->setAccessibleName(QStringLiteral("查看"));
    forumLabel_->setBuddy(forumNameEdit_);

    for (QLineEdit* box : {forumNameEdit_, pageNumberEdit_}) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::Text, Qt::black);
        palette.setColor(QPalette::Base, Qt::white);
        box->setPalette(palette);
    }
    for (QLabel* label : {forumLabel_, memberCountLabel_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
    }
    QPalette link = makerLink_->palette();
    link.setColor(QPalette::WindowText, QColor(255, 0, 0));
    link.setColor(QPalette::Window, Qt::white);
    makerLink_->setPalette(link);
    makerLink_->setAutoFillBackground(true);
    makerLink_->setCursor(Qt::PointingHandCursor);

    // Buttons, edit boxes and the list take the focus in this order; labels never do.
    setTabOrder(rankingList_, forumNameEdit_);
    setTabOrder(forumNameEdit_, queryButton_);
    setTabOrder(queryButton_, previousButton_);
    setTabOrder(previousButton_, nextButton_);
    setTabOrder(nextButton_, pageNumberEdit_);
    setTabOrder(pageNumberEdit_, jumpButton_);
}

void MainWindow::setUpRankingList() {
    rankingList_->setModel(ranking_model_);
    rankingList_->setItemDelegate(new RankingCellDelegate(ranking_model_, rankingList_));
    // Every rank of 6 digits and experience of 7 shows whole in its column as laid out.
    rankingList_->setFont(WindowLayout::listFont(rankingList_->font()));
    rankingList_->setRootIsDecorated(false);
    rankingList_->setItemsExpandable(false);
    rankingList_->setUniformRowHeights(true);  // the view lays out only the rows it shows
    rankingList_->setSortingEnabled(false);    // rows stay in page order: cells pair with rows by position
    // Whole rows are selected, several at once as in any list (Shift, Ctrl, Ctrl+A), for copying.
    rankingList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    rankingList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    rankingList_->header()->setStretchLastSection(false);
    for (int column = 0; column < ranking::kRankingColumns; ++column) {
        rankingList_->setColumnWidth(column, RankingModel::columns()[static_cast<std::size_t>(column)].width);
    }
    rankingList_->viewport()->installEventFilter(this);

    // Ctrl+C and the list's context menu copy the selected rows, not the one current cell the
    // view would copy by itself. The menu shows the key; the key itself is taken from the list's
    // own key presses (eventFilter), which reach it whether or not the window manager has made the
    // window active, as a shortcut needs.
    copyRowsAction_->setObjectName(QStringLiteral("复制"));
    copyRowsAction_->setShortcuts(QKeySequence::Copy);
    copyRowsAction_->setShortcutContext(Qt::WidgetShortcut);
    copyRowsAction_->setShortcutVisibleInContextMenu(true);
    rankingList_->installEventFilter(this);
    rankingList_->addAction(copyRowsAction_);
    rankingList_->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(copyRowsAction_, &QAction::triggered, this, &MainWindow::onCopyRowsTriggered);

    // Below 复制, and Ctrl+S anywhere in the window (keyPressEvent, and the list's own key presses
    // as for Ctrl+C); disabled until a ranking is shown.
    exportAction_->setObjectName(QStringLiteral("导出整个排名"));
    exportAction_->setShortcuts(QKeySequence::Save);
    exportAction_->setShortcutContext(Qt::WidgetShortcut);
    exportAction_->setShortcutVisibleInContextMenu(true);
    exportAction_->setEnabled(false);
    rankingList_->addAction(exportAction_);
    connect(exportAction_, &QAction::triggered, this, &MainWindow::onExportTriggered);

    // Below 导出整个排名…, for the same forum, disabled with it.
    levelsAction_->setObjectName(QStringLiteral("等级分布"));
    levelsAction_->setEnabled(false);
    rankingList_->addAction(levelsAction_);
    connect(levelsAction_, &QAction::triggered, this, &MainWindow::onLevelsTriggered);
}

void MainWindow::fitColumns() {
    const std::array<int, ranking::kRankingColumns> widths =
        WindowLayout::columnWidths(rankingList_->width() - WindowLayout::kListWidth, rankingList_->viewport()->width());
    for (int column = 0; column < ranking::kRankingColumns; ++column) {
        const int width = widths[static_cast<std::size_t>(column)];
        if (rankingList_->columnWidth(column) != width) rankingList_->setColumnWidth(column, width);
    }
}

void MainWindow::setUpStatusLine() {
    // Under the link, dark red on the window's own background, wrapped; never takes the focus.
    place(statusLabel_, 304, 236, 152, 48);
    statusLabel_->setTextFormat(Qt::PlainText);
    statusLabel_->setWordWrap(true);
    statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    statusLabel_->setFocusPolicy(Qt::NoFocus);
    QPalette palette = statusLabel_->palette();
    palette.setColor(QPalette::WindowText, QColor(160, 0, 0));
    statusLabel_->setPalette(palette);
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::WinIdChange:
    case QEvent::Move:
    case QEvent::UpdateRequest: fitFrameToLayout(); break;
    case QEvent::Resize:
        followClientSize();
        fitFrameToLayout();
        break;
    default: break;
    }
    return handled;
}

void MainWindow::fitFrameToLayout() {
    // A window manager frames the window after it is first shown and only then reports its
    // decorations (the frame margins change from none to its own); the client area as laid out is
    // what they leave of the 468 x 325 frame, whenever they become known or change. A window the
    // person has made larger, or maximised, keeps its size and place; only its least size follows.
    QWindow* handle = windowHandle();
    if (handle == nullptr || !isVisible()) return;
    const QMargins decorations = handle->frameMargins();
    if (decorations == fitted_decorations_) return;
    const bool laid_down = size() == WindowLayout::laidDownClientSize(fitted_decorations_) &&
                           !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    fitted_decorations_ = decorations;
    setMinimumSize(WindowLayout::laidDownClientSize(decorations));
    if (!laid_down) {
        followClientSize();
        return;
    }
    resize(WindowLayout::laidDownClientSize(decorations));
    handle->setFramePosition(WindowLayout::kFramePosition);
}

void MainWindow::followClientSize() {
    // The list takes whatever the window has beyond its laid-down size; the controls on its right
    // keep their distance to the right edge.
    const QSize laid_down = WindowLayout::laidDownClientSize(fitted_decorations_);
    rankingList_->setGeometry(WindowLayout::listGeometry(laid_down, size()));
    for (const auto& [control, place] : rightHandPlaces_) {
        control->setGeometry(WindowLayout::rightHandGeometry(place, laid_down, size()));
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Save)) {
        onExportTriggered();
        return;
    }
    if (isEnter(event)) {
        gate_.run([this] { ranking::run_query(ranking_); });
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == rankingList_->viewport() && event->type() == QEvent::Resize) {
        fitColumns();
        return false;
    }
    if (watched == rankingList_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        onCopyRowsTriggered();
        return true;
    }
    if (watched == rankingList_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Save)) {
        onExportTriggered();
        return true;
    }
    if ((watched == queryButton_ || watched == forumNameEdit_) && isEnter(event)) {
        gate_.run([this] { ranking::run_query(ranking_); });
        return true;
    }
    // Enter in the page-number box has no binding: it neither jumps nor reaches the window.
    if (watched == pageNumberEdit_ && isEnter(event)) return true;
    // Every press of the left button opens the link; Qt reports the second press of a double
    // click as a double-click event rather than a press.
    if (watched == makerLink_ &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        onMakerLinkPressed();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::onQueryClicked() {
    gate_.run([this] { ranking::run_query(ranking_); });
}
void MainWindow::onPreviousPageClicked() {
    gate_.run([this] { navigation::go_previous_page(ranking_); });
}
void MainWindow::onNextPageClicked() {
    gate_.run([this] { navigation::go_next_page(ranking_); });
}
void MainWindow::onJumpClicked() {
    gate_.run([this] { navigation::jump_to_page(ranking_); });
}
// Only the configured address is ever opened, whatever the click.
void MainWindow::onMakerLinkPressed() { services_.open_browser(maker_url_); }

void MainWindow::onCopyRowsTriggered() {
    const QModelIndexList selected = rankingList_->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;  // nothing selected: the clipboard keeps what it holds
    QList<int> rows;
    rows.reserve(selected.size());
    for (const QModelIndex& index : selected) rows << index.row();
    QGuiApplication::clipboard()->setText(copied_rows(*ranking_model_, rows, RankingModel::kTextRole));
}

void MainWindow::onExportTriggered() {
    if (!exportAction_->isEnabled()) return;
    windowExport_->exportRanking(shownForum_);
}

void MainWindow::onLevelsTriggered() {
    if (!levelsAction_->isEnabled()) return;
    // The same forum again brings its window forward rather than counting it twice at once.
    if (levelsWindow_ == nullptr || levelsWindow_->forum() != shownForum_) {
        levelsWindow_ = new LevelsWindow(shownForum_, config_, this);
        levelsWindow_->setAttribute(Qt::WA_DeleteOnClose);
    }
    levelsWindow_->show();
    levelsWindow_->raise();
    levelsWindow_->activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (windowExport_->running()) {
        QMessageBox ask(QMessageBox::Question, QStringLiteral("导出整个排名"),
                        QStringLiteral("%1 的排名正在导出。要停止导出并关闭吗？\n已写入的整页会保留，"
                                       "再次选择同一文件即可继续。")
                            .arg(shownForum_),
                        QMessageBox::NoButton, this);
        ask.setObjectName(QStringLiteral("停止导出"));
        QPushButton* const stop = ask.addButton(QStringLiteral("停止导出并关闭"), QMessageBox::AcceptRole);
        QPushButton* const goOn = ask.addButton(QStringLiteral("继续导出"), QMessageBox::RejectRole);
        stop->setObjectName(QStringLiteral("停止导出并关闭"));
        goOn->setObjectName(QStringLiteral("继续导出"));
        ask.setDefaultButton(goOn);
        ask.exec();
        // The export may have ended while the question waited.
        if (ask.clickedButton() != stop && windowExport_->running()) {
            event->ignore();
            return;
        }
        windowExport_->stopAndWait();
    }
    QWidget::closeEvent(event);
}

namespace {
struct BusyCursor {
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

ranking::PageDownload MainWindow::downloadWithBusyCursor(const ranking::RankingRequest& request) {
    std::optional<BusyCursor> busy;
    ranking::PageDownload download;
    requestedForum_ = request.forum_name;
    gate_.call_off_thread([&](const std::atomic<bool>& cancel) { download = services_.download(request, cancel); },
                          [&] {
                              // Shown while a slow download waits; the refresh replaces it with
                              // what it found. A quick one is over before a person could see either.
                              busy.emplace();
                              statusLabel_->setText(QStringLiteral("正在下载……"));
                              statusLabel_->setToolTip(plain_tooltip(widget_text(ranking::request_address(request))));
                          });
    return download;
}

void MainWindow::pauseBeforeStep(std::int32_t milliseconds) {
    gate_.call_off_thread([&](const std::atomic<bool>&) { services_.pause_milliseconds(milliseconds); });
}

void MainWindow::clear_ranking_rows() {
    ranking_model_->clear();
    // Every page is shown from its first row, wherever the list was scrolled to before.
    rankingList_->verticalScrollBar()->setValue(0);
    rankingList_->horizontalScrollBar()->setValue(0);
}

void MainWindow::show_ranking_rows(const std::vector<ranking::RankingRow>& rows) { ranking_model_->set_rows(rows); }

text::Text MainWindow::forum_name_content() { return text_from_widget(forumNameEdit_->text()); }
text::Text MainWindow::page_number_content() { return text_from_widget(pageNumberEdit_->text()); }
void MainWindow::set_page_number_content(const text::Text& text) { pageNumberEdit_->setText(widget_text(text)); }
void MainWindow::set_member_count_caption(const text::Text& caption) {
    memberCountLabel_->setText(widget_text(caption));
}

void MainWindow::enable_paging_buttons() {
    previousButton_->setEnabled(true);
    nextButton_->setEnabled(true);
    jumpButton_->setEnabled(true);
}

void MainWindow::show_message(const text::Text& text, const text::Text& title) {
    services_.message(this, widget_text(text), widget_text(title));
}

void MainWindow::show_refresh_outcome(const ranking::RefreshOutcome& outcome, const text::Text& requested_address) {
    statusLabel_->setText(widget_text(ranking::refresh_status_text(outcome)));
    // The export takes the forum whose ranking the list now shows; none, when it shows none.
    const bool shown = outcome.kind == ranking::RefreshKind::shown;
    shownForum_ = shown ? widget_text(requestedForum_) : QString();
    exportAction_->setEnabled(shown);
    levelsAction_->setEnabled(shown);
    statusLabel_->setToolTip(plain_tooltip(widget_text(requested_address)));
}
