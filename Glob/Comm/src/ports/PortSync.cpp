// Clock synchronisation of the devices attached to a port.
#include "Comm/ClockSync.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/Port.h"
#include "Comm/Protocol.h"
#include "Util/GlbMem.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"
#include "platform/sys/ScopedPriority.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

using namespace comm;

namespace {

// Sets the clocks of attached devices by sending a protocol's telegram and comparing the reply
// byte for byte. SyncDevices chooses under the port lock between the first connection's protocol
// and a remote host, then does the slow work with the lock released. For the local case
// m_pSyncConn marks the line as in use: the worker thread sits in WaitForSyncEnd until EndSync
// clears the mark.
constexpr uint32_t kSyncReplyWaitMs = 2000;
constexpr uint32_t kSyncReadPauseMs = 50;
constexpr uint32_t kSyncReadBuffer = 256;
// A protocol's wait for the next second: at most this long at a time.
constexpr uint32_t kSyncMaxDelayMs = 1000;
// The waits of a synchronisation look at the port this often.
constexpr uint32_t kSyncPollMs = 50;

} // namespace

bool CPort::SyncDevicesRemote(uint32_t, std::string&) { return false; }

uint32_t CPort::SyncDevices(uint32_t mask)
{
    // The top bit brings in 0x40 as well: 0x80000001 becomes 0x80000041.
    if (mask & 0x80000000u)
        mask |= 0x40;
    sys::ScopedHighestPriority priority;
    std::string host;
    CProtocol* protocol = nullptr;
    {
        CStackCS lock(m_CS);
        if (!IsOpen() || m_Connections.empty() || (m_EvFlags.load() & kEvTerminate))
            return kErrState;
        if (!SyncDevicesRemote(mask, host)) {
            m_Connections.front()->GetInfo(protocol);
            // A protocol that is absent or does not match the mask is no error; there is just
            // nothing to synchronise.
            if (!protocol || !protocol->MatchesDeviceClass(mask))
                return 0;
            // Tested in the same lock hold that sets the mark, so the worker cannot start a job in
            // between; it checks the mark before looking for work.
            if (!PortIdle())
                return kErrState;
            // The connection (and its protocol) stays while it is marked.
            m_pSyncConn = m_Connections.front();
        }
    }
    if (protocol) {
        // The waits run without the port lock.
        uint32_t rc = SyncWithProtocol(protocol);
        EndSync();
        return rc;
    }
    // The request may look the host up: never under the port lock.
    std::string upper = host;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The local communication server keeps its own clock.
    if (upper.empty() || upper == "127.0.0.1" || upper == "LOCALHOST")
        return 0;
    return SendSyncRequest(host.c_str());
}

// The mark is cleared before WorkEnded, so a waiter woken by it finds the pointer null.
void CPort::EndSync()
{
    {
        CStackCS lock(m_CS);
        m_pSyncConn = nullptr;
    }
    WorkEnded();
}

void CPort::WaitForSyncEnd(CStackCS& portLock)
{
    while (m_pSyncConn) {
        std::unique_lock ends(m_WorkEndMutex);
        // Read before the port lock is released, so an end that comes before the wait starts still
        // differs from `seen` and is not missed.
        uint64_t seen = m_WorkEnds;
        portLock.Unlock();
        m_WorkEndCv.wait_for(ends, std::chrono::milliseconds(kIdleWaitMs), [&] { return m_WorkEnds != seen; });
        // Released before the port lock is retaken: the loop takes the port lock first and this
        // mutex second, and the reverse order could deadlock.
        ends.unlock();
        portLock.Lock();
    }
}

// The port is checked before each step and once after the last: 120 ms sleeps 50, 50 and 20 with
// four checks.
uint32_t CPort::SyncPause(uint32_t ms)
{
    for (;;) {
        uint32_t count = 0;
        uint32_t rc = 0;
        if (!StartIo(1, count, rc))
            return rc;
        if (ms == 0)
            return 0;
        uint32_t step = std::min(ms, kSyncPollMs);
        sys::SleepMs(step);
        ms -= step;
    }
}

uint32_t CPort::SyncWithProtocol(CProtocol* protocol)
{
    CGlbMem telegram;
    CGlbMem expected;
    bool more = false;
    do {
        uint32_t delay = 0;
        protocol->GetSyncTg(telegram, expected, this, more, delay, 0, nullptr);
        // The pause follows the last round too, so the telegram goes out only after its delay.
        if (uint32_t rc = SyncPause(std::min(delay, kSyncMaxDelayMs)))
            return rc;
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
        // Asks only for what is still missing, so a reply in pieces is gathered without
        // overrunning the buffer.
        if (Rcv(buffer + got, want - got, n, -1) != 0)
            return kErrSyncTgMismatch;
        got += n;
        if (got == want)
            return std::memcmp(buffer, expected.GetPtr(), want) == 0 ? 0 : kErrSyncTgMismatch;
        if (sys::TickCount() - start >= kSyncReplyWaitMs)
            return kErrSyncTgMismatch;
        if (uint32_t code = SyncPause(kSyncReadPauseMs))
            return code;
    }
}
