// The window's export of a whole ranking: the file chosen (ui/export_dialog.h), the job run on a
// thread of its own (export_job/export_job.h, the command line's own code), its events brought to
// the progress window by queued signals, and the end said in one message box that can open the
// file or its folder. The main window's own queries go on meanwhile: neither waits for the other.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "export_job/export_job.h"
#include "platform/config.h"
#include "ui/export_dialog.h"
#include "ui/export_progress_window.h"
#include "ui/progress_pacer.h"
#include "ui/window_services.h"

Q_DECLARE_METATYPE(export_job::JobProgress)
Q_DECLARE_METATYPE(walk::RetryPause)

class WindowExport : public QObject {
    Q_OBJECT

public:
    WindowExport(const platform::Config& config, const WindowServices& services, QWidget* window);
    // A running export is stopped (whole pages kept) and waited for.
    ~WindowExport() override;
    WindowExport(const WindowExport&) = delete;
    WindowExport& operator=(const WindowExport&) = delete;

    bool running() const { return thread_.joinable(); }
    // Asks for the file, then starts the export of `forum`. While one runs, shows its progress.
    void exportRanking(const QString& forum);
    // Starts the export of `forum` into the chosen file.
    void start(const QString& forum, const ExportChoice& choice);
    // Asks the export to stop before its next page; a download or wait under way ends at once.
    void cancel();
    // Stops a running export and waits until it has ended: the file keeps the whole pages written.
    // No end message is shown.
    void stopAndWait();

    ExportProgressWindow* progressWindow() const { return progress_; }
    // How the last export ended, once it has.
    const std::optional<export_job::JobEnd>& lastEnd() const { return lastEnd_; }
    // The sentence the end message says.
    static QString endSentence(const export_job::JobEnd& end, const QString& forum, const QString& path);
    // The warnings of the last export, in the order they came.
    const QStringList& warnings() const { return warnings_; }

signals:
    // From the job's thread; connected queued to the progress window. The pages written come
    // through the pacer instead, at a pace a person can read.
    void jobStarted(std::int32_t firstPage, std::size_t resumedRows);
    void jobRetrying(std::int32_t page, const walk::RetryPause& retry);
    // A warning of a page or of the workbook's writer, worded: shown at once, and again at the end.
    void jobWarned(const QString& warning);
    void jobEnded();
    // On the GUI thread, once the end is known and its message shown (or not, when stopped by a close).
    void finished();

private:
    void onJobEnded();
    // Once the job's thread is joined: its end kept, the progress window closed, the message shown.
    void afterJoin();
    void showEnd(const export_job::JobEnd& end);

    platform::Config config_;
    WindowServices services_;
    QPointer<QWidget> window_;
    QString lastFolder_;  // the folder chosen last since the window opened; empty: the documents folder
    QString forum_;
    QString path_;
    std::thread thread_;
    std::unique_ptr<export_job::Cancel> cancel_;
    std::mutex endMutex_;
    std::optional<export_job::JobEnd> jobEnd_;  // set by the job's thread as it ends
    std::optional<export_job::JobEnd> lastEnd_;
    QStringList warnings_;  // of the export running or last run
    QPointer<ExportProgressWindow> progress_;
    ProgressPacer* const pacer_;  // the job's pages to the progress window
    bool quiet_ = false;          // stopped by a close: no end message
};
