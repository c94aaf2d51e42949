// The window an export of the whole ranking shows while it runs: the forum, page k of N, the
// members written, pages a second, the time left, the wait when the service asked for one or a
// page is retried, a bar, and 取消. A window of its own, not modal: the main window stays usable.
// It only shows what it is told; the export itself lives in export_job/.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "export_job/export_job.h"

class ExportProgressWindow : public QWidget {
    Q_OBJECT

public:
    ExportProgressWindow(const QString& forum, const QString& path, QWidget* parent = nullptr);

    void showStarted(std::int32_t firstPage, std::size_t resumedRows);
    void showPageWritten(const export_job::JobProgress& progress);
    void showRetry(std::int32_t page, const walk::RetryPause& retry);
    // A warning, worded, added below those shown before.
    void showWarning(const QString& warning);
    // The export is ending: 取消 can do no more.
    void showEnding();

signals:
    void cancelClicked();

protected:
    // Closing the progress window asks for the same as 取消.
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* const forumLabel_;         // 导出_贴吧
    QLabel* const pageLabel_;          // 导出_页
    QLabel* const membersLabel_;       // 导出_人数
    QLabel* const rateLabel_;          // 导出_速度: pages a second and the time left
    QLabel* const waitLabel_;          // 导出_等待: a retry's wait, empty otherwise
    QLabel* const warningLabel_;       // 导出_警告: the warnings so far, one a line; hidden until one comes
    QProgressBar* const bar_;          // 导出_进度
    QPushButton* const cancelButton_;  // 取消
    bool ending_ = false;
};

// "1 小时 2 分", "3 分 4 秒", "5 秒": a duration as the progress window and the end message say it.
QString spokenDuration(double seconds);

// "第 3 页：HTTP 503，2.0 秒后第 1 次重试（共 3 次）": the wait before a page is asked for again, as
// every window that walks pages shows it.
QString retryText(std::int32_t page, const walk::RetryPause& retry);
