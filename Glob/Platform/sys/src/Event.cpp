#include "platform/sys/Event.h"

#include "SyncAnnotations.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sys {

Event::Event(bool manualReset, bool initiallySet)
    : fd_(eventfd(initiallySet ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)), manualReset_(manualReset),
      sets_(initiallySet ? 1 : 0)
{
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

Event::~Event() { close(fd_); }

bool Event::Set()
{
    // The counter only ever holds 0 or a few units far below its limit, so
    // the write cannot block; several Sets still make one signal.
    detail::ReleaseSignal(this);
    if (eventfd_write(fd_, 1) != 0)
        return false;
    // Counted after the write: whoever sees the count also finds the signal.
    sets_.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

int Event::Drain(uint64_t seen)
{
    eventfd_t value;
    int rc = eventfd_read(fd_, &value) == 0 ? 0 : errno;
    // Read or found empty, every Set counted up to `seen` is gone. A later
    // one may have been read too: the count then stays ahead and the next
    // Reset reads once more, which is harmless.
    if (rc == 0 || rc == EAGAIN)
        cleared_.store(seen, std::memory_order_release);
    return rc;
}

bool Event::Reset()
{
    uint64_t seen = SetCount();
    if (seen == cleared_.load(std::memory_order_acquire))
        return true;
    int rc = Drain(seen);
    return rc == 0 || rc == EAGAIN;
}

bool Event::TakeSignal()
{
    return Drain(SetCount()) == 0;
}

bool Event::IsSet() const
{
    if (!MaybeSet())
        return false;
    pollfd p{fd_, POLLIN, 0};
    bool set = poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    if (set)
        detail::AcquireSignal(this);
    return set;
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
