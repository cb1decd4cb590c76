#pragma once
// The window timer a dialog polls on, one shot at a time: the dialog arms it
// again after each poll, so ticks never queue up behind a slow poll. The Qt
// side runs it on the dialog's window timer; tests use FakePollTimer, whose
// time moves only when told.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>

namespace kordev {

class PollTimer {
public:
    virtual ~PollTimer() = default;
    // Fires once `ms` from now; arming again replaces the pending shot.
    virtual void Arm(unsigned id, unsigned ms) = 0;
    virtual void Disarm(unsigned id) = 0;
};

// Shots on a time of its own (ms): Advance fires those that fall due, in
// order, through the handler; a handler may Spend time (a slow poll).
class FakePollTimer final : public PollTimer {
public:
    using Handler = std::function<void(unsigned)>;

    void SetHandler(Handler handler) { handler_ = std::move(handler); }
    void Arm(unsigned id, unsigned ms) override { shots_[id] = now_ + ms; }
    void Disarm(unsigned id) override { shots_.erase(id); }
    bool Armed(unsigned id) const { return shots_.count(id) != 0; }
    uint64_t Now() const { return now_; }
    void Spend(uint64_t ms) { now_ += ms; }
    // Moves the time on by `ms`: how many shots fired.
    int Advance(uint64_t ms)
    {
        const uint64_t end = now_ + ms;
        int fired = 0;
        for (;;) {
            auto next = std::min_element(shots_.begin(), shots_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
            if (next == shots_.end() || next->second > end)
                break;
            const unsigned id = next->first;
            now_ = std::max(now_, next->second);
            shots_.erase(next);
            ++fired;
            if (handler_)
                handler_(id);
        }
        now_ = std::max(now_, end);
        return fired;
    }

private:
    Handler handler_;
    std::map<unsigned, uint64_t> shots_;
    uint64_t now_ = 0;
};

} // namespace kordev
