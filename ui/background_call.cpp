#include "ui/background_call.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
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
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

}  // namespace

OperationGate::OperationGate(QWidget* window) : window_(window) {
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
    QEventLoop loop;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work(cancel_);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_one();
        // Posted to the loop's own thread; ~QObject drops it when the loop never ran.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Most answers come quicker than a person notices: those are waited for here, so that a quick
    // query neither repaints half-way nor pays for an event loop and a busy status.
    bool quick = false;
    {
        std::unique_lock lock(mutex);
        quick = finished.wait_for(lock, kUnnoticedWait, [&] { return done; });
    }
    if (!quick) {
        if (on_slow) on_slow();
        loop.exec();
        // The loop also ends when the application quits: the work is then asked to stop, and
        // waited for, so that nothing outlives the window.
        const std::lock_guard lock(mutex);
        if (!done) cancel_.store(true);
    }
    worker.join();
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
        cancel_.store(true);
        held_.clear();
        event->ignore();
        return true;
    }
    if (!is_user_input(event->type())) return false;
    // Input reaches the window system's window first, from the platform; widgets get it from
    // there, except an input method's text and input a test sends straight to a widget.
    const bool from_outside = !watched->isWidgetType() || event->spontaneous() || event->type() == QEvent::InputMethod;
    if (!from_outside) return false;
    if (close_requested_) return true;  // the window is closing: input to it is dropped
    held_.push_back({watched, std::unique_ptr<QEvent>(event->clone()), {}});
    return true;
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
    QMetaObject::invokeMethod(this, [this] { replay(); }, Qt::QueuedConnection);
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
            QCoreApplication::sendEvent(next.receiver, next.event.get());
        }
    }
    replaying_ = false;
}
