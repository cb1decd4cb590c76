/*
 * Runs numbered timers as QTimer objects held in a map, with a lock around the map and the id
 * counter. SetTimer returns 0 on a thread without an event dispatcher, where a QTimer could not
 * fire.
 */
#include "Tamro32/ui/QtTimerSeam.h"

#include <QAbstractEventDispatcher>
#include <QThread>

namespace tamro_ui {

QtTimerSeam::~QtTimerSeam() = default;

unsigned QtTimerSeam::SetTimer(unsigned ms, std::function<void(unsigned id)> proc)
{
    if (!QAbstractEventDispatcher::instance(QThread::currentThread()))
        return 0;
    auto timer = std::make_unique<QTimer>();
    unsigned id = 0;
    {
        std::lock_guard guard(lock_);
        id = next_++;
        // After the highest id the counter wraps to 0, which is skipped because it means failure.
        if (next_ == 0)
            next_ = 1;
    }
    QObject::connect(timer.get(), &QTimer::timeout, [id, proc = std::move(proc)] { proc(id); });
    timer->start(static_cast<int>(ms));
    std::lock_guard guard(lock_);
    timers_[id] = std::move(timer);
    return id;
}

void QtTimerSeam::KillTimer(unsigned id)
{
    // Declared outside the locked block, so the timer is stopped and destroyed after the lock is
    // released.
    std::unique_ptr<QTimer> timer;
    {
        std::lock_guard guard(lock_);
        auto it = timers_.find(id);
        if (it == timers_.end())
            return;
        timer = std::move(it->second);
        timers_.erase(it);
    }
    timer->stop();
}

} // namespace tamro_ui
