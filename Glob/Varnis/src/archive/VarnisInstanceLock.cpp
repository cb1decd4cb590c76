/*
 * Implements a recursive mutex that knows its owner, and holds back calls until the mutex is free.
 * Take and Free keep the mutex, m_Owner, m_nDepth and the thread's t_Held list in step. LetGoAll
 * frees every lock the thread holds, at any depth, and TakeBack restores them from the Released
 * record.
 */
#include "Varnis/archive/VarnisInstanceLock.h"

#include <algorithm>
#include <iterator>

namespace {

// The instance locks this thread holds, in the order it took them.
thread_local std::vector<CVarnisInstanceLock*> t_Held;

} // namespace

void CVarnisInstanceLock::lock()
{
    if (IsHeldByThisThread()) {
        ++m_nDepth;
        return;
    }
    m_Mutex.lock();
    Take(1);
}

void CVarnisInstanceLock::unlock()
{
    if (--m_nDepth > 0)
        return;
    std::vector<std::function<void()>> calls;
    Free(calls);
    Run(calls);
}

void CVarnisInstanceLock::CallWhenFree(std::function<void()> call)
{
    if (IsHeldByThisThread())
        m_WhenFree.push_back(std::move(call));
    else
        call();
}

CVarnisInstanceLock::Released CVarnisInstanceLock::LetGoAll()
{
    Released released;
    std::vector<std::function<void()>> calls;
    while (!t_Held.empty()) {
        CVarnisInstanceLock* lock = t_Held.back();
        released.m_Locks.emplace_back(lock, lock->m_nDepth);
        lock->m_nDepth = 0;
        lock->Free(calls);
    }
    Run(calls);
    return released;
}

void CVarnisInstanceLock::TakeBack(Released& released)
{
    // LetGoAll stored the newest lock first, so walking backwards keeps the original order: locks
    // taken as A, B are stored as B, A and taken again as A, B.
    for (auto it = released.m_Locks.rbegin(); it != released.m_Locks.rend(); ++it) {
        CVarnisInstanceLock* lock = it->first;
        if (lock->IsHeldByThisThread()) { // taken again meanwhile
            lock->m_nDepth += it->second;
            continue;
        }
        lock->m_Mutex.lock();
        lock->Take(it->second);
    }
    released.m_Locks.clear();
}

void CVarnisInstanceLock::Free(std::vector<std::function<void()>>& calls)
{
    std::move(m_WhenFree.begin(), m_WhenFree.end(), std::back_inserter(calls));
    m_WhenFree.clear();
    // base() points one past the found entry, hence the - 1. All state is reset before the unlock,
    // because the next owner writes the same members.
    t_Held.erase(std::find(t_Held.rbegin(), t_Held.rend(), this).base() - 1);
    m_Owner.store(std::thread::id(), std::memory_order_relaxed);
    m_Mutex.unlock();
}

void CVarnisInstanceLock::Take(unsigned depth)
{
    m_Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    m_nDepth = depth;
    t_Held.push_back(this);
}

void CVarnisInstanceLock::Run(std::vector<std::function<void()>>& calls)
{
    for (std::function<void()>& call : calls)
        call();
}
