/*
 * Runs each export on a thread of its own holding a fresh Cancel, turning the job's callbacks into
 * queued signals, so that warnings and progress reach the window on the GUI thread; written pages
 * go through the pacer. The thread stores its JobEnd under endMutex_ and then emits jobEnded.
 * Whichever of onJobEnded and stopAndWait comes first joins the thread and calls afterJoin, which
 * flushes the pacer, closes the progress window and shows the end message unless quiet_ is set.
 * running() is whether the thread is joinable, so a joined thread makes the object idle again.
 */
#include "ui/window_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <chrono>
#include <string_view>
#include <utility>

#include "ui/export_warnings.h"

namespace {

// A page's progress is shown at most this often: often enough to read as steady, seldom enough
// that repainting it costs the export nothing when pages come faster than a person can read them.
constexpr std::chrono::milliseconds kProgressInterval{50};

}  // namespace

WindowExport::WindowExport(const platform::Config& config, const WindowServices& services, QWidget* window)
    : QObject(window),
      config_(config),
      services_(services),
      window_(window),
      pacer_(new ProgressPacer(kProgressInterval, this)) {
    // Queued because jobEnded is emitted on the job's thread; a direct connection would run
    // onJobEnded there, and it would try to join the thread from itself.
    connect(this, &WindowExport::jobEnded, this, &WindowExport::onJobEnded, Qt::QueuedConnection);
    // Delivered before the end, which is queued after them.
    connect(
        this, &WindowExport::jobWarned, this,
        [this](const QString& warning) {
            // Warnings are kept for the end message; progress_ is a QPointer, null once its window
            // has been closed and deleted.
            warnings_ << warning;
            if (progress_ != nullptr) progress_->showWarning(warning);
        },
        Qt::QueuedConnection);
}

// The thread's lambda captures `this`, so it must be joined before the members it uses are
// destroyed.
WindowExport::~WindowExport() { stopAndWait(); }

void WindowExport::exportRanking(const QString& forum) {
    // A second request raises the running export's window instead of starting another.
    if (running()) {
        if (progress_ != nullptr) {
            progress_->show();
            progress_->raise();
            progress_->activateWindow();
        }
        return;
    }
    const std::optional<ExportChoice> choice = chooseExportFile(window_, forum, lastFolder_);
    // A dialog that returns no choice starts nothing.
    if (choice) start(forum, *choice);
}

void WindowExport::start(const QString& forum, const ExportChoice& choice) {
    if (running()) return;
    forum_ = forum;
    path_ = choice.path;
    // Per-export state is reset. A new Cancel is made each run because the thread holds a raw
    // pointer to it; cancel_ is replaced only here, when no thread runs.
    quiet_ = false;
    lastEnd_.reset();
    cancel_ = std::make_unique<export_job::Cancel>();

    progress_ = new ExportProgressWindow(forum, choice.path, window_);
    // Closing the window deletes it, which removes its connections and nulls progress_.
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    connect(progress_, &ExportProgressWindow::cancelClicked, this, &WindowExport::cancel);
    connect(this, &WindowExport::jobStarted, progress_, &ExportProgressWindow::showStarted, Qt::QueuedConnection);
    connect(pacer_, &ProgressPacer::show, progress_, &ExportProgressWindow::showPageWritten);
    // The pages written before the retry are shown first: a page shown after it would clear its wait.
    warnings_.clear();
    connect(
        this, &WindowExport::jobRetrying, progress_,
        [this](std::int32_t page, const walk::RetryPause& retry) {
            pacer_->flush();
            if (progress_ != nullptr) progress_->showRetry(page, retry);
        },
        Qt::QueuedConnection);
    progress_->show();

    export_job::JobRequest request;
    request.forum = forum.toStdString();
    // The forum is passed as UTF-8, while the path is passed in the file system's encoding from
    // QFile::encodeName.
    request.path = QFile::encodeName(choice.path).toStdString();
    request.format = choice.format;
    request.start = choice.start;
    // The pace of the command line's exports, from the same settings.
    request.delay_ms = config_.delay_ms;
    export_job::JobEvents events;
    // Each is emitted on the job's thread and delivered on the GUI thread.
    events.started = [this](const export_job::JobStart& start) {
        emit jobStarted(start.first_page, start.resumed_rows);
    };
    // Captures only the pacer, whose post() locks its own mutex and may be called from the job's
    // thread.
    events.page_written = [pacer = pacer_](const export_job::JobProgress& progress) { pacer->post(progress); };
    events.retrying = [this](std::int32_t page, const walk::RetryPause& retry) { emit jobRetrying(page, retry); };
    // Worded where they come from (the job's thread, the workbook writer's), shown on the GUI thread.
    events.warning = [this](std::int32_t page, const walk::PageWarning& warning) {
        emit jobWarned(pageWarningText(page, warning));
    };
    events.workbook_warning = [this](const exports::WorkbookWarning& warning) {
        emit jobWarned(workbookWarningText(warning));
    };
    thread_ = std::thread([this, request = std::move(request), events = std::move(events), cancel = cancel_.get()] {
        export_job::JobEnd end = export_job::run_job(request, config_, events, *cancel);
        {
            const std::lock_guard lock(endMutex_);
            // Stored under the mutex before jobEnded is emitted, so the queued onJobEnded, or a
            // join in stopAndWait, always finds the end.
            jobEnd_ = std::move(end);
        }
        emit jobEnded();
    });
}

void WindowExport::cancel() {
    // Before the first export there is no Cancel to ask.
    if (cancel_ != nullptr) cancel_->request();
    if (progress_ != nullptr) progress_->showEnding();
}

void WindowExport::stopAndWait() {
    if (!running()) return;
    // Set before cancelling so that afterJoin shows no message.
    quiet_ = true;
    cancel();
    // Blocks the GUI thread until run_job returns.
    thread_.join();
    // The end the job queued finds the thread joined and leaves it to this.
    afterJoin();
}

void WindowExport::onJobEnded() {
    // Queued from the job's thread; stopAndWait may have taken the end first.
    if (!running()) return;
    thread_.join();
    afterJoin();
}

void WindowExport::afterJoin() {
    {
        const std::lock_guard lock(endMutex_);
        // lastEnd_ takes the end, and jobEnd_ is emptied for the next export.
        lastEnd_ = std::move(jobEnd_);
        jobEnd_.reset();
    }
    // Flushed before the window closes, so the last page written is shown before the end.
    pacer_->flush();
    if (progress_ != nullptr) {
        progress_->showEnding();
        progress_->close();
    }
    // No message after a stop by a close, or if no end was stored.
    if (!quiet_ && lastEnd_) showEnd(*lastEnd_);
    emit finished();
}

QString WindowExport::endSentence(const export_job::JobEnd& end, const QString& forum, const QString& path) {
    const QString name = QFileInfo(path).fileName();
    // Whether the file can be resumed decides the closing sentence of every end except a refusal.
    const QString again = end.continuable ? QStringLiteral("再次选择同一文件即可继续。")
                                          : QStringLiteral("工作簿无法继续：其余的页请导出到另一个文件。");
    switch (end.kind) {
    case export_job::JobEndKind::complete: {
        // arg(forum, name) fills %1 and %2, and each later arg fills the next number: 120 members
        // over 3 pages gives "…：120 人，3 页，用时 …".
        QString sentence = QStringLiteral("%1 的排名已导出到 %2：%3 人，%4 页，用时 %5")
                               .arg(forum, name)
                               .arg(end.members_in_file)
                               .arg(end.last_page_in_file)
                               .arg(spokenDuration(end.seconds));
        if (end.resumed_rows > 0) sentence += QStringLiteral("（接着上次的 %1 人）").arg(end.resumed_rows);
        if (end.list_ended) sentence += QStringLiteral("；服务器的名单到此为止");
        return sentence + QStringLiteral("。");
    }
    case export_job::JobEndKind::stopped: {
        // A stop during a page names that page; a stop before any page names the output problem if
        // there is one, and otherwise the stop's reason.
        if (end.stopped_page > 0) {
            return QStringLiteral("导出在第 %1 页停止：%2。%3 已有 %4 人（%5 页）；%6")
                .arg(end.stopped_page)
                .arg(stopText(end.stop), name)
                .arg(end.members_in_file)
                .arg(end.last_page_in_file)
                .arg(again);
        }
        const QString why = end.output_problem ? outputProblemText(end.output_problem) : stopText(end.stop);
        return QStringLiteral("导出停止：%1。%2").arg(why, again);
    }
    case export_job::JobEndKind::cancelled:
        return QStringLiteral("导出已取消：%1 已有 %2 人（%3 页）；%4")
            .arg(name)
            .arg(end.members_in_file)
            .arg(end.last_page_in_file)
            .arg(again);
    case export_job::JobEndKind::refused:
        return QStringLiteral("无法导出到 %1：%2。").arg(name, outputProblemText(end.output_problem));
    }
    // Reached only for a kind none of the cases names.
    return {};
}

void WindowExport::showEnd(const export_job::JobEnd& end) {
    const bool complete = end.kind == export_job::JobEndKind::complete;
    // Information for a complete export, and Warning for every other kind.
    auto* box =
        new QMessageBox(complete ? QMessageBox::Information : QMessageBox::Warning, QStringLiteral("导出整个排名"),
                        endSentence(end, forum_, path_), QMessageBox::NoButton, window_);
    box->setObjectName(QStringLiteral("导出结束"));
    // The warnings are listed one per line below the sentence.
    if (!warnings_.isEmpty()) box->setInformativeText(QStringLiteral("警告：\n") + warnings_.join(QLatin1Char('\n')));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: the main window goes on being used while the message waits to be read.
    box->setWindowModality(Qt::NonModal);
    // Copied so that the buttons still open this export's file after a later export changes path_.
    const QString path = path_;
    // The file button is offered only when the file exists and the export was not refused.
    if (end.kind != export_job::JobEndKind::refused && QFileInfo::exists(path)) {
        QPushButton* const openFile = box->addButton(QStringLiteral("打开文件"), QMessageBox::ActionRole);
        openFile->setObjectName(QStringLiteral("打开文件"));
        connect(openFile, &QPushButton::clicked, this,
                [this, path] { services_.open_browser(QUrl::fromLocalFile(path).toString()); });
    }
    QPushButton* const openFolder = box->addButton(QStringLiteral("打开所在文件夹"), QMessageBox::ActionRole);
    openFolder->setObjectName(QStringLiteral("打开所在文件夹"));
    connect(openFolder, &QPushButton::clicked, this,
            [this, path] { services_.open_browser(QUrl::fromLocalFile(QFileInfo(path).absolutePath()).toString()); });
    box->addButton(QStringLiteral("关闭"), QMessageBox::RejectRole)->setObjectName(QStringLiteral("关闭"));
    box->show();
}
