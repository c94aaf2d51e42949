/*
 * Builds the export's progress window and turns the job's figures into its labels. The constructor
 * makes each widget through `named`, stacks them in one column with 取消 at the right, and forwards
 * 取消's clicks as the window's own `cancelClicked`. `showStarted`, `showPageWritten`, `showRetry`
 * and `showWarning` only replace or append label text and move the bar. `showEnding` sets
 * `ending_`, which `closeEvent` reads to choose between closing and asking for a cancel.
 * `spokenDuration` and `retryText` word a duration and a retry wait for this window and for
 * others.
 */
#include "ui/export_progress_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/widget_text.h"

#include <cmath>

namespace {

// Makes a widget with no parent and names it from UTF-8 text; the layout it is added to later
// parents it to the window.
template <typename Widget>
Widget* named(const char* name) {
    auto* widget = new Widget;
    widget->setObjectName(QString::fromUtf8(name));
    return widget;
}

}  // namespace

QString spokenDuration(double seconds) {
    // Negative input is clamped to zero and then rounded to whole seconds. For example, 3725.4
    // becomes 3725, giving hours 1, minutes 2 and rest 5, so the text is "1 小时 2 分"; seconds are
    // dropped once there are hours.
    const auto whole = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    const long long hours = whole / 3600, minutes = whole % 3600 / 60, rest = whole % 60;
    if (hours > 0) return QStringLiteral("%1 小时 %2 分").arg(hours).arg(minutes);
    if (minutes > 0) return QStringLiteral("%1 分 %2 秒").arg(minutes).arg(rest);
    return QStringLiteral("%1 秒").arg(rest);
}

QString retryText(std::int32_t page, const walk::RetryPause& retry) {
    // `retry.wait` is divided by 1000 into seconds. A wait under ten seconds keeps one decimal, so
    // 2000 shows as "2.0"; a longer one keeps none, so 15000 shows as "15".
    const double seconds = static_cast<double>(retry.wait.count()) / 1000.0;
    QString text = QStringLiteral("第 %1 页：%2，%3 秒后第 %4 次重试（共 %5 次）")
                       .arg(page)
                       .arg(QString::fromStdString(retry.cause))
                       .arg(seconds, 0, 'f', seconds < 10 ? 1 : 0)
                       .arg(retry.retry)
                       .arg(retry.retries);
    // This is added only when `retry.asked` is set.
    if (retry.asked) text += QStringLiteral("，服务器要求等待");
    return text;
}

ExportProgressWindow::ExportProgressWindow(const QString& forum, const QString& path, QWidget* parent)
    : QWidget(parent, Qt::Window),
      forumLabel_(named<QLabel>("导出_贴吧")),
      pageLabel_(named<QLabel>("导出_页")),
      membersLabel_(named<QLabel>("导出_人数")),
      rateLabel_(named<QLabel>("导出_速度")),
      waitLabel_(named<QLabel>("导出_等待")),
      warningLabel_(named<QLabel>("导出_警告")),
      bar_(named<QProgressBar>("导出_进度")),
      cancelButton_(named<QPushButton>("取消")) {
    setObjectName(QStringLiteral("导出进度"));
    setWindowTitle(QStringLiteral("导出 %1 的排名").arg(forum));
    // Not modal: the main window pages on meanwhile.
    setWindowModality(Qt::NonModal);
    for (QLabel* label : {forumLabel_, pageLabel_, membersLabel_, rateLabel_, waitLabel_, warningLabel_}) {
        label->setTextFormat(Qt::PlainText);  // a forum name is whatever the user typed
    }
    forumLabel_->setText(QStringLiteral("贴吧：%1 → %2").arg(forum, QFileInfo(path).fileName()));
    forumLabel_->setToolTip(plain_tooltip(path));
    pageLabel_->setText(QStringLiteral("正在打开文件……"));
    waitLabel_->setWordWrap(true);
    warningLabel_->setWordWrap(true);
    warningLabel_->hide();
    // A 0..0 range makes the bar show busy; `showPageWritten` gives it a real range once the last
    // page is known.
    bar_->setRange(0, 0);  // busy until the count gives the last page
    bar_->setTextVisible(true);
    cancelButton_->setText(QStringLiteral("取消"));

    auto* layout = new QVBoxLayout(this);
    for (QWidget* widget : std::initializer_list<QWidget*>{forumLabel_, pageLabel_, membersLabel_, rateLabel_, bar_,
                                                           waitLabel_, warningLabel_}) {
        layout->addWidget(widget);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    layout->addLayout(buttons);
    setMinimumWidth(360);
    // The window cancels nothing itself; whoever listens to `cancelClicked` does.
    connect(cancelButton_, &QPushButton::clicked, this, &ExportProgressWindow::cancelClicked);
}

void ExportProgressWindow::showStarted(std::int32_t firstPage, std::size_t resumedRows) {
    pageLabel_->setText(QStringLiteral("正在下载第 %1 页……").arg(firstPage));
    membersLabel_->setText(resumedRows > 0 ? QStringLiteral("已写入 %1 人（接着上次的导出）").arg(resumedRows)
                                           : QStringLiteral("已写入 0 人"));
}

void ExportProgressWindow::showPageWritten(const export_job::JobProgress& progress) {
    if (progress.last) {
        pageLabel_->setText(QStringLiteral("第 %1 / %2 页").arg(progress.page).arg(*progress.last));
        // The maximum is at least 1, so a last page of 0 cannot put the bar back into its busy
        // 0..0 state.
        bar_->setRange(0, std::max(1, *progress.last));
        // The value is capped at the last page, so page 12 of 10 shows a full bar rather than an
        // out-of-range value.
        bar_->setValue(std::min(progress.page, *progress.last));
    } else {
        pageLabel_->setText(QStringLiteral("第 %1 页").arg(progress.page));
    }
    membersLabel_->setText(QStringLiteral("已写入 %1 人").arg(progress.members_in_file));
    QString rate = QStringLiteral("每秒 %1 页").arg(progress.pages_per_second, 0, 'f', 1);
    if (progress.seconds_left) rate += QStringLiteral("，还需约 %1").arg(spokenDuration(*progress.seconds_left));
    rateLabel_->setText(rate);
    // A page written means any retry wait shown is over, so its text goes.
    waitLabel_->clear();
}

void ExportProgressWindow::showRetry(std::int32_t page, const walk::RetryPause& retry) {
    waitLabel_->setText(retryText(page, retry));
}

void ExportProgressWindow::showWarning(const QString& warning) {
    const QString shown = warningLabel_->text();
    // Only the first warning gets the 警告： prefix; later ones follow on lines of their own.
    warningLabel_->setText(shown.isEmpty() ? QStringLiteral("警告：%1").arg(warning)
                                           : shown + QLatin1Char('\n') + warning);
    warningLabel_->show();
}

void ExportProgressWindow::showEnding() {
    // After this, `closeEvent` lets the window close instead of turning a close into a cancel
    // request.
    ending_ = true;
    cancelButton_->setEnabled(false);
}

void ExportProgressWindow::closeEvent(QCloseEvent* event) {
    // The export goes on until it is cancelled; closing the window is asking for that.
    if (!ending_) {
        // The close is refused until `showEnding` has run; the listener of `cancelClicked` decides
        // what a close attempt leads to.
        event->ignore();
        emit cancelClicked();
        return;
    }
    QWidget::closeEvent(event);
}
