// Clock synchronisation of the devices attached to a port.
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/Port.h"
#include "Comm/Protocol.h"
#include "Util/GlbMem.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Thread.h"

#include <cstring>

using namespace comm;

namespace {

constexpr uint32_t kSyncReplyWaitMs = 2000;
constexpr uint32_t kSyncReadPauseMs = 50;
constexpr uint32_t kSyncReadBuffer = 256;

// Raises the calling thread's priority for its life and sets it back.
class HighestPriority {
public:
    HighestPriority() { sys::SetCurrentThreadPriority(sys::ThreadPriority::Highest); }
    ~HighestPriority() { sys::SetCurrentThreadPriority(sys::ThreadPriority::Normal); }
    HighestPriority(const HighestPriority&) = delete;
    HighestPriority& operator=(const HighestPriority&) = delete;
};

} // namespace

bool CPort::SyncDevicesRemote(uint32_t, uint32_t& result)
{
    result = 0;
    return false;
}

uint32_t CPort::SyncDevices(uint32_t mask)
{
    if (mask & 0x80000000u)
        mask |= 0x40;
    CStackCS lock(m_CS);
    if (m_State.load() != PortState::Open || m_Connections.empty())
        return kErrState;
    HighestPriority priority;
    uint32_t result = 0;
    if (SyncDevicesRemote(mask, result))
        return result;
    CProtocol* protocol = nullptr;
    m_Connections.front()->GetInfo(protocol);
    if (!protocol || !protocol->MatchesDeviceClass(mask))
        return 0;
    if (!PortIdle())
        return kErrState;
    return SyncWithProtocol(protocol);
}

uint32_t CPort::SyncWithProtocol(CProtocol* protocol)
{
    CGlbMem telegram;
    CGlbMem expected;
    bool more = false;
    do {
        uint32_t delay = 0;
        protocol->GetSyncTg(telegram, expected, this, more, delay, 0, nullptr);
        if (delay > 0)
            sys::SleepMs(delay);
    } while (more);
    if (telegram.GetSize() == 0)
        return 0;
    uint32_t rc = SendRaw(telegram.GetPtr(), telegram.GetSize(), -1, kRawSendTimeoutMs);
    if (rc != 0)
        return rc;
    uint32_t want = expected.GetSize();
    if (want == 0)
        return 0;
    if (want > kSyncReadBuffer)
        return kErrSyncTgMismatch;
    unsigned char buffer[kSyncReadBuffer];
    uint32_t got = 0;
    uint32_t start = sys::TickCount();
    for (;;) {
        uint32_t n = 0;
        if (Rcv(buffer + got, want - got, n, -1) != 0)
            return kErrSyncTgMismatch;
        got += n;
        if (got == want)
            return std::memcmp(buffer, expected.GetPtr(), want) == 0 ? 0 : kErrSyncTgMismatch;
        if (sys::TickCount() - start >= kSyncReplyWaitMs)
            return kErrSyncTgMismatch;
        sys::SleepMs(kSyncReadPauseMs);
    }
}
