#pragma once
// An event on an eventfd: manual-reset (stays set until Reset) or
// auto-reset (a Set releases exactly one wait, which resets it). Its
// descriptor can be polled together with others (see WaitAny).
#include "platform/sys/SyncObject.h"
#include "platform/sys/Wait.h"

#include <atomic>
#include <cstdint>

namespace sys {

class Event final : public SyncObject {
public:
    // Throws std::system_error when no eventfd can be made.
    explicit Event(bool manualReset = false, bool initiallySet = false);
    ~Event() override;

    bool Set();
    bool Reset();
    // Whether the event is set, without resetting an auto-reset event.
    bool IsSet() const;
    // True when the event was (or became) set within `timeoutMs`; an
    // auto-reset event is then reset.
    bool Wait(uint32_t timeoutMs = kInfinite);

    LockResult Lock(uint32_t timeoutMs = kInfinite) override;
    // Nothing to release for an event.
    bool Unlock() override { return true; }

    bool ManualReset() const { return manualReset_; }
    // Readable while set.
    int Fd() const { return fd_; }

    // Counts the Sets; a waiter that spins before it blocks watches it.
    uint64_t SetCount() const { return sets_.load(std::memory_order_acquire); }
    // False only when no Set came since the last Reset or taken signal: the
    // descriptor then need not be asked.
    bool MaybeSet() const { return SetCount() != cleared_.load(std::memory_order_acquire); }
    // Takes the signal of an auto-reset event that polled readable; false
    // when another waiter took it first.
    bool TakeSignal();

private:
    // Empties the descriptor's counter: 0, EAGAIN when it was empty, or the
    // error.
    int Drain(uint64_t seen);

    int fd_;
    const bool manualReset_;
    std::atomic<uint64_t> sets_{0};
    std::atomic<uint64_t> cleared_{0};
};

} // namespace sys
