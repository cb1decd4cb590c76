#include "platform/sys/Event.h"

#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sys {

Event::Event(bool manualReset, bool initiallySet)
    : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), manualReset_(manualReset), sets_(initiallySet ? 1 : 0)
{
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

Event::~Event()
{
    // A waiter may end an event as soon as it sees it set: a Set still
    // under way finishes first.
    while (setting_.load(std::memory_order_acquire) != 0)
        sched_yield();
    close(fd_);
}

bool Event::Set()
{
    setting_.fetch_add(1, std::memory_order_acq_rel);
    sets_.fetch_add(1, std::memory_order_seq_cst);
    // A waiter registers before it looks at the count: either it sees this
    // Set or this Set sees it and wakes it.
    bool ok = waiters_.load(std::memory_order_seq_cst) == 0 || Wake();
    setting_.fetch_sub(1, std::memory_order_release);
    return ok;
}

bool Event::Wake()
{
    // The counter only ever holds a few units far below its limit, so the
    // write cannot block.
    if (eventfd_write(fd_, 1) != 0)
        return false;
    armed_.store(true, std::memory_order_release);
    return true;
}

bool Event::Clear(uint64_t seen)
{
    uint64_t cleared = cleared_.load(std::memory_order_acquire);
    while (cleared < seen)
        if (cleared_.compare_exchange_weak(cleared, seen, std::memory_order_acq_rel))
            return true;
    return false;
}

bool Event::Reset()
{
    Clear(SetCount());
    // A wake nobody read would only make the next wait look again.
    if (armed_.exchange(false, std::memory_order_acq_rel)) {
        eventfd_t value;
        if (eventfd_read(fd_, &value) != 0 && errno != EAGAIN)
            return false;
    }
    return true;
}

bool Event::TakeSignal()
{
    return manualReset_ ? IsSet() : Clear(SetCount());
}

void Event::DrainWake()
{
    // A set manual-reset event keeps its wake for the other waiters; Reset
    // reads it.
    if (manualReset_ && IsSet())
        return;
    eventfd_t value;
    if (eventfd_read(fd_, &value) != 0)
        return;
    // A Set may have come between the look and the read: hand its wake on.
    if (manualReset_ && IsSet())
        Wake();
}

bool Event::Wait(uint32_t timeoutMs)
{
    Event* self = this;
    return WaitAny(std::span<Event* const>(&self, 1), {}, timeoutMs) == kWaitObject0;
}

LockResult Event::Lock(uint32_t timeoutMs)
{
    Event* self = this;
    switch (WaitAny(std::span<Event* const>(&self, 1), {}, timeoutMs)) {
    case kWaitObject0:
        return LockResult::Taken;
    case kWaitTimeout:
        return LockResult::Timeout;
    default:
        return LockResult::Failed;
    }
}

} // namespace sys
