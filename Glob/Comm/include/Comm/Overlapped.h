#pragma once
// One overlapped operation on a port: the event that is set when it
// completes. Port waits wake on it as well as on the port event.
#include "platform/sys/Event.h"

#include <cstdint>

class CPort;

class COverlapped {
public:
    COverlapped();
    virtual ~COverlapped() = default;
    COverlapped(const COverlapped&) = delete;
    COverlapped& operator=(const COverlapped&) = delete;

    // Manual-reset, not signalled after construction.
    sys::Event& GetEvent() { return m_Event; }

private:
    sys::Event m_Event{true, false};
};
