#pragma once
// An event on an eventfd: manual-reset (stays set until Reset) or
// auto-reset (a Set releases exactly one wait, which resets it). Its
// descriptor can be polled together with others (see WaitAny).
#include "platform/sys/SyncObject.h"
#include "platform/sys/Wait.h"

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

private:
    int fd_;
    const bool manualReset_;
};

} // namespace sys
