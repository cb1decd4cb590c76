// The writing family: the write lock with the working thread, the queueing
// calls, and the execution of one work item on the working thread.
#include "capi/CApiFrame.h"
#include "capi/WorkingThread.h"

#include <cstdio>
#include <memory>
#include <utility>

using capi::Frame;

namespace {

// Locking (503) and unlocking (504) give their own code for any exception;
// only one that is not an archive exception is reported first.
template <class Body>
uint32_t LockFrame(VRDBInstance instance, EVarnisErrors onException, Body&& body)
{
    if (!instance)
        return VARNIS_INVALID;
    // The body runs without the instance's lock and takes it itself where needed. Holding it here
    // would block StopFor, which waits for a thread that needs the lock for each item.
    try {
        return static_cast<uint32_t>(body(*instance));
    } catch (const CVarnisException&) {
    } catch (const std::exception& e) {
        // One name serves both directions, since IVRDBWSetArchiveLock does the locking and the
        // unlocking.
        ReportException("IVRDBWSetArchiveLock", e);
    }
    return onException;
}

// The order matters: the thread is started first, then the instance's lock is taken, the callback
// stored and the write lock requested. If the thread does not start, its code is returned and the
// archive is left alone.
EVarnisErrors Lock(CVarnisArchive& archive, VRDBNotifyFunction notify, void* context, uint32_t message)
{
    CVarnisWorkingThread& thread = CVarnisWorkingThread::Get();
    const EVarnisErrors started = thread.Start(&archive);
    if (started != VARNIS_OK)
        return started;
    // Items queued meanwhile wait until the lock is taken (or refused).
    struct Release {
        // A destructor does this so that the thread is also released when the write lock is
        // refused or an exception leaves the function. Being declared before `use`, it runs after
        // the instance's lock has been let go.
        CVarnisWorkingThread& thread;
        ~Release() { thread.Release(); }
    } release{thread};
    std::lock_guard<CVarnisInstanceLock> use(archive.InstanceLock());
    auto* own = dynamic_cast<CVarnisCArchive*>(&archive);
    // The callback is stored before LockForWriting, so that a message posted from there already
    // goes to the new one. An instance not made by the C interface has no place for a callback and
    // passes null as its host window.
    if (own)
        own->SetNotification(notify, context);
    return archive.LockForWriting(own, message, 0);
}

EVarnisErrors Unlock(CVarnisArchive& archive)
{
    // Only the thread that writes into this instance; another instance's
    // thread runs on. It needs the instance's lock until it ended.
    CVarnisWorkingThread::Get().StopFor(&archive);
    std::lock_guard<CVarnisInstanceLock> use(archive.InstanceLock());
    return archive.RemoveLockForWriting();
}

// Queues a copy of one message record.
template <class Item, class Record>
uint32_t Queue(VRDBInstance instance, const char* name, EExecuteMessage kind, const GUID* guid,
               const SChannelID* channel, const Record* message)
{
    return capi::QueueFrame(instance, name, [&](CVarnisArchive&) {
        if (!guid || !channel || !message)
            return VARNIS_INVALID;
        // The item holds copies of the guid, the channel and the record, so the caller's own
        // variables are free again when the call returns.
        auto item = std::make_unique<Item>();
        item->m_Guid = *guid;
        item->m_Channel = *channel;
        item->m_Message = *message;
        // Post takes a unique_ptr to the base class by reference, so the item has to move into a
        // variable of exactly that type first.
        std::unique_ptr<SWorkItem> queued = std::move(item);
        return CVarnisWorkingThread::Get().Post(kind, queued);
    });
}

// Returns a format string for ReportFailure, with one %08lx for the result. Kinds without a case
// of their own get the parameter set text.
const char* KindText(uint32_t kind)
{
    switch (kind) {
    case EEXECUTEMESSAGE_BYTEMESSAGE:
        return "Error in EEXECUTEMESSAGE_BYTEMESSAGE: %08lx";
    case EEXECUTEMESSAGE_TEXTMESSAGE:
        return "Error in EEXECUTEMESSAGE_TEXTMESSAGE: %08lx";
    case EEXECUTEMESSAGE_SAMPLE:
        return "Error in EEXECUTEMESSAGE_SAMPLE: %08lx";
    default:
        return "Error in EEXECUTEMESSAGE_PARAMETERSET: %08lx";
    }
}

EVarnisErrors Execute(CVarnisArchive& archive, uint32_t kind, SWorkItem& item)
{
    // Each branch needs both the item's real type and the matching kind. An item that fits none of
    // them is not saved and counts as VARNIS_OK, so it does not stop archiving.
    if (auto* set = dynamic_cast<SParameterSetItem*>(&item); set && kind == EEXECUTEMESSAGE_PARAMETERSET)
        return archive.SaveParameterSet(set->m_Guid, set->m_Time, *set->m_pSet);
    if (auto* samples = dynamic_cast<SSampleItem*>(&item); samples && kind == EEXECUTEMESSAGE_SAMPLE)
        return archive.SaveSamples(samples->m_Guid, samples->m_Channel, *samples->m_pSamples);
    if (auto* text = dynamic_cast<STextMessageItem*>(&item); text && kind == EEXECUTEMESSAGE_TEXTMESSAGE)
        return archive.SaveMessage(text->m_Guid, text->m_Channel, text->m_Message);
    if (auto* byte = dynamic_cast<SByteMessageItem*>(&item); byte && kind == EEXECUTEMESSAGE_BYTEMESSAGE)
        return archive.SaveMessage(byte->m_Guid, byte->m_Channel, byte->m_Message);
    return VARNIS_OK;
}

// The result of `write`: 262 for an archive exception, 6 for any other
// (reported under the name of IVRDBWExecuteMessage).
template <class Write>
EVarnisErrors Guarded(Write&& write)
{
    // Exceptions become result codes here, so that ExecuteItem handles a throwing save and one
    // that returns an error in the same way.
    try {
        return write();
    } catch (const CVarnisException&) {
        return VARNIS_EXCEPTION;
    } catch (const std::exception& e) {
        ReportException("IVRDBWExecuteMessage", e);
        return VARNIS_FAILED;
    }
}

// Logs a failed item and stops archiving until the next lock.
void ReportFailure(CVarnisArchive& archive, uint32_t kind, EVarnisErrors result)
{
    // The longest text, for a parameter set, has 47 characters with an 8-digit result and fits
    // with its terminator. A result of 262 appears as 00000106.
    char text[64];
    std::snprintf(text, sizeof text, KindText(kind), static_cast<unsigned long>(result));
    WriteErrorLog("CVarnisException", text);
    archive.PostMessage(result, VARNIS_MSG_ARCHIVING_STOPPED);
}

} // namespace

void capi::ExecuteItem(CVarnisArchive* archive, uint32_t kind, SWorkItem* item)
{
    // Called ahead of the checks, so it also happens for items that are then dropped.
    CVarnisWorkingThread::Get().TakePending();
    // Once archiving has been stopped, the items still in the queue pass through here unwritten.
    // The item stays owned by the caller of this function.
    if (!archive || !item || archive->WasStopArchivingCalled())
        return;
    const EVarnisErrors result = Guarded([&] { return Execute(*archive, kind, *item); });
    if (result != VARNIS_OK)
        ReportFailure(*archive, kind, result);
    // Asked after each item that was executed, also a successful one, because a held channel can
    // fail apart from the item at hand.
    ReportHeldChannelFailure(*archive);
}

void capi::ExecuteQueuedItem(CVarnisArchive& archive, uint32_t kind, SWorkItem* item)
{
    // The lock is held for one item at a time, so that other threads can use the instance between
    // two items.
    std::lock_guard<CVarnisInstanceLock> use(archive.InstanceLock());
    ExecuteItem(&archive, kind, item);
}

void capi::ReportHeldChannelFailure(CVarnisArchive& archive)
{
    const int result = archive.TakeHeldChannelFailure();
    if (result == 0)
        return;
    // Caught here because RunHeld calls this function outside Guard, where an exception would
    // otherwise leave the C function.
    try {
        ReportFailure(archive, EEXECUTEMESSAGE_SAMPLE, static_cast<EVarnisErrors>(result));
    } catch (const std::exception& e) {
        ReportException("IVRDBWExecuteMessage", e);
    }
}

extern "C" {

uint32_t IVRDBWSetArchiveLock(VRDBInstance instance, int32_t lock, VRDBNotifyFunction notify, void* context,
                              uint32_t message)
{
    // The callback, its context and the message number only matter for locking; unlocking ignores
    // them.
    if (lock)
        return LockFrame(instance, VARNIS_LOCKED,
                         [&](CVarnisArchive& a) { return Lock(a, notify, context, message); });
    return LockFrame(instance, VARNIS_NOT_LOCKED, [&](CVarnisArchive& a) { return Unlock(a); });
}

uint32_t IVRDBWIsArchiveLocked(VRDBInstance instance, int32_t* locked)
{
    return Frame(instance, "IVRDBWIsArchiveLocked", [&](CVarnisArchive& a) {
        if (!locked)
            return VARNIS_INVALID;
        *locked = a.IsLockedForWriting() ? 1 : 0;
        return VARNIS_OK;
    });
}

uint32_t IVRDBWAddMessageBinaryByte(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                                    const SBinary_BYTE* message)
{
    return Queue<SByteMessageItem>(instance, "IVRDBWAddMessageBinaryByte", EEXECUTEMESSAGE_BYTEMESSAGE, guid,
                                   channel, message);
}

uint32_t IVRDBWAddMessageBinaryText(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                                    const SBinary_Text* message)
{
    return Queue<STextMessageItem>(instance, "IVRDBWAddMessageBinaryText", EEXECUTEMESSAGE_TEXTMESSAGE, guid,
                                   channel, message);
}

uint32_t IVRDBWAddSample(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                         CVarnisSampleArray* samples)
{
    return capi::QueueFrame(instance, "IVRDBWAddSample", [&](CVarnisArchive&) {
        if (!guid || !channel || !samples || samples->GetSize() == 0)
            return VARNIS_INVALID;
        auto item = std::make_unique<SSampleItem>();
        item->m_Guid = *guid;
        item->m_Channel = *channel;
        // The entries move over from the caller's array, which is empty once the item is queued.
        // An array without samples was already refused above.
        item->m_pSamples = std::make_unique<CVarnisSampleArray>();
        for (long i = 0; i < samples->GetSize(); ++i)
            item->m_pSamples->Add(samples->GetAt(i));
        samples->RemoveAll();
        // This reference is only used after a failed Post, when `queued` still owns the item.
        // After a successful one the item belongs to the queue and may already be gone.
        CVarnisSampleArray& taken = *item->m_pSamples;
        std::unique_ptr<SWorkItem> queued = std::move(item);
        const EVarnisErrors result = CVarnisWorkingThread::Get().Post(EEXECUTEMESSAGE_SAMPLE, queued);
        if (result != VARNIS_OK) { // not queued: the samples stay the caller's
            for (long i = 0; i < taken.GetSize(); ++i)
                samples->Add(taken.GetAt(i));
            // Emptied before the item is destroyed, so that the samples given back are not in two
            // arrays at once.
            taken.RemoveAll();
        }
        return result;
    });
}

uint32_t IVRDBWSetParameterSet(VRDBInstance instance, const GUID* guid, const CPQUTCTimeStamp* time,
                               const CVarnisParameterSet* set)
{
    return capi::QueueFrame(instance, "IVRDBWSetParameterSet", [&](CVarnisArchive&) {
        if (!guid || !time || !set || !set->IsValid())
            return VARNIS_INVALID;
        auto item = std::make_unique<SParameterSetItem>();
        item->m_Guid = *guid;
        item->m_Time = *time;
        // The item gets a set of its own, filled from the caller's, because the working thread
        // reads it after this call has returned.
        item->m_pSet = std::make_unique<CVarnisParameterSet>(CVarnisParameterSet::CreateParameterSet());
        item->m_pSet->CopyContents(*set);
        std::unique_ptr<SWorkItem> queued = std::move(item);
        return CVarnisWorkingThread::Get().Post(EEXECUTEMESSAGE_PARAMETERSET, queued);
    });
}

void IVRDBWExecuteMessage(VRDBInstance archive, uint32_t kind, void* item)
{
    // Takes ownership at once, so the item is deleted on each way out, also for a null archive.
    // The void pointer must have been made from an SWorkItem pointer, as the cast does not check
    // it.
    std::unique_ptr<SWorkItem> owned(static_cast<SWorkItem*>(item));
    if (!archive)
        return;
    std::lock_guard<CVarnisInstanceLock> use(archive->InstanceLock());
    capi::ExecuteItem(archive, kind, owned.get());
}

} // extern "C"
