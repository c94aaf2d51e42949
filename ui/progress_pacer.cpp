#include "ui/progress_pacer.h"

#include <utility>

ProgressPacer::ProgressPacer(std::chrono::milliseconds interval, QObject* parent) : QObject(parent) {
    pause_.setSingleShot(true);
    pause_.setInterval(interval);
    // The pause is over: what came meanwhile is shown, and starts another.
    connect(&pause_, &QTimer::timeout, this, &ProgressPacer::flush);
}

void ProgressPacer::post(const export_job::JobProgress& progress) {
    {
        const std::lock_guard lock(mutex_);
        waiting_ = progress;
        // One call queued at a time: the pages between are replaced, not queued behind each other.
        if (announced_) return;
        announced_ = true;
    }
    QMetaObject::invokeMethod(this, &ProgressPacer::onPosted, Qt::QueuedConnection);
}

void ProgressPacer::onPosted() {
    // Within a pause the timer shows it when the pause ends; until then the job's further pages
    // queue nothing.
    if (!pause_.isActive()) flush();
}

void ProgressPacer::flush() {
    std::optional<export_job::JobProgress> progress;
    {
        const std::lock_guard lock(mutex_);
        progress = std::exchange(waiting_, std::nullopt);
        announced_ = false;
    }
    if (!progress) return;
    pause_.start();
    emit show(*progress);
}
