/*
 * Holds a critical section for the length of a scope: the constructors take it, a count records
 * the successful takes, and the destructor gives back as many as are still held.
 */
#include "Util/StackCS.h"

#include "platform/sys/Wait.h"

CStackCS::CStackCS(CCriticalSection& cs) : m_pCS(&cs) { Lock(); }

CStackCS::CStackCS(CCriticalSection& cs, unsigned long timeout) : m_pCS(&cs) { Lock(timeout); }

CStackCS::~CStackCS()
{
    while (m_LockCnt > 0)
        Unlock();
}

int CStackCS::Lock() { return Lock(sys::kInfinite); }

int CStackCS::Lock(unsigned long timeout)
{
    if (!m_pCS)
        return 0;
    // Anything from 0xFFFFFFFF up waits without limit.
    uint32_t ms = timeout >= sys::kInfinite ? sys::kInfinite : static_cast<uint32_t>(timeout);
    if (!m_pCS->TryLockFor(ms))
        return 0;
    ++m_LockCnt;
    return 1;
}

void CStackCS::Unlock()
{
    // An extra call does nothing, so the section is not released more often than this object took
    // it.
    if (m_LockCnt == 0)
        return;
    --m_LockCnt;
    m_pCS->Unlock();
}
