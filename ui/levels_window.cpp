/*
 * Counts a forum's members per level off the GUI thread and shows the counts. `LevelsRun::start`
 * clears the last result, builds a walk plan and runs `walk::walk_levels` on a `std::thread`. That
 * thread writes `figures_` and `ended_`, then queues `onWalkEnded`, which joins it, moves `ended_`
 * into `result_` and emits `finished`. If the walk throws `Cancelled`, the result is marked
 * cancelled. `LevelsWindow` starts a run from its constructor, turns the run's signals into label
 * text, and on `finished` shows either the level table or why there is none.
 */
#include "ui/levels_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

#include "text/gbk.h"
#include "ui/export_progress_window.h"
#include "ui/export_warnings.h"

namespace {

// Makes a widget with no parent and names it from UTF-8 text; the layout or table cell it goes
// into parents it.
template <typename Widget>
Widget* named(const char* name) {
    auto* widget = new Widget;
    widget->setObjectName(QString::fromUtf8(name));
    return widget;
}

QString outOfOrderText(std::int32_t page) {
    return QStringLiteral("第 %1 页的等级不按排名的顺序：改为每一页都读（人数仍然准确）").arg(page);
}

QString movedText(std::int32_t page) {
    return QStringLiteral("读第 %1 页时排名变动了：等级之间的分界可能差几个变动了的成员").arg(page);
}

QString listEndsText(std::int32_t page) {
    return QStringLiteral("服务器的名单只到第 %1 页，比会员数说的少：人数是这些页上的").arg(page);
}

// Why no counts are shown, once the walk has ended without them.
QString unfinishedText(const LevelsRun::Result& result) {
    const QString read = QStringLiteral("读了 %1 页").arg(result.tally.pages_read);
    if (result.cancelled) return QStringLiteral("已取消（%1），等级分布不完整，没有显示。").arg(read);
    if (result.end.no_member_count) {
        return QStringLiteral("第 1 页没有写会员数，无法知道最后一页，等级分布无法统计；请导出整个排名。");
    }
    return QStringLiteral("在第 %1 页停止：%2。%3，等级分布不完整，没有显示。")
        .arg(result.end.stop.page)
        .arg(stopText(result.end.stop), read);
}

// Cells are enabled and selectable but not editable, and always centred vertically.
QTableWidgetItem* cell(const QString& text, Qt::Alignment alignment) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment | Qt::AlignVCenter);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

LevelsRun::LevelsRun(const platform::Config& config, QObject* parent) : QObject(parent), config_(config) {}

// Cancelling and joining here ends the thread, whose lambda holds `this`, before the members it
// uses are destroyed.
LevelsRun::~LevelsRun() { stopAndWait(); }

void LevelsRun::stopAndWait() {
    // `cancel_` is set only by `start`, before a thread exists, so it is dereferenced only while
    // there is a thread to join.
    if (!running()) return;
    cancel_->request();
    thread_.join();
}

void LevelsRun::start(const QString& forum) {
    // A second start while a walk runs is ignored.
    if (running()) return;
    result_.reset();
    figures_ = {};
    // A fresh `Cancel` for each run keeps an earlier run's request from ending this one at once.
    cancel_ = std::make_unique<export_job::Cancel>();
    // The pace (from the same settings), retries and waits of the window's export.
    const export_job::JobRequest exported;
    // The forum name reaches the walk as GBK bytes, converted from the UTF-8 of the typed name.
    const walk::WalkPlan plan{text::utf8_to_gbk(forum.toStdString()),
                              1,
                              std::nullopt,
                              config_.delay_ms,
                              exported.retries,
                              exported.retry_wait_ms};
    walk::LevelEvents events;
    // Each is called on the walk's thread; the signals reach the window queued.
    events.page_read = [this](std::int32_t pagesRead, std::int32_t pages) {
        // An empty wait text clears any retry wait shown, since the page has now been read.
        emit waiting(QString());
        emit pageRead(pagesRead, pages);
    };
    events.retrying = [this](std::int32_t page, const walk::RetryPause& retry) {
        emit waiting(retryText(page, retry));
    };
    events.out_of_order = [this](std::int32_t page) { emit warned(outOfOrderText(page)); };
    events.moved = [this](std::int32_t page) { emit warned(movedText(page)); };
    // The thread keeps a raw pointer to the `Cancel`. `cancel_` is replaced only by `start`, which
    // returns early while the thread is unjoined, so the pointer stays valid for the thread's
    // whole life.
    thread_ = std::thread([this, plan, events = std::move(events), cancel = cancel_.get()] {
        Result result;
        try {
            result.end =
                walk::walk_levels(plan, config_, export_job::cancellable_services(config_, *cancel), events, figures_);
        } catch (const export_job::Cancelled&) {
            result.cancelled = true;
        }
        // The tally is copied even after a cancel or stop, so `unfinishedText` can report the
        // pages read.
        result.tally = figures_.tally;
        // `ended_` is read only after the join in `onWalkEnded`, which makes this write visible to
        // the GUI thread.
        ended_ = std::move(result);
        // Queued after every signal the walk emitted; dropped when this is destroyed first.
        QMetaObject::invokeMethod(this, &LevelsRun::onWalkEnded, Qt::QueuedConnection);
    });
}

void LevelsRun::cancel() {
    if (running()) cancel_->request();
}

void LevelsRun::onWalkEnded() {
    // If `stopAndWait` has already joined the thread, this late queued call finds nothing running
    // and emits no `finished`.
    if (!running()) return;
    thread_.join();
    // `result_` is set before `finished` is emitted, so slots can read `result()` straight away.
    result_ = std::move(ended_);
    emit finished();
}

LevelsWindow::LevelsWindow(const QString& forum, const platform::Config& config, QWidget* parent)
    : QWidget(parent, Qt::Window),
      forum_(forum),
      forumLabel_(named<QLabel>("等级_贴吧")),
      progressLabel_(named<QLabel>("等级_进度")),
      bar_(named<QProgressBar>("等级_进度条")),
      waitLabel_(named<QLabel>("等级_等待")),
      warningLabel_(named<QLabel>("等级_警告")),
      resultLabel_(named<QLabel>("等级_结果")),
      table_(named<QTableWidget>("等级_表")),
      cancelButton_(named<QPushButton>("取消")),
      closeButton_(named<QPushButton>("关闭")),
      run_(new LevelsRun(config, this)) {
    setObjectName(QStringLiteral("等级分布"));
    setWindowTitle(QStringLiteral("%1 的等级分布").arg(forum));
    setWindowModality(Qt::NonModal);
    for (QLabel* label : {forumLabel_, progressLabel_, waitLabel_, warningLabel_, resultLabel_}) {
        label->setTextFormat(Qt::PlainText);  // a forum name is whatever the user typed
        label->setWordWrap(true);
    }
    forumLabel_->setText(QStringLiteral("贴吧：%1").arg(forum));
    progressLabel_->setText(QStringLiteral("正在下载第 1 页……"));
    bar_->setRange(0, 0);
    warningLabel_->hide();
    resultLabel_->hide();
    table_->setColumnCount(4);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("等级"), QStringLiteral("人数"), QStringLiteral("占比"), QStringLiteral("分布")});
    table_->verticalHeader()->hide();
    // Rows as tall as a line of text, so that all eighteen levels show without scrolling.
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->hide();
    cancelButton_->setText(QStringLiteral("取消"));
    closeButton_->setText(QStringLiteral("关闭"));
    closeButton_->hide();

    auto* layout = new QVBoxLayout(this);
    for (QWidget* widget : std::initializer_list<QWidget*>{forumLabel_, progressLabel_, bar_, waitLabel_, warningLabel_,
                                                           resultLabel_, table_}) {
        layout->addWidget(widget);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(closeButton_);
    layout->addLayout(buttons);
    resize(420, 640);

    connect(cancelButton_, &QPushButton::clicked, this, &LevelsWindow::cancel);
    connect(closeButton_, &QPushButton::clicked, this, &QWidget::close);
    connect(run_, &LevelsRun::pageRead, this, &LevelsWindow::onPageRead);
    connect(run_, &LevelsRun::waiting, waitLabel_, &QLabel::setText);
    connect(run_, &LevelsRun::warned, this, &LevelsWindow::onWarned);
    connect(run_, &LevelsRun::finished, this, &LevelsWindow::onFinished);
    run_->start(forum);
}

// Stopping here, in the window's own destructor, ends the thread before QWidget's destructor
// deletes `run_` and the labels its signals update.
LevelsWindow::~LevelsWindow() { run_->stopAndWait(); }

void LevelsWindow::cancel() {
    // Once the walk has ended there is nothing to cancel, and disabling the button stops a second
    // request.
    if (!run_->running()) return;
    run_->cancel();
    cancelButton_->setEnabled(false);
    progressLabel_->setText(QStringLiteral("正在取消……"));
}

void LevelsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Escape during a walk cancels it and leaves the window open to show why there are no counts;
    // afterwards it closes the window.
    if (run_->running()) {
        cancel();
    } else {
        close();
    }
}

void LevelsWindow::closeEvent(QCloseEvent* event) {
    // The walk's thread is joined as the window goes; the cancel ends its download or wait at once,
    // so that takes no longer than a page's parse.
    run_->cancel();
    QWidget::closeEvent(event);
}

void LevelsWindow::onPageRead(std::int32_t pagesRead, std::int32_t pages) {
    // The bar stays busy: the search reads a few of the pages, and which ones depends on what it finds.
    progressLabel_->setText(QStringLiteral("已读 %1 页，共 %2 页").arg(pagesRead).arg(pages));
}

void LevelsWindow::onWarned(const QString& warning) {
    const QString shown = warningLabel_->text();
    warningLabel_->setText(shown.isEmpty() ? QStringLiteral("警告：%1").arg(warning)
                                           : shown + QLatin1Char('\n') + warning);
    warningLabel_->show();
}

void LevelsWindow::onFinished() {
    // `result()` is set before `finished`, so it holds a value here.
    const LevelsRun::Result& result = *run_->result();
    cancelButton_->hide();
    closeButton_->show();
    waitLabel_->hide();
    bar_->hide();
    progressLabel_->hide();
    // An incomplete walk shows only its reason, and the table stays hidden.
    if (!result.complete()) {
        resultLabel_->setText(unfinishedText(result));
        resultLabel_->show();
        return;
    }
    // A list shorter than the member count said is added as a warning, so it shows among the
    // others.
    if (result.end.list_ends_at) onWarned(listEndsText(*result.end.list_ends_at));
    resultLabel_->setText(QStringLiteral("共 %1 人；读了 %2 页，共 %3 页")
                              .arg(result.tally.total)
                              .arg(result.tally.pages_read)
                              .arg(result.tally.pages));
    resultLabel_->show();
    showTable(result.tally);
}

void LevelsWindow::showTable(const walk::LevelTally& tally) {
    // Highest first, as the ranking lists them; members whose level cell is no level after them.
    std::vector<std::pair<QString, std::int64_t>> rows;
    // `members` is indexed by level from `walk::kTopLevel` down to 1; index 0 holds members with
    // no level and gets a 其他 row only when it is nonzero.
    for (std::int32_t level = walk::kTopLevel; level >= 1; --level) {
        rows.emplace_back(QString::number(level), tally.members[static_cast<std::size_t>(level)]);
    }
    if (tally.members[0] > 0) rows.emplace_back(QStringLiteral("其他"), tally.members[0]);
    // `largest` starts at 1, so an all-zero tally cannot divide by zero below.
    std::int64_t largest = 1;
    for (const auto& row : rows) largest = std::max(largest, row.second);
    table_->setRowCount(static_cast<int>(rows.size()));
    for (int index = 0; index < static_cast<int>(rows.size()); ++index) {
        const auto& [level, members] = rows[static_cast<std::size_t>(index)];
        // For example, 30 members out of 1200 give 2.5; a zero total gives 0 rather than dividing
        // by zero.
        const double share =
            tally.total > 0 ? 100.0 * static_cast<double>(members) / static_cast<double>(tally.total) : 0.0;
        table_->setItem(index, 0, cell(level, Qt::AlignCenter));
        table_->setItem(index, 1, cell(QString::number(members), Qt::AlignRight));
        table_->setItem(index, 2, cell(QStringLiteral("%1%").arg(share, 0, 'f', 1), Qt::AlignRight));
        // The bars are drawn against the largest level, so that the small ones still show.
        auto* bar = named<QProgressBar>("等级_条");
        bar->setTextVisible(false);
        bar->setRange(0, 1000);
        // Scaling to 0..1000 against the largest row uses integer division, which floors: 30
        // members with a largest row of 600 give 50, a twentieth of the bar.
        bar->setValue(static_cast<int>(members * 1000 / largest));
        table_->setCellWidget(index, 3, bar);
    }
    table_->resizeColumnsToContents();
    table_->show();
}
