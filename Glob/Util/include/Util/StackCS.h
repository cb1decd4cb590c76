#pragma once
// A scoped lock on a critical section: entered when constructed, left as
// often as it was entered when it goes out of scope. Within its scope the
// holder may leave and enter again (to call out without the lock).
#include "platform/sys/CriticalSection.h"
#include "platform/sys/SyncObject.h"

#include <cstdint>

using CCriticalSection = sys::CriticalSection;
using CSyncObject = sys::SyncObject;

// Used by the thread that made it only. The section must outlive it.
class CStackCS {
public:
    // Waits as long as it takes.
    explicit CStackCS(CCriticalSection& cs);
    // Waits at most `timeout` ms (0: one attempt); see Locked.
    CStackCS(CCriticalSection& cs, unsigned long timeout);
    ~CStackCS();
    CStackCS(const CStackCS&) = delete;
    CStackCS& operator=(const CStackCS&) = delete;

    int Lock();
    // Nonzero when the section was entered within `timeout` ms
    // (0xFFFFFFFF: without limit); the count then grows by one.
    int Lock(unsigned long timeout);
    // Leaves the section once when this object holds it; else nothing.
    void Unlock();
    // Nonzero while this object holds the section.
    int Locked() const { return m_LockCnt > 0; }

private:
    CCriticalSection* m_pCS;
    uint32_t m_LockCnt = 0;
};
