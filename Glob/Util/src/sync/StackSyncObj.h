#pragma once
// Scoped locks over a mutex, semaphore or event; for the library's own use.
#include "Util/StackCS.h"

#include <cstdint>

// Takes the object when constructed and releases it as often as it took it
// when it goes out of scope. Used by the thread that made it only.
class CStackSyncObj {
public:
    // A null object counts as taken without being locked.
    CStackSyncObj(CSyncObject* obj, unsigned long timeout);
    ~CStackSyncObj();
    CStackSyncObj(const CStackSyncObj&) = delete;
    CStackSyncObj& operator=(const CStackSyncObj&) = delete;

    // Nonzero when the object was signalled, or was a mutex left by a thread
    // that ended without releasing it, within `timeout` ms; also for a null
    // object (whose count stays 0).
    int Lock(unsigned long timeout);
    void Unlock();
    int Locked() const { return m_LockCnt > 0; }

private:
    CSyncObject* m_pObj;
    uint32_t m_LockCnt = 0;
};

// Takes the object once when constructed and releases it when it goes out
// of scope, if it was taken.
class CStackSyncLock {
public:
    // A null object is never taken.
    CStackSyncLock(CSyncObject* obj, unsigned long timeout);
    ~CStackSyncLock();
    CStackSyncLock(const CStackSyncLock&) = delete;
    CStackSyncLock& operator=(const CStackSyncLock&) = delete;

    // Nonzero when the constructor took the object.
    int Locked() const { return m_bLocked; }

private:
    CSyncObject* m_pObj;
    int m_bLocked;
};
