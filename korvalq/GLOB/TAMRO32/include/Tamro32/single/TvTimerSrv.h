#pragma once
// One 10-second thread timer that calls every registered client, on the
// thread that created the server. The timer itself comes from the user
// interface (ui/ installs a Qt timer); without one no timer is set.
#include "Tamro32/single/TvSingleton.h"

#include <functional>
#include <memory>
#include <vector>

class TvTimerClient {
public:
    virtual ~TvTimerClient() = default;
    virtual void OnTimer() = 0;

protected:
    TvTimerClient() = default;
};

namespace tamro {

// Thread timers: Set starts a repeating timer on the calling thread and
// gives its id (0: none could be set); the callback gets the id. Kill stops
// it. Both run on the thread that owns the timer.
class TimerSeam {
public:
    virtual ~TimerSeam() = default;
    virtual unsigned SetTimer(unsigned ms, std::function<void(unsigned id)> proc) = 0;
    virtual void KillTimer(unsigned id) = 0;
};
// Installs the seam (not owned; null: none); gives the previous one.
TimerSeam* SetTimerSeam(TimerSeam* seam);
TimerSeam* GetTimerSeam();

} // namespace tamro

class TvTimerSrv : public TvSingleton {
    TV_DECLARE_SINGLETON(TvTimerSrv)

public:
    static constexpr unsigned kIntervalMs = 10000;
    ~TvTimerSrv() override;

    unsigned TimerId() const { return timerId_; }
    // The server owns the client from now on.
    void AddClient(std::unique_ptr<TvTimerClient> client);
    // Deletes a registered client: true; false (nothing deleted) otherwise.
    bool RemoveClient(TvTimerClient* client);
    void RemoveAll();
    size_t ClientCount() const { return clients_.size(); }
    // Each client in order when `idEvent` is the server's timer.
    void OnTimer(unsigned idEvent);

protected:
    TvTimerSrv();

private:
    unsigned timerId_ = 0;
    tamro::TimerSeam* seam_ = nullptr; // the one that set the timer
    std::vector<std::unique_ptr<TvTimerClient>> clients_;
};
