// The window's operations run one at a time, and the slow parts of one (the download, the pause
// before a page step) run on a worker thread while the GUI thread waits in an event loop: it keeps
// painting and answering the window system, so the window neither goes blank when uncovered nor
// looks hung to the desktop.
//
// While it waits, the user's input to the window (mouse, wheel, keys, input method, touch, tablet)
// is held, and handed to the window after the operation, in the order it came; so nothing the user
// does can start a second operation inside the first. An operation asked for while another runs
// (by a timer, say) also waits its turn, in the same queue. Qt's own
// QEventLoop::ExcludeUserInputEvents cannot be used for this: on X11 it also holds the window
// manager's close request, and the window must close promptly in the middle of a download.
//
// A request to close the window while an operation waits sets the cancel flag the slow part is
// given, drops the held input, and closes the window as soon as the operation has ended.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class QEvent;

class OperationGate : public QObject {
public:
    // `on_cancel`, when given, is called on the GUI thread each time the cancel flag turns true,
    // with the flag: it can wake work that waits on something other than the flag.
    explicit OperationGate(QWidget* window, std::function<void(const std::atomic<bool>& cancel)> on_cancel = {});
    ~OperationGate() override;
    OperationGate(const OperationGate&) = delete;
    OperationGate& operator=(const OperationGate&) = delete;

    // Runs `operation` now, or after the running operation and the input held before this call.
    void run(std::function<void()> operation);

    // Inside an operation: runs `work` on the gate's worker thread (started at the first call and
    // kept for the next ones) and returns when it has returned. The GUI thread first simply blocks
    // for up to 50 ms: most answers come quicker than a person notices, and are then shown without
    // a repaint half-way. After that it calls `on_slow` (to say that it waits) and waits in an
    // event loop. `cancel` turns true when the window is asked
    // to close (or the application quits): the work should then return soon. An exception thrown
    // by the work is thrown here. Operations do not nest, and neither do these calls.
    void call_off_thread(const std::function<void(const std::atomic<bool>& cancel)>& work,
                         const std::function<void()>& on_slow = {});

    bool busy() const { return running_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Worker;

    struct Held {
        QPointer<QObject> receiver;  // an input event for this receiver, made when handed out, or
        std::function<std::unique_ptr<QEvent>()> event;
        std::function<void()> operation;  // an operation asked for while another ran
    };

    bool holding() const;
    bool belongs_to_window(QObject* object) const;
    void cancel();
    void finish_operation();
    void schedule_replay();
    void replay();

    std::unique_ptr<Worker> worker_;  // none until the first call_off_thread
    QPointer<QWidget> window_;
    std::deque<Held> held_;
    std::function<void(const std::atomic<bool>& cancel)> on_cancel_;
    std::atomic<bool> cancel_{false};
    bool running_ = false;    // an operation is on the stack
    bool replaying_ = false;  // held entries are being handed out
    bool replay_scheduled_ = false;
    bool close_requested_ = false;
};
