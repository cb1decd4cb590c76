#pragma once
// An event: manual-reset (stays set until Reset) or auto-reset (a Set
// releases exactly one wait, which resets it). Its state lives in two
// counters; its eventfd only wakes waiters blocked in poll (see WaitAny), so
// a Set that nobody waits for makes no system call.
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
    // Whether the event is set (no Reset or taken signal since the last
    // Set), without resetting an auto-reset event.
    bool IsSet() const { return SetCount() != cleared_.load(std::memory_order_acquire); }
    // True when the event was (or became) set within `timeoutMs`; an
    // auto-reset event is then reset.
    bool Wait(uint32_t timeoutMs = kInfinite);

    LockResult Lock(uint32_t timeoutMs = kInfinite) override;
    // Nothing to release for an event.
    bool Unlock() override { return true; }

    bool ManualReset() const { return manualReset_; }

    // Counts the Sets; a waiter that spins before it blocks watches it.
    uint64_t SetCount() const { return sets_.load(std::memory_order_acquire); }

    // For WaitAny. A waiter registers before it looks at the state and
    // stays registered while it polls the descriptor, which a Set then
    // writes. TakeSignal gives whether the event is set, taking the signal
    // of an auto-reset event (false when another waiter took it first).
    // DrainWake empties a descriptor that polled readable.
    int Fd() const { return fd_; }
    void AddWaiter() { waiters_.fetch_add(1, std::memory_order_seq_cst); }
    void RemoveWaiter() { waiters_.fetch_sub(1, std::memory_order_release); }
    bool TakeSignal();
    void DrainWake();

private:
    // Moves the cleared count up to `seen`; true when this call moved it.
    bool Clear(uint64_t seen);
    // Wakes blocked waiters through the descriptor.
    bool Wake();

    int fd_;
    const bool manualReset_;
    std::atomic<uint64_t> sets_{0};
    std::atomic<uint64_t> cleared_{0};
    std::atomic<uint32_t> waiters_{0};
    // The descriptor may hold a wake that nobody read yet.
    std::atomic<bool> armed_{false};
    // Sets under way (the destructor lets them finish).
    std::atomic<uint32_t> setting_{0};
};

} // namespace sys
