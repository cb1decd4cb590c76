#include "platform/sys/Wait.h"

#include "platform/sys/Event.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <vector>

namespace sys {

static_assert(kFdReadable == POLLIN && kFdWritable == POLLOUT);

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left for poll (rounded up so that it never wakes early),
// -1 for no limit.
int PollTimeout(const std::optional<SteadyClock::time_point>& deadline)
{
    if (!deadline)
        return -1;
    auto left = *deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero())
        return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool Expired(const std::optional<SteadyClock::time_point>& deadline)
{
    return deadline && SteadyClock::now() >= *deadline;
}

enum class Scan { Signalled, Nothing, Invalid };

// The first set event (an auto-reset one counts only when this thread takes
// its signal), else the first ready descriptor.
Scan FindSignalled(std::span<Event* const> events, std::span<const WaitFd> fds,
                   std::span<const pollfd> polled, bool afterPoll, uint32_t& index)
{
    for (size_t i = 0; i < events.size(); ++i) {
        if (afterPoll && (polled[i].revents & POLLNVAL))
            return Scan::Invalid;
        if (afterPoll && (polled[i].revents & POLLIN))
            events[i]->DrainWake();
        if (events[i]->TakeSignal()) {
            index = static_cast<uint32_t>(i);
            return Scan::Signalled;
        }
    }
    if (!afterPoll)
        return Scan::Nothing;
    for (size_t i = events.size(); i < polled.size(); ++i) {
        short revents = polled[i].revents;
        if (revents & POLLNVAL)
            return Scan::Invalid;
        if (revents & (fds[i - events.size()].events | POLLERR | POLLHUP)) {
            index = static_cast<uint32_t>(i);
            return Scan::Signalled;
        }
    }
    return Scan::Nothing;
}

// Keeps the events' waiter registrations for the length of a wait.
class Registration {
public:
    explicit Registration(std::span<Event* const> events) : events_(events)
    {
        for (Event* e : events_)
            e->AddWaiter();
    }
    ~Registration()
    {
        for (Event* e : events_)
            e->RemoveWaiter();
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    std::span<Event* const> events_;
};

} // namespace

uint32_t WaitAny(std::span<Event* const> events, std::span<const WaitFd> fds, uint32_t timeoutMs)
{
    // The usual few objects need no allocation.
    constexpr size_t kOnStack = 8;
    const size_t count = events.size() + fds.size();
    pollfd onStack[kOnStack];
    std::vector<pollfd> onHeap;
    if (count > kOnStack)
        onHeap.resize(count);
    std::span<pollfd> polled(count > kOnStack ? onHeap.data() : onStack, count);
    size_t i = 0;
    for (Event* e : events) {
        if (!e) {
            errno = EINVAL;
            return kWaitFailed;
        }
        polled[i++] = {e->Fd(), POLLIN, 0};
    }
    for (const WaitFd& f : fds)
        polled[i++] = {f.fd, f.events, 0};
    if (polled.empty()) {
        errno = EINVAL;
        return kWaitFailed;
    }

    std::optional<SteadyClock::time_point> deadline;
    if (timeoutMs != kInfinite)
        deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);

    Registration registered(events);
    bool afterPoll = false;
    for (;;) {
        // A set event ends the wait without a poll; a Set that comes later
        // finds this thread registered and writes the descriptor.
        uint32_t index = 0;
        switch (FindSignalled(events, fds, polled, afterPoll, index)) {
        case Scan::Signalled:
            return index;
        case Scan::Invalid:
            errno = EBADF;
            return kWaitFailed;
        case Scan::Nothing:
            break; // nothing yet, or another waiter took the signal
        }
        if (afterPoll && Expired(deadline))
            return kWaitTimeout;
        int n = poll(polled.data(), polled.size(), PollTimeout(deadline));
        if (n < 0 && errno != EINTR)
            return kWaitFailed;
        if (n == 0)
            return kWaitTimeout;
        afterPoll = n > 0; // an interrupted poll is looked at as before it
    }
}

} // namespace sys
