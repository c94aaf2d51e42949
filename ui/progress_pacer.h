// Brings a job's progress from its thread to the GUI thread at a pace a person can read: the
// first at once, then at most one every `interval`, and always the latest one. Without a delay
// between requests the job writes a page every half millisecond; a repaint of the progress window
// for each took the GUI thread (and a share of the two cores the job and the server run on too)
// for as long again as the pages themselves.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <mutex>
#include <optional>

#include "export_job/export_job.h"

class ProgressPacer : public QObject {
    Q_OBJECT

public:
    explicit ProgressPacer(std::chrono::milliseconds interval, QObject* parent = nullptr);

    // From any thread: `progress` replaces whatever is not shown yet.
    void post(const export_job::JobProgress& progress);
    // On the GUI thread: what is not shown yet is shown now. Called before anything that must come
    // after it, such as a retry's wait or the end.
    void flush();

signals:
    // On the GUI thread.
    void show(const export_job::JobProgress& progress);

private:
    void onPosted();

    QTimer pause_;  // running: one was shown less than `interval` ago
    std::mutex mutex_;
    std::optional<export_job::JobProgress> waiting_;  // posted, not shown yet
    bool announced_ = false;                          // an onPosted or the pause's end will show it
};
