/*
 * Two scoped holders for a sync object: one counts its takes and undoes them all at the end, the
 * other takes at most once and remembers whether that worked.
 */
#include "sync/StackSyncObj.h"

#include "platform/sys/Wait.h"

namespace {

uint32_t WaitMs(unsigned long timeout)
{
    return timeout >= sys::kInfinite ? sys::kInfinite : static_cast<uint32_t>(timeout);
}

// Abandoned counts as taken, so the callers record it and release the object later.
bool Taken(sys::LockResult r) { return r == sys::LockResult::Taken || r == sys::LockResult::Abandoned; }

} // namespace

CStackSyncObj::CStackSyncObj(CSyncObject* obj, unsigned long timeout) : m_pObj(obj) { Lock(timeout); }

CStackSyncObj::~CStackSyncObj()
{
    while (m_LockCnt > 0)
        Unlock();
}

int CStackSyncObj::Lock(unsigned long timeout)
{
    if (!m_pObj)
        return 1;
    if (!Taken(m_pObj->Lock(WaitMs(timeout))))
        return 0;
    ++m_LockCnt;
    return 1;
}

void CStackSyncObj::Unlock()
{
    if (m_LockCnt == 0)
        return;
    --m_LockCnt;
    if (m_pObj)
        m_pObj->Unlock();
}

CStackSyncLock::CStackSyncLock(CSyncObject* obj, unsigned long timeout)
    : m_pObj(obj), m_bLocked(obj && Taken(obj->Lock(WaitMs(timeout))))
{
}

CStackSyncLock::~CStackSyncLock()
{
    // m_bLocked is set only for a non-null object, so the pointer needs no check here.
    if (m_bLocked)
        m_pObj->Unlock();
}
