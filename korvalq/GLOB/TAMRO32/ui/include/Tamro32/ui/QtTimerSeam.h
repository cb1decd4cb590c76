#pragma once
// Thread timers on Qt: each timer is a QTimer of the thread that sets it and
// fires from that thread's event loop.
#include "Tamro32/single/TvTimerSrv.h"

#include <QTimer>

#include <map>
#include <memory>
#include <mutex>

namespace tamro_ui {

class QtTimerSeam : public tamro::TimerSeam {
public:
    ~QtTimerSeam() override;
    // Ids from 1 on; 0 when the calling thread has no event dispatcher.
    unsigned SetTimer(unsigned ms, std::function<void(unsigned id)> proc) override;
    // Call on the thread that set the timer.
    void KillTimer(unsigned id) override;

private:
    std::mutex lock_;
    unsigned next_ = 1;
    std::map<unsigned, std::unique_ptr<QTimer>> timers_;
};

} // namespace tamro_ui
