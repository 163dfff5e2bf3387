#include "panel.h"

#include "client.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace control_panel {
namespace {

// Guards `closing`, `panel` and every hand-off's done flag; never held while work runs.
std::mutex handoff_mutex;
std::condition_variable handoff_done;
bool closing = false;
// Counts the starts: work handed over for one panel never runs in the next, whose window and
// layers are others (a connection's end that the closing panel's network thread reports, say).
unsigned panel = 0;

// Whether work handed over for the panel `from` may run now. Takes handoff_mutex.
bool still_wanted(unsigned from) {
    std::lock_guard lock(handoff_mutex);
    return !closing && panel == from;
}

unsigned current_panel() {
    std::lock_guard lock(handoff_mutex);
    return panel;
}

// The panel's one object of its own: an event filter that hands events to a function.
class EventHook final : public QObject {
  public:
    EventHook(QObject* target, std::function<void(QEvent*)> handler)
        : QObject(target), handler(std::move(handler)) {
        target->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        handler(event);
        return false;
    }

  private:
    std::function<void(QEvent*)> handler;
};

} // namespace

void on_event(QObject* target, std::function<void(QEvent*)> handler) {
    new EventHook(target, std::move(handler));
}

void run_on_ui_thread(const std::function<void()>& work) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        work();
        return;
    }
    auto done = std::make_shared<bool>(false);
    unsigned from = 0;
    {
        std::lock_guard lock(handoff_mutex);
        if (closing) {
            return;
        }
        from = panel;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [work, done, from] {
            if (still_wanted(from)) {
                work();
            }
            {
                std::lock_guard lock(handoff_mutex);
                *done = true;
            }
            handoff_done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(handoff_mutex);
    handoff_done.wait(lock, [&] { return *done || closing; });
}

void post_to_ui_thread(const std::function<void()>& work) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [work, from = current_panel()] {
            if (still_wanted(from)) {
                work();
            }
        },
        Qt::QueuedConnection);
}

void reset_ui_thread() {
    std::lock_guard lock(handoff_mutex);
    closing = false;
    ++panel;
}

void expect_ui_thread([[maybe_unused]] const char* what) {
#ifndef NDEBUG
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        std::fprintf(stderr, "Wrong thread: %s runs on the UI thread only\n", what);
        std::abort();
    }
#endif
}

void stop_panel() {
    ws_server::shutdown_client();
    {
        std::lock_guard lock(handoff_mutex);
        closing = true;
    }
    handoff_done.notify_all();
}

} // namespace control_panel
