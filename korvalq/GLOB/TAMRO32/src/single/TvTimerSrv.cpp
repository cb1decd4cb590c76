/*
 * Shares one periodic timer among a list of clients that it owns. The constructor sets the timer
 * through the installed TimerSeam, and each tick comes back through Instance() to OnTimer, which
 * calls the clients in the order they were added. The seam has to be installed before the first
 * Instance(), because the constructor reads it once.
 */
#include "Tamro32/single/TvTimerSrv.h"

#include "Util/Log.h"

#include <algorithm>
#include <atomic>

namespace tamro {

namespace {
std::atomic<TimerSeam*> g_timers{nullptr};
} // namespace

TimerSeam* SetTimerSeam(TimerSeam* seam)
{
    return g_timers.exchange(seam);
}

TimerSeam* GetTimerSeam()
{
    return g_timers.load();
}

} // namespace tamro

TV_IMPLEMENT_SINGLETON(TvTimerSrv)

TvTimerSrv::TvTimerSrv() : seam_(tamro::GetTimerSeam())
{
    if (seam_)
        timerId_ = seam_->SetTimer(kIntervalMs, [](unsigned id) { TvTimerSrv::Instance()->OnTimer(id); });
    if (timerId_ == 0)
        ::LogMsgLn("TvTimerSrv: no timer could be set");
}

TvTimerSrv::~TvTimerSrv()
{
    // timerId_ is set only through seam_, so a non-zero id means seam_ can be used. The timer
    // stops before the clients are destroyed.
    if (timerId_ != 0)
        seam_->KillTimer(timerId_);
    RemoveAll();
}

void TvTimerSrv::AddClient(std::unique_ptr<TvTimerClient> client)
{
    if (client)
        clients_.push_back(std::move(client));
}

bool TvTimerSrv::RemoveClient(TvTimerClient* client)
{
    auto it = std::find_if(clients_.begin(), clients_.end(),
                           [client](const auto& c) { return c.get() == client; });
    if (it == clients_.end())
        return false;
    clients_.erase(it);
    return true;
}

void TvTimerSrv::RemoveAll()
{
    while (!clients_.empty())
        clients_.erase(clients_.begin());
}

void TvTimerSrv::OnTimer(unsigned idEvent)
{
    if (timerId_ == 0 || idEvent != timerId_)
        return;
    // By index: a client may add another.
    for (size_t i = 0; i < clients_.size(); ++i)
        clients_[i]->OnTimer();
}
