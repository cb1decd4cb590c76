#pragma once
// What every function of the C interface shares: the instance made by the
// create functions, which carries the host's notification callback, and the
// frame that turns a null instance and exceptions into result codes.
#include "Varnis/VarnisC.h"
#include "Varnis/VarnisException.h"

#include <cstdint>
#include <mutex>
#include <string>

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

private:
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
// After a call, under the instance's lock: the files that held channels
// keep are given up once the instance's working thread is idle, or at once
// without one.
void LeaveKeptFiles(CVarnisArchive& archive);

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
    const uint32_t result = Guard(*instance, name, body, onArchive);
    ReportHeldChannelFailure(*instance);
    LeaveKeptFiles(*instance);
    return result;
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
