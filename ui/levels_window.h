// 等级分布…: a forum's members at each level, counted from the few pages the level search reads
// (walk/level_walk.h, the command line's `levels`) in a window of its own. LevelsRun runs the walk on
// a thread of its own, its downloads and waits ended at once by a cancel (the export's
// export_job::cancellable_services); LevelsWindow shows the pages read, the warnings, and at the end
// the table of levels with a bar each, or why there is none.
#pragma once

#include <QLabel>
#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QTableWidget>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "export_job/export_job.h"
#include "platform/config.h"
#include "walk/level_walk.h"

// One count of a forum's levels, off the GUI thread. What the walk tells comes as signals emitted on
// its thread (connected across threads, they arrive queued, in order, before finished()).
class LevelsRun : public QObject {
    Q_OBJECT

public:
    // How the walk ended.
    struct Result {
        bool cancelled = false;
        walk::LevelEnd end;      // when not cancelled
        walk::LevelTally tally;  // complete only when the walk was
        bool complete() const { return !cancelled && end.status == walk::kComplete; }
    };

    explicit LevelsRun(const platform::Config& config, QObject* parent = nullptr);
    // A walk under way is cancelled and waited for: a download or wait under way ends at once.
    ~LevelsRun() override;
    LevelsRun(const LevelsRun&) = delete;
    LevelsRun& operator=(const LevelsRun&) = delete;

    void start(const QString& forum);
    // From the GUI thread; the walk ends soon after, and finished() says so.
    void cancel();
    // Cancels a walk under way and waits for its thread: no signal comes from it afterwards, and
    // finished() does not come.
    void stopAndWait();
    bool running() const { return thread_.joinable(); }
    // Once finished() has come.
    const std::optional<Result>& result() const { return result_; }

signals:
    void pageRead(std::int32_t pagesRead, std::int32_t pages);
    // A retry's wait, worded; an empty text once the next page is read.
    void waiting(const QString& wait);
    void warned(const QString& warning);
    // On the GUI thread, the thread joined and result() set.
    void finished();

private:
    void onWalkEnded();

    platform::Config config_;
    std::unique_ptr<export_job::Cancel> cancel_;
    walk::LevelFigures figures_;  // the walk's own while it runs
    Result ended_;                // set by the walk's thread as it ends, read once it is joined
    std::optional<Result> result_;
    std::thread thread_;
};

// The window 等级分布… opens: not modal, closed or Escape to cancel. Each widget has an object name.
class LevelsWindow : public QWidget {
    Q_OBJECT

public:
    // Starts counting `forum`'s members per level at once.
    LevelsWindow(const QString& forum, const platform::Config& config, QWidget* parent = nullptr);
    // The walk is stopped before any of the widgets its signals reach goes.
    ~LevelsWindow() override;
    LevelsWindow(const LevelsWindow&) = delete;
    LevelsWindow& operator=(const LevelsWindow&) = delete;

    const QString& forum() const { return forum_; }
    const LevelsRun& run() const { return *run_; }
    void cancel();

protected:
    // Escape cancels a count under way, and closes the window once it has ended.
    void keyPressEvent(QKeyEvent* event) override;
    // Closing cancels a count under way: nothing is kept of it.
    void closeEvent(QCloseEvent* event) override;

private:
    void onPageRead(std::int32_t pagesRead, std::int32_t pages);
    void onWarned(const QString& warning);
    void onFinished();
    void showTable(const walk::LevelTally& tally);

    QString forum_;
    QLabel* const forumLabel_;         // 等级_贴吧
    QLabel* const progressLabel_;      // 等级_进度: pages read of the forum's pages
    QProgressBar* const bar_;          // 等级_进度条: busy while the walk runs
    QLabel* const waitLabel_;          // 等级_等待: a retry's wait, empty otherwise
    QLabel* const warningLabel_;       // 等级_警告: one a line; hidden until one comes
    QLabel* const resultLabel_;        // 等级_结果: the members and pages read, or why no counts are shown
    QTableWidget* const table_;        // 等级_表: 等级, 人数, 占比, a bar each; hidden until complete
    QPushButton* const cancelButton_;  // 取消, while it runs
    QPushButton* const closeButton_;   // 关闭, once it has ended
    LevelsRun* const run_;
};
