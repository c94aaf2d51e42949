// Linked into a start-up probe beside an unchanged main(): once the first top-level window is
// exposed, a zero-time timer fires when the event loop has nothing left to do; it prints the
// moment on stdout ("idle_ns N", CLOCK_MONOTONIC) and quits. Nothing in main() knows of it: the
// hook is installed when QCoreApplication is constructed, and prints that moment first
// ("application_ns N"), which splits start-up into loading and the window's own work.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace {

void print_now(const char* what) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%s %lld\n", what, static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    std::fflush(stdout);
}

class QuitWhenIdleAfterExpose : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!armed_ && event->type() == QEvent::Expose) {
            const auto* window = qobject_cast<QWindow*>(watched);
            if (window != nullptr && window->isTopLevel()) {
                armed_ = true;
                QTimer::singleShot(0, QCoreApplication::instance(), [] {
                    print_now("idle_ns");
                    QCoreApplication::quit();
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool armed_ = false;
};

void install_quit_when_idle() {
    print_now("application_ns");
    QCoreApplication::instance()->installEventFilter(new QuitWhenIdleAfterExpose);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install_quit_when_idle)
