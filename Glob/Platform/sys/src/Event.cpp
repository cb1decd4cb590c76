#include "platform/sys/Event.h"

#include "SyncAnnotations.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sys {

Event::Event(bool manualReset, bool initiallySet)
    : fd_(eventfd(initiallySet ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)), manualReset_(manualReset)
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
    return eventfd_write(fd_, 1) == 0;
}

bool Event::Reset()
{
    eventfd_t value;
    return eventfd_read(fd_, &value) == 0 || errno == EAGAIN;
}

bool Event::IsSet() const
{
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
