#pragma once
// What every function of the C interface shares: the instance made by the
// create functions, which carries the host's notification callback, and the
// frame that turns a null instance and exceptions into result codes.
#include "Varnis/VarnisC.h"
#include "Varnis/VarnisException.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// The dialogs of the C interface open on one instance. While one waits for
// its user (letting go of the instance's lock), the calls that would
// remove, destroy, clear, initialise or rebuild what it shows wait until it
// closes, when they come from another thread, or end with 505 on the
// dialog's own thread (from an event its loop handles).
class CVarnisDialogGate {
public:
    void Enter()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_nOpen;
        m_Owner = std::this_thread::get_id();
    }
    void Leave()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (--m_nOpen == 0)
            m_Owner = {};
        m_Closed.notify_all();
    }
    // 0 once no dialog is open (at once when none is); 505 on the thread of the open one.
    EVarnisErrors WaitClosed()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (m_nOpen > 0 && m_Owner == std::this_thread::get_id())
            return VARNIS_BUSY;
        m_Closed.wait(lock, [this] { return m_nOpen == 0; });
        return VARNIS_OK;
    }
    bool IsOpen() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nOpen > 0;
    }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Closed;
    unsigned m_nOpen = 0;
    std::thread::id m_Owner;
};

// The archive object behind an instance: its host window is the callback
// that IVRDBWSetArchiveLock names.
class CVarnisCArchive final : public CVarnisArchive, public IVarnisHostWindow {
public:
    void SetNotification(VRDBNotifyFunction notify, void* context)
    {
        m_pNotify = notify;
        m_pContext = context;
    }
    // Calls the host once this thread has let go of the instance's lock: the
    // host may wait for any of its threads, also one in a call on the instance.
    bool Post(uint32_t message, uintptr_t result, intptr_t code) override
    {
        if (!m_pNotify)
            return false;
        InstanceLock().CallWhenFree([notify = m_pNotify, context = m_pContext, message, result, code] {
            notify(context, message, static_cast<uint32_t>(result), static_cast<int32_t>(code));
        });
        return true;
    }

    CVarnisDialogGate& DialogGate() { return m_DialogGate; }

private:
    CVarnisDialogGate m_DialogGate;
    VRDBNotifyFunction m_pNotify = nullptr;
    void* m_pContext = nullptr;
};

namespace capi {

// How the frame treats a CVarnisException: as any other exception (reported
// under the function's name, 6), or as a failed store (262, already logged).
enum class ArchiveException { Report, Store };

// Tells the host of a held channel that could not be saved (see
// CVarnisArchive::TakeHeldChannelFailure), as of a failed sample item.
void ReportHeldChannelFailure(CVarnisArchive& archive);

// `body(archive)`: 6 after a reported exception (262 for an archive
// exception with Store).
template <class Body>
uint32_t Guard(CVarnisArchive& archive, const char* name, Body&& body, ArchiveException onArchive)
{
    try {
        return static_cast<uint32_t>(body(archive));
    } catch (const CVarnisException& e) {
        if (onArchive == ArchiveException::Store)
            return VARNIS_EXCEPTION;
        ReportException(name, e);
    } catch (const std::exception& e) {
        ReportException(name, e);
    }
    return VARNIS_FAILED;
}

// `body(archive)` under the instance's lock, then what every call ends with.
template <class Body>
uint32_t RunHeld(CVarnisArchive& archive, const char* name, Body&& body, ArchiveException onArchive)
{
    const uint32_t result = Guard(archive, name, body, onArchive);
    ReportHeldChannelFailure(archive);
    return result;
}

// Runs `body(archive)` for a non-null instance under its lock (one thread
// at a time, the working thread included): 278 for a null one; 6 after a
// reported exception (262 for an archive exception with Store).
template <class Body>
uint32_t Frame(VRDBInstance instance, const char* name, Body&& body,
               ArchiveException onArchive = ArchiveException::Report)
{
    if (!instance)
        return VARNIS_INVALID;
    std::lock_guard<CVarnisInstanceLock> use(instance->InstanceLock());
    return RunHeld(*instance, name, body, onArchive);
}

// The gate of an instance made by the C interface; null for another.
inline CVarnisDialogGate* GateOf(VRDBInstance instance)
{
    auto* own = dynamic_cast<CVarnisCArchive*>(instance);
    return own ? &own->DialogGate() : nullptr;
}

// Frame for a call that would remove, destroy, clear, initialise or
// rebuild what a dialog shows: it first waits until no dialog of the
// C interface is open on the instance (505 on the dialog's own thread).
template <class Body>
uint32_t StructureFrame(VRDBInstance instance, const char* name, Body&& body,
                        ArchiveException onArchive = ArchiveException::Report)
{
    if (!instance)
        return VARNIS_INVALID;
    CVarnisDialogGate* gate = GateOf(instance);
    for (;;) {
        if (gate) {
            const EVarnisErrors rc = gate->WaitClosed();
            if (rc != VARNIS_OK)
                return rc;
        }
        std::lock_guard<CVarnisInstanceLock> use(instance->InstanceLock());
        if (gate && gate->IsOpen())
            continue; // opened before this thread had the instance
        return RunHeld(*instance, name, body, onArchive);
    }
}

// Frame for a call that opens a dialog: the instance's gate is closed
// while it runs.
template <class Body>
uint32_t DialogFrame(VRDBInstance instance, const char* name, Body&& body)
{
    return Frame(instance, name, [&](CVarnisArchive& a) {
        CVarnisDialogGate* gate = GateOf(&a);
        if (gate)
            gate->Enter();
        struct Leave {
            CVarnisDialogGate* gate;
            ~Leave()
            {
                if (gate)
                    gate->Leave();
            }
        } leave{gate};
        return body(a);
    });
}

// Frame without the instance's lock, for the calls that only queue: they
// may wait for the working thread, which takes the lock for each item.
template <class Body>
uint32_t QueueFrame(VRDBInstance instance, const char* name, Body&& body)
{
    if (!instance)
        return VARNIS_INVALID;
    return Guard(*instance, name, body, ArchiveException::Report);
}

// Copies `text` into the caller's buffer, cut to fit and terminated; 278
// when it does not fit or there is no buffer.
uint32_t CopyText(const std::string& text, char* buffer, uint32_t size);

} // namespace capi
