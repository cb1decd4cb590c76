#pragma once
// Waiting for the first of several events and file descriptors, with the
// results of WaitForMultipleObjects: the index of the signalled object,
// kWaitTimeout or kWaitFailed.
#include <cstdint>
#include <initializer_list>
#include <span>

namespace sys {

class Event;

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

// The poll(2) bits POLLIN and POLLOUT (checked where poll is used).
inline constexpr short kFdReadable = 0x001;
inline constexpr short kFdWritable = 0x004;

// A descriptor to wait for, with the poll events that signal it.
struct WaitFd {
    int fd = -1;
    short events = kFdReadable;
};

// Waits up to `timeoutMs` (kInfinite: without limit) on the monotonic clock
// until an event is set or a descriptor is ready (an error or hang-up on it
// also counts as ready). Gives the index of the first signalled object, the
// events counting first and the descriptors after them in the order given;
// an auto-reset event is reset by the wait that it ends. kWaitTimeout when
// the time ran out; kWaitFailed (errno tells why) for an empty set, a null
// event, an invalid descriptor or a failed poll. Interrupted polls resume
// with the remaining time.
uint32_t WaitAny(std::span<Event* const> events, std::span<const WaitFd> fds, uint32_t timeoutMs);

inline uint32_t WaitAny(std::initializer_list<Event*> events, std::initializer_list<WaitFd> fds,
                        uint32_t timeoutMs)
{
    return WaitAny(std::span<Event* const>(events.begin(), events.size()),
                   std::span<const WaitFd>(fds.begin(), fds.size()), timeoutMs);
}

} // namespace sys
