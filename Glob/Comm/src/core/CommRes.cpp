/*
 * Carries a job's progress and result from the thread that runs it to the caller that waits.
 * TakeForJob marks the record as running, SetStatus reports in between and SetEndResult stores the
 * final code and wakes the waiter. One process-wide registry of live records, with its lock,
 * guards these changes, so a call on a record that is no longer registered does nothing.
 * WaitForRecordEnd and WaitForEvent form the waiting side, where a thread can install a pump that
 * runs while it waits.
 */
#include "Comm/CommRes.h"

#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/ObjRegistry.h"
#include "Comm/Port.h"
#include "Util/Log.h"
#include "platform/sys/Spin.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_set>

using namespace comm;

namespace {

struct RecordRegistry {
    // Caller and port thread take it in turns at every hand-off.
    sys::SpinThenBlockMutex mutex;
    std::unordered_set<const CommResTp*> live;
};

RecordRegistry& Records()
{
    // Never destroyed: records may outlive static destruction order.
    static RecordRegistry* registry = new RecordRegistry;
    return *registry;
}

// The registry, locked for the life of the object, and whether `record`
// is a live record in it.
class LockedRecord {
public:
    explicit LockedRecord(const CommResTp* record)
        : reg_(Records()), lock_(reg_.mutex), live_(reg_.live.count(record) != 0)
    {
    }
    bool Live() const { return live_; }

private:
    // The declaration order matters: members are initialised in this order, so the lock is held
    // before the registry is searched for live_.
    RecordRegistry& reg_;
    std::lock_guard<sys::SpinThenBlockMutex> lock_;
    bool live_;
};

} // namespace

CommResTp::CommResTp(sys::Event* event, std::atomic<uint32_t>* status, uint64_t userValue)
    : m_UserValue(userValue), m_pEvent(event), m_pStatus(status)
{
    if (m_pEvent)
        m_pEvent->Reset();
    if (m_pStatus)
        m_pStatus->store(kStatusIdle);
    RecordRegistry& reg = Records();
    std::lock_guard lock(reg.mutex);
    reg.live.insert(this);
}

CommResTp::~CommResTp()
{
    RecordRegistry& reg = Records();
    std::lock_guard lock(reg.mutex);
    reg.live.erase(this);
}

// Compares the address only and never reads the record, so a pointer to a destroyed record may be
// passed. The lock is gone on return, so the answer can be outdated by then.
bool CommResTp::IsRegistered(const CommResTp* record)
{
    return LockedRecord(record).Live();
}

void CommResTp::Recycle(uint64_t userValue)
{
    LockedRecord locked(this);
    if (!locked.Live())
        return;
    m_Word1 = m_Word2 = 0;
    m_JobHndl = JobHndlTp();
    if (m_pEvent)
        m_pEvent->Reset();
    if (m_pStatus)
        m_pStatus->store(kStatusIdle);
    m_UserValue = userValue;
    m_EndRes.store(kNoResultYet);
    m_Data.SetSize(0);
    m_Text.clear();
}

// The end result is stored before the event is set, so a woken waiter finds the final code. The
// emptied handle makes a later CancelJob return kErrCannotCancel.
void CommResTp::SetEndResult(uint32_t code)
{
    LockedRecord locked(this);
    if (!locked.Live())
        return;
    m_JobHndl = JobHndlTp();
    if (m_pStatus)
        m_pStatus->store(kStatusIdle);
    m_EndRes.store(code);
    if (m_pEvent)
        m_pEvent->Set();
}

// Unlike Recycle, this keeps the user value and leaves the event as it is. A status of 0 leaves
// the status word unchanged.
void CommResTp::TakeForJob(const JobHndlTp& handle, uint32_t status)
{
    LockedRecord locked(this);
    if (!locked.Live())
        return;
    m_Word1 = m_Word2 = 0;
    m_JobHndl = handle;
    m_EndRes.store(kStatusRunning);
    m_Data.SetSize(0);
    m_Text.clear();
    if (m_pStatus && status != 0)
        m_pStatus->store(status);
}

void CommResTp::SetStatus(uint32_t status)
{
    // Values below 0x10000 get the idle bits added. A status of 0 thus becomes kStatusIdle itself,
    // which is stored but sets no event.
    if (status < 0x10000)
        status |= kStatusIdle;
    LockedRecord locked(this);
    if (!locked.Live() || !m_pStatus)
        return;
    m_pStatus->store(status);
    if (status != kStatusIdle && m_pEvent)
        m_pEvent->Set();
}

// Takes the lock under which SetEndResult and SetStatus set the event. Once this returns, neither
// touches the previous event any more, so its owner may destroy or reuse it.
void CommResTp::SetEvent(sys::Event* event)
{
    RecordRegistry& reg = Records();
    std::lock_guard lock(reg.mutex);
    m_pEvent = event;
}

void CommResTp::SetStatusWord(std::atomic<uint32_t>* status)
{
    RecordRegistry& reg = Records();
    std::lock_guard lock(reg.mutex);
    m_pStatus = status;
}

JobHndlTp CommResTp::GetHandle() const
{
    RecordRegistry& reg = Records();
    std::lock_guard lock(reg.mutex);
    return m_JobHndl;
}

uint32_t CommResTp::CancelJob()
{
    JobHndlTp handle;
    {
        LockedRecord locked(this);
        if (!locked.Live())
            return kErrState;
        // Only a copy of the handle leaves the lock. The job may end before its owner is asked, so
        // the owner has to cope with a handle that is no longer current.
        handle = m_JobHndl;
    }
    // The registry lock is released before the owner is called; the owner
    // is resolved by id and stays alive while the pin is held.
    if (handle.IsEmpty())
        return kErrCannotCancel;
    CCommObjRegistry& objects = CCommObjRegistry::Instance();
    switch (handle.JobType()) {
    case JT_RedirTransfer:
        return kErrCannotCancel;
    case JT_PortOpen:
    case JT_PortClose: {
        auto pin = objects.Resolve(handle.Owner(), kObjPort);
        return pin ? PinnedAs<CPort>(pin)->CancelJob(handle) : kErrCannotCancel;
    }
    case JT_ConnJob:
    case JT_RedirectedConnJob: {
        auto pin = objects.Resolve(handle.Owner(), kObjConnection);
        return pin ? PinnedAs<CConnection>(pin)->CancelJob(handle) : kErrCannotCancel;
    }
    case JT_RemoteCall:
        // An owner that is gone has no call left to cancel.
    {
        auto pin = objects.Resolve(handle.Owner(), kObjRedirConnection);
        return pin ? PinnedAs<CConnection>(pin)->CancelRPC(handle) : kErrCannotCancel;
    }
    default:
        LogMsgLn("CommResTp::CancelJob - illegal JobType!");
        return kErrCannotCancel;
    }
}

namespace {
thread_local const std::function<void()>* t_pump = nullptr;
constexpr uint32_t kPumpSliceMs = 25;
thread_local sys::Event t_recordEvent(true, false);
thread_local bool t_recordEventLent = false;
} // namespace

// Gives a record without an event one for the life of this object. The first borrower on a thread
// gets the thread's shared event; a nested one finds it lent and creates its own in m_Own, so two
// waits never share an event. A record that has an event keeps it.
BorrowedRecordEvent::BorrowedRecordEvent(CommResTp& record)
    : m_rRecord(record), m_Borrowed(record.GetEvent() == nullptr), m_Lent(m_Borrowed && !t_recordEventLent)
{
    if (m_Lent) {
        t_recordEventLent = true;
        record.SetEvent(&t_recordEvent);
    } else if (m_Borrowed) {
        record.SetEvent(&m_Own.emplace(true, false));
    }
}

BorrowedRecordEvent::~BorrowedRecordEvent()
{
    if (m_Borrowed)
        m_rRecord.SetEvent(nullptr);
    if (m_Lent)
        t_recordEventLent = false;
}

// The event must be the record's own. SetStatus sets it too, so a wake-up alone does not mean the
// end.
void WaitForRecordEnd(const CommResTp& record, sys::Event& event)
{
    while (record.GetEndResult() == kStatusRunning) {
        WaitForEvent(&event, sys::kInfinite);
        // An end that arrives between this check and the Reset is not lost: its code was stored
        // before the event was set, and the loop condition reads it again.
        if (record.GetEndResult() == kStatusRunning)
            event.Reset();
    }
}

// t_pump points into this object, so it must stay in place and be destroyed on the same thread, in
// reverse order when nested.
ScopedWaitPump::ScopedWaitPump(std::function<void()> pump) : m_Pump(std::move(pump)), m_pPrevious(t_pump)
{
    t_pump = &m_Pump;
}

ScopedWaitPump::~ScopedWaitPump()
{
    t_pump = m_pPrevious;
}

// Returns 0 when the event was set, 258 on time-out and 0xFFFFFFFF for a null event. With a pump
// installed the wait is cut into slices of at most 25 ms with a pump call between them: 60 ms
// gives about 25, 25 and 10, less whatever time the pump itself takes.
uint32_t WaitForEvent(sys::Event* event, uint32_t ms)
{
    if (!event)
        return 0xFFFFFFFF;
    const std::function<void()>* pump = t_pump;
    if (!pump)
        return event->Wait(ms) ? 0 : 258;
    const auto start = std::chrono::steady_clock::now();
    auto left = [&]() -> uint32_t {
        // An endless wait always has a full slice left, so the time-out test below never ends it.
        if (ms == sys::kInfinite)
            return kPumpSliceMs;
        const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start).count();
        return passed >= ms ? 0 : static_cast<uint32_t>(ms - passed);
    };
    for (;;) {
        if (event->Wait(std::min(left(), kPumpSliceMs)))
            return 0;
        if (left() == 0)
            return 258;
        t_pump = nullptr; // no pumping inside the pump
        (*pump)();
        t_pump = pump;
    }
}
