#include "ui/background_call.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// How long the GUI thread may simply block on a call before it waits in an event loop instead.
constexpr std::chrono::milliseconds kUnnoticedWait{50};

// The events by which a user acts on a window. Hover, enter and leave are left alone: they only
// light up what is under the pointer. Drag and drop is left alone too: its protocol wants an
// answer at once, and a drop starts no operation.
bool is_user_input(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture: return true;
    default: return false;
    }
}

// What makes `event` again when the held input is handed out. A mouse or wheel event cannot
// simply be cloned: its point is shared with the pointing device's own record of the pointer,
// which Qt rewrites in place for every later pointer event (those that come while the input is
// held, and those the hand-out itself makes), so a clone would arrive with the position and state
// of whatever came last: a click on a button would land beside it and a drag would select
// nothing. Such an event is kept as its values and built anew, just before it is delivered.
std::function<std::unique_ptr<QEvent>()> keep(const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<const QMouseEvent*>(event);
        return [type = mouse->type(), local = mouse->position(), scene = mouse->scenePosition(),
                global = mouse->globalPosition(), button = mouse->button(), buttons = mouse->buttons(),
                modifiers = mouse->modifiers(), device = mouse->pointingDevice(), timestamp = mouse->timestamp()] {
            auto made = std::make_unique<QMouseEvent>(type, local, scene, global, button, buttons, modifiers, device);
            made->setTimestamp(timestamp);
            return std::unique_ptr<QEvent>(std::move(made));
        };
    }
    case QEvent::Wheel: {
        const auto* wheel = static_cast<const QWheelEvent*>(event);
        return [local = wheel->position(), global = wheel->globalPosition(), pixels = wheel->pixelDelta(),
                angle = wheel->angleDelta(), buttons = wheel->buttons(), modifiers = wheel->modifiers(),
                phase = wheel->phase(), inverted = wheel->inverted(), source = wheel->source(),
                device = wheel->pointingDevice(), timestamp = wheel->timestamp()] {
            auto made = std::make_unique<QWheelEvent>(local, global, pixels, angle, buttons, modifiers, phase, inverted,
                                                      source, device);
            made->setTimestamp(timestamp);
            return std::unique_ptr<QEvent>(std::move(made));
        };
    }
    default: {
        // Keys and input-method text hold no shared state. Touch and tablet points would share it
        // as the mouse's does; the window acts on none of them.
        std::shared_ptr<QEvent> copy(event->clone());
        return [copy] { return std::unique_ptr<QEvent>(copy->clone()); };
    }
    }
}

}  // namespace

// The one thread the work runs on, kept from call to call. A thread of its own for each call
// would cost every query a thread's creation and, at its end, the return of its stack to the
// kernel (an madvise, which flushes the TLB of every core the process runs on).
class OperationGate::Worker {
public:
    Worker() : thread_([this] { serve(); }) {}
    ~Worker() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        given_.notify_one();
        thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts `job` on the thread; when it has returned, `loop` (if not null) is told to quit.
    void start(std::function<void()> job, QEventLoop* loop) {
        {
            const std::lock_guard lock(mutex_);
            if (job_ || !done_) throw std::logic_error("OperationGate: work given while other work runs");
            job_ = std::move(job);
            loop_ = loop;
            done_ = false;
        }
        given_.notify_one();
    }
    // Waits up to `time` for the job to return; true when it has.
    bool wait_for(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex_);
        return finished_.wait_for(lock, time, [this] { return done_; });
    }
    bool done() {
        const std::lock_guard lock(mutex_);
        return done_;
    }
    void wait() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
    }

private:
    void serve() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                given_.wait(lock, [this] { return stopping_ || job_; });
                if (!job_) return;
                job = std::move(job_);
                job_ = nullptr;
            }
            job();
            // The loop lives in the caller's frame, which waits for done_ under this lock: it is
            // still there while the quit is posted. A loop that never ran drops the quit with itself.
            const std::lock_guard lock(mutex_);
            done_ = true;
            if (loop_ != nullptr) QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
            loop_ = nullptr;
            finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable given_;     // a job was given, or the thread is to end
    std::condition_variable finished_;  // the job has returned
    std::function<void()> job_;
    QEventLoop* loop_ = nullptr;
    bool done_ = true;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once the rest is set up
};

OperationGate::OperationGate(QWidget* window, std::function<void(const std::atomic<bool>& cancel)> on_cancel)
    : window_(window), on_cancel_(std::move(on_cancel)) {
    QCoreApplication::instance()->installEventFilter(this);
}

OperationGate::~OperationGate() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
}

void OperationGate::run(std::function<void()> operation) {
    if (running_ || (!held_.empty() && !replaying_)) {
        held_.push_back({nullptr, nullptr, std::move(operation)});
        if (!running_) schedule_replay();
        return;
    }
    running_ = true;
    cancel_.store(false);
    try {
        operation();
    } catch (...) {
        running_ = false;
        throw;
    }
    running_ = false;
    finish_operation();
}

void OperationGate::call_off_thread(const std::function<void(const std::atomic<bool>& cancel)>& work,
                                    const std::function<void()>& on_slow) {
    if (!worker_) worker_ = std::make_unique<Worker>();
    QEventLoop loop;
    std::exception_ptr failure;
    worker_->start(
        [&] {
            try {
                work(cancel_);
            } catch (...) {
                failure = std::current_exception();
            }
        },
        &loop);
    // Most answers come quicker than a person notices: those are waited for here, so that a quick
    // query neither repaints half-way nor pays for an event loop and a busy status.
    if (!worker_->wait_for(kUnnoticedWait)) {
        if (on_slow) on_slow();
        loop.exec();
        // The loop also ends when the application quits: the work is then asked to stop, and
        // waited for, so that nothing outlives the window.
        if (!worker_->done()) cancel();
        worker_->wait();
    }
    if (failure) std::rethrow_exception(failure);
}

bool OperationGate::holding() const { return running_ || (!held_.empty() && !replaying_); }

bool OperationGate::belongs_to_window(QObject* object) const {
    if (window_ == nullptr || object == nullptr) return false;
    if (object->isWidgetType()) return static_cast<QWidget*>(object)->window() == window_;
    return object == window_->windowHandle();
}

bool OperationGate::eventFilter(QObject* watched, QEvent* event) {
    if (!holding() || !belongs_to_window(watched)) return false;
    if (event->type() == QEvent::Close) {
        if (!running_) {
            // Only held input is waiting: it goes with the window.
            held_.clear();
            return false;
        }
        // Stop the transfer; the window closes once the operation has ended.
        close_requested_ = true;
        held_.clear();
        cancel();
        event->ignore();
        return true;
    }
    if (!is_user_input(event->type())) return false;
    // Input reaches the window system's window first, from the platform; widgets get it from
    // there, except an input method's text and input a test sends straight to a widget.
    const bool from_outside = !watched->isWidgetType() || event->spontaneous() || event->type() == QEvent::InputMethod;
    if (!from_outside) return false;
    if (close_requested_) return true;  // the window is closing: input to it is dropped
    held_.push_back({watched, keep(event), {}});
    return true;
}

void OperationGate::cancel() {
    cancel_.store(true);
    if (on_cancel_) on_cancel_(cancel_);
}

void OperationGate::finish_operation() {
    if (close_requested_) {
        close_requested_ = false;
        held_.clear();
        if (window_ != nullptr) window_->close();
        return;
    }
    if (!held_.empty() && !replaying_) schedule_replay();
}

void OperationGate::schedule_replay() {
    if (replay_scheduled_) return;
    replay_scheduled_ = true;
    // From the event loop, not from inside the handler that ran the operation: the held input is
    // handled as if it arrived now, with nothing of the last operation still on the stack.
    QMetaObject::invokeMethod(
        this, [this] { replay(); }, Qt::QueuedConnection);
}

void OperationGate::replay() {
    replay_scheduled_ = false;
    if (running_ || replaying_) return;  // the running operation schedules the replay when it ends
    replaying_ = true;
    // An operation started by a held event holds what arrives meanwhile at the end of the queue,
    // after everything that was held before it.
    while (!held_.empty()) {
        if (window_ == nullptr || !window_->isVisible()) {
            held_.clear();  // closed by what was handed out last
            break;
        }
        Held next = std::move(held_.front());
        held_.pop_front();
        if (next.operation) {
            run(std::move(next.operation));
        } else if (next.receiver != nullptr) {
            const std::unique_ptr<QEvent> event = next.event();
            QCoreApplication::sendEvent(next.receiver, event.get());
        }
    }
    replaying_ = false;
}
