#include "capi/WorkingThread.h"

#include "Varnis/PQMessageBox.h"
#include "Varnis/VarnisC.h"
#include "Varnis/VarnisException.h"
#include "Varnis/archive/VarnisArchive.h"

#include "Util/Log.h"

#include "platform/sys/Spin.h"
#include "platform/sys/Wait.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

CVarnisWorkingThread& CVarnisWorkingThread::Get()
{
    static CVarnisWorkingThread thread;
    return thread;
}

EVarnisErrors CVarnisWorkingThread::Start(CVarnisArchive* archive)
{
    std::lock_guard<std::mutex> lifecycle(m_Lifecycle);
    if (m_pThread)
        return VARNIS_THREAD_RUNNING;
    {
        std::lock_guard<sys::SpinThenBlockMutex> queue(m_Queue);
        m_bAccepting = true;
    }
    m_Go.Reset();
    auto thread = std::make_unique<sys::Thread>();
    if (!thread->Start([this, archive](sys::Event& stop) { Run(stop, archive); })) {
        std::lock_guard<sys::SpinThenBlockMutex> queue(m_Queue);
        m_bAccepting = false;
        return VARNIS_FAILED;
    }
    thread->SetPriority(sys::ThreadPriority::AboveNormal);
    m_pThread = std::move(thread);
    m_pArchive = archive;
    return VARNIS_OK;
}

EVarnisErrors CVarnisWorkingThread::Stop()
{
    std::lock_guard<std::mutex> lifecycle(m_Lifecycle);
    return StopLocked();
}

bool CVarnisWorkingThread::StopFor(const CVarnisArchive* archive)
{
    std::lock_guard<std::mutex> lifecycle(m_Lifecycle);
    if (!m_pThread || m_pArchive != archive)
        return false;
    return StopLocked() == VARNIS_OK;
}

EVarnisErrors CVarnisWorkingThread::StopLocked()
{
    if (!m_pThread)
        return VARNIS_THREAD_NOT_RUNNING;
    {
        std::lock_guard<sys::SpinThenBlockMutex> queue(m_Queue);
        m_bAccepting = false;
        m_Progress.notify_all();
        Entry stop;
        stop.stop = true;
        m_Entries.push_back(std::move(stop));
    }
    m_Wake.Set();
    m_Go.Set();
    // Every item before the stop entry is written first, however long that takes.
    while (!m_pThread->StopAndWait(sys::kInfinite)) {
    }
    m_pThread.reset();
    m_pArchive = nullptr;
    std::vector<std::unique_ptr<SWorkItem>> done;
    {
        std::lock_guard<sys::SpinThenBlockMutex> queue(m_Queue);
        done.swap(m_Done);
    }
    return VARNIS_OK;
}

uint32_t CVarnisWorkingThread::DelayFor(int32_t count, uint32_t perItemMs)
{
    return count > kFreePending ? static_cast<uint32_t>(count - kFreePending) * perItemMs : 0;
}

EVarnisErrors CVarnisWorkingThread::Post(EExecuteMessage kind, std::unique_ptr<SWorkItem>& item)
{
    uint32_t delay = 0;
    std::vector<std::unique_ptr<SWorkItem>> done;
    {
        std::lock_guard<sys::SpinThenBlockMutex> queue(m_Queue);
        if (!m_bAccepting)
            return VARNIS_THREAD_NOT_RUNNING;
        Entry entry;
        entry.kind = kind;
        entry.item = std::move(item);
        m_Entries.push_back(std::move(entry));
        delay = DelayFor(++m_nPending, m_nDelayPerItemMs.load());
        done.swap(m_Done);
    }
    m_Wake.Set();
    done.clear();
    if (delay > 0)
        WaitForProgress(delay);
    return VARNIS_OK;
}

void CVarnisWorkingThread::WaitForProgress(uint32_t ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The thread mostly begins the next item sooner than a sleeper would be woken.
    if (sys::SpinUntil([this] { return m_nPending.load() <= kFreePending || !m_bAccepting.load(); },
                       std::min<uint32_t>(ms * 1000, sys::kSpinMicros)))
        return;
    std::unique_lock<sys::SpinThenBlockMutex> queue(m_Queue);
    // Counted before the look at the count: TakePending either sees the
    // waiter or lowered the count before the look.
    ++m_nWaiters;
    m_Progress.wait_until(queue, deadline, [this] { return m_nPending <= kFreePending || !m_bAccepting; });
    --m_nWaiters;
}

void CVarnisWorkingThread::TakePending()
{
    if (--m_nPending > kFreePending || m_nWaiters.load() == 0)
        return;
    // A waiter between its look and its wait holds the lock.
    { std::lock_guard<sys::SpinThenBlockMutex> queue(m_Queue); }
    m_Progress.notify_all();
}

int32_t CVarnisWorkingThread::Pending() const
{
    return m_nPending.load();
}

void CVarnisWorkingThread::HandBackLocked()
{
    if (m_Done.empty())
        m_Done.swap(m_Finished);
    else
        std::move(m_Finished.begin(), m_Finished.end(), std::back_inserter(m_Done));
    m_Finished.clear();
}

bool CVarnisWorkingThread::Next(sys::Event& stop, Entry& entry)
{
    for (;;) {
        if (m_nNextTaken < m_Taken.size()) {
            entry = std::move(m_Taken[m_nNextTaken++]);
            return !entry.stop;
        }
        // The count first: a post after it is seen by the spin, one before
        // it by the look that follows.
        const uint64_t sets = m_Wake.SetCount();
        {
            std::lock_guard<sys::SpinThenBlockMutex> queue(m_Queue);
            HandBackLocked();
            if (!m_Entries.empty()) {
                m_Taken.clear();
                m_Taken.swap(m_Entries);
                m_nNextTaken = 0;
                continue;
            }
        }
        // Callers post in bursts: the next item mostly comes before a wake-up would.
        if (sys::SpinUntil([&] { return m_Wake.SetCount() != sets; }))
            continue;
        // The stop event is set only after the stop entry was queued.
        if (sys::WaitAny({&m_Wake, &stop}, {}, sys::kInfinite) == sys::kWaitFailed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CVarnisWorkingThread::Run(sys::Event& stop, CVarnisArchive* archive)
{
    // Waits until the archive's lock is settled; the stop entry may come first.
    sys::WaitAny({&m_Go, &stop}, {}, sys::kInfinite);
    // No window on this thread: what would be a message box goes to the
    // logs, and the host is notified (6; it is called once the thread let
    // go of the instance).
    CPQMessageBox::ThreadReport report([archive](const std::string& text) {
        WriteErrorLog("CVarnisException", text);
        LogMsgLn("CVarnisWorkingThread: %s", text.c_str());
        archive->PostMessage(VARNIS_FAILED, VARNIS_MSG_NONE);
    });
    Entry entry;
    while (Next(stop, entry)) {
        capi::ExecuteQueuedItem(*archive, entry.kind, entry.item.get());
        m_Finished.push_back(std::move(entry.item));
    }
    std::lock_guard<sys::SpinThenBlockMutex> queue(m_Queue);
    HandBackLocked();
}
