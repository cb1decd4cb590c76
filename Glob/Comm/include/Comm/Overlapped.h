#pragma once
// One overlapped operation on a port or on a descriptor: it is started,
// the caller waits on its event together with the port event, and the
// result is taken afterwards.
//
// An operation completes in one of two ways: the code that carries the I/O
// out (a helper of the port class, standing in for the system) reports the
// outcome with CompleteIo and an errno value; or, on a port class that
// completes its operations itself (CPort::CompletesOwnOperations), that
// class stores the library result with TerminateSendOpAndSetEvent.
#include "platform/sys/CriticalSection.h"
#include "platform/sys/Event.h"

#include <cstdint>
#include <memory>
#include <vector>

class CGlbMem;
class CPort;

class COverlapped {
public:
    // On a descriptor (-1: none): the operation has no port.
    explicit COverlapped(intptr_t handle);
    // On a port: the handle is the port's ConvertToHndl.
    explicit COverlapped(CPort* port);
    virtual ~COverlapped();
    COverlapped(const COverlapped&) = delete;
    COverlapped& operator=(const COverlapped&) = delete;

    // Not done, nothing pending, bytes and result 0, event reset.
    void Recycle();
    intptr_t GetHandle() const { return m_Handle; }
    void SetHandle(intptr_t handle) { m_Handle = handle; }
    void SetResult(uint32_t code);
    CPort* GetPort() const { return m_pPort; }

    // Starts a write through the port's Send: 3 without a port; else the
    // port's result (0 done, 0xA0002 pending, or an error).
    uint32_t Send(const void* data, uint32_t length, uint32_t& written, int portParam);
    // The outcome: 0 with the bytes, 0xA0002 while pending, or an error;
    // with `wait` nonzero waits for a pending operation to complete.
    uint32_t GetResult(uint32_t& bytes, int wait);

    // Port classes that complete their own operations: stores the result
    // and the bytes and sets the event.
    void TerminateSendOpAndSetEvent(uint32_t result, uint32_t bytes);
    // The system side of a pending operation: `error` 0 (done), ECANCELED
    // (the I/O was cancelled) or another errno value; sets the event.
    void CompleteIo(int error, uint32_t bytes);

    // Manual-reset, not signalled after construction.
    sys::Event& GetEvent() { return m_Event; }
    // The data of a write that is still pending, or null.
    const void* GetPendingSendData() const { return m_pPendingSendData; }

protected:
    // Under the operation's lock.
    void RecycleLocked();
    void MarkPendingSend(const void* data, uint32_t bytes);

    sys::CriticalSection m_CS;

private:
    uint32_t ResultOfSelfCompleting(uint32_t& bytes);
    uint32_t ResultOfSystem(uint32_t& bytes, int wait);

    sys::Event m_Event{true, false};
    intptr_t m_Handle = -1;
    CPort* m_pPort = nullptr;
    const void* m_pPendingSendData = nullptr;
    uint32_t m_Result = 0;
    uint32_t m_Bytes = 0;
    bool m_Done = false;
    // The system side: whether the I/O has completed, and how.
    bool m_IoCompleted = false;
    int m_IoError = 0;
    uint32_t m_IoBytes = 0;
};

// One send slot of a sliding window: its telegram, sequence number and
// retry count. The deriving protocol gives the flags their meaning.
class CSlWOverlapped : public COverlapped {
public:
    explicit CSlWOverlapped(CPort* port);
    ~CSlWOverlapped() override;

    using COverlapped::Recycle;
    // With `full`, also forgets the telegram and clears the slot's fields.
    virtual void Recycle(bool full);
    // Sends `telegram` (the slot owns it then). A send that completed at
    // once is made to look pending (0xA0002, event set) so that every slot
    // is retired the same way; any other result is given as it is.
    uint32_t Send(uint16_t seqNr, std::unique_ptr<CGlbMem> telegram, uint32_t& written, int portParam,
                  int retries, uint8_t ackWanted);
    // Sends the same telegram again with one retry fewer.
    uint32_t Resend(uint32_t& written, int portParam);

    CGlbMem* GetTelegram() const { return m_pTelegram.get(); }
    uint16_t m_SeqNr = 0;
    int m_RetriesLeft = 0;
    uint8_t m_AckWanted = 0;
    uint8_t m_Acknowledged = 0;
    uint8_t m_ResendDue = 0;
    uint32_t m_SendResult = 0;
    uint32_t m_BytesSent = 0;

private:
    uint32_t SendTelegram(uint32_t& written, int portParam);

    std::unique_ptr<CGlbMem> m_pTelegram;
};

// A ring of send slots; it owns them.
class CSlWOvArray {
public:
    // `count` slots on `port`.
    CSlWOvArray(CPort* port, int count);
    ~CSlWOvArray();
    CSlWOvArray(const CSlWOvArray&) = delete;
    CSlWOvArray& operator=(const CSlWOvArray&) = delete;

    // The slot at `index` modulo the ring size; null for an empty ring.
    CSlWOverlapped* GetSlot(int index) const;
    void RecycleAll(bool full);
    int GetSize() const { return static_cast<int>(m_Slots.size()); }

protected:
    // A ring of the deriving protocol's own slots.
    explicit CSlWOvArray(std::vector<std::unique_ptr<CSlWOverlapped>> slots);

private:
    std::vector<std::unique_ptr<CSlWOverlapped>> m_Slots;
};
