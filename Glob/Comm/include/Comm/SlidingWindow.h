#pragma once
// Connections and jobs that keep several telegrams in flight: the
// connection owns a ring of send slots, a job borrows it and retires the
// slots in ring order. The deriving protocols give the slots' flags and
// the window count their meaning.
#include "Comm/Connection.h"
#include "Comm/Job.h"
#include "Comm/Overlapped.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CSlWConnection : public CConnection {
public:
    CSlWConnection() = default;
    ~CSlWConnection() override;

    using CConnection::Init;
    // CConnection::Init, then the port's buffer sizes and a ring of
    // `windowSize` slots.
    uint32_t Init(CPort* port, CProtocol* protocol, int address, int portParam, int windowSize,
                  int sendBufSize, int rcvBufSize);
    CSlWOvArray* GetRing() { return m_pRing.get(); }

private:
    std::unique_ptr<CSlWOvArray> m_pRing;
};

class CSlWJob : public CJob {
public:
    explicit CSlWJob(bool fileIsTemporary = false);
    ~CSlWJob() override;

    // Borrows the ring of a sliding-window connection, then runs.
    uint32_t Run(CConnection* connection) override;
    // Retires the outstanding sends in ring order; false on time-out or
    // cancel (the rest stay outstanding).
    bool WaitForOutstandingSends(CStackCS& jobLock, uint32_t ms);

    // The next id of a process-wide transaction counter: 1..0x7FFF, seeded
    // from the tick count.
    static uint16_t NextTransactionId(std::atomic<uint16_t>& counter);

protected:
    // Waits for the oldest slot's send with the job lock released. A send
    // still pending at the deadline cancels the port's I/O and ends the job
    // with 0x10007; a short send logs `fatalLog` and ends it with 0x10006.
    // False when the step must return (also on a cancel).
    bool WaitForOldestSend(CStackCS& jobLock, const char* fatalLog);
    // Sends every unacknowledged data slot again and restarts the deadline
    // at `deadlineMs`; a slot without retries ends the job with `giveUp`.
    bool ResendUnacknowledged(uint32_t giveUp, uint32_t deadlineMs);

    // Sends `telegram` through the next free slot of the ring; the slot
    // counts as outstanding unless the send failed.
    uint32_t SendInWindow(uint16_t seqNr, std::unique_ptr<CGlbMem> telegram, int retries, uint8_t ackWanted);

    int m_WindowCount = 0;
    int m_NrOutstanding = 0;
    CSlWOvArray* m_pRing = nullptr;
    CSlWOverlapped* m_pOldest = nullptr;
    int m_OldestIdx = 0;
};
