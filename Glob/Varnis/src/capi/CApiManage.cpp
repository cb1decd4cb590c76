// The management family, and the create, initialise and destroy code that
// all three families share.
#include "capi/CApiFrame.h"
#include "capi/WorkingThread.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// All instances are CVarnisCArchive objects, because GateOf and the write lock look for that type
// with dynamic_cast to find the dialog gate and the notification callback.
VRDBInstance Create()
{
    return new CVarnisCArchive();
}

// Shared by the three init functions; `name` only serves error reports. A null path gives 278, but
// only after the wait for open dialogs, since the check runs inside the frame.
uint32_t InitInstance(VRDBInstance instance, const char* path, const char* name)
{
    return capi::StructureFrame(instance, name, [&](CVarnisArchive& a) {
        return path ? a.Init(path) : VARNIS_INVALID;
    });
}

// Deletes the object; a working thread that writes into it is stopped first
// (every queued item written) and its write lock released.
uint32_t DestroyInstance(VRDBInstance instance, const char* name)
{
    if (!instance)
        return VARNIS_INVALID;
    // Checked before anything is stopped, so that a call from the dialog's own thread ends with
    // 505 while the instance and its working thread are still untouched.
    if (CVarnisDialogGate* gate = capi::GateOf(instance)) {
        const EVarnisErrors rc = gate->WaitClosed();
        if (rc != VARNIS_OK)
            return rc;
    }
    // Not under the instance's lock: the thread takes it for each item.
    CVarnisWorkingThread::Get().StopFor(instance);
    // The frame waits on the gate again, as a dialog may have opened while the working thread was
    // being stopped.
    const uint32_t result = capi::StructureFrame(instance, name, [&](CVarnisArchive& a) {
        if (a.IsLockedForWriting())
            a.RemoveLockForWriting();
        return VARNIS_OK;
    });
    // The delete cannot move into the body: after the body, the frame still asks the archive for a
    // held channel failure and unlocks the instance's lock.
    delete instance;
    return result;
}

} // namespace

namespace capi {

// The text needs size - 1 characters at most, as the terminator takes one. With size 8, a text of
// 7 characters is copied whole and gives VARNIS_OK; one of 8 is cut to its first 7 and gives 278.
uint32_t CopyText(const std::string& text, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return VARNIS_INVALID;
    const size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n == text.size() ? VARNIS_OK : VARNIS_INVALID;
}

} // namespace capi

using capi::Frame;

extern "C" {

// The three families create the same class, so an instance from one of them also works with the
// functions of the others.
VRDBInstance IVRDBMCreateInstance(void) { return Create(); }
VRDBInstance IVRDBRCreateInstance(void) { return Create(); }
VRDBInstance IVRDBWCreateInstance(void) { return Create(); }

uint32_t IVRDBMInitInstance(VRDBInstance instance, const char* path)
{
    return InitInstance(instance, path, "IVRDBMInitInstance");
}
uint32_t IVRDBRInitInstance(VRDBInstance instance, const char* path)
{
    return InitInstance(instance, path, "IVRDBRInitInstance");
}
uint32_t IVRDBWInitInstance(VRDBInstance instance, const char* path)
{
    return InitInstance(instance, path, "IVRDBWInitInstance");
}

uint32_t IVRDBMDestroyInstance(VRDBInstance instance) { return DestroyInstance(instance, "IVRDBMDestroyInstance"); }
uint32_t IVRDBRDestroyInstance(VRDBInstance instance) { return DestroyInstance(instance, "IVRDBRDestroyInstance"); }
uint32_t IVRDBWDestroyInstance(VRDBInstance instance) { return DestroyInstance(instance, "IVRDBWDestroyInstance"); }

uint32_t IVRDBMAddArchive(VRDBInstance instance, const char* path, uint32_t mode, uint32_t megaBytes,
                          CVarnisArchiveFolder** folder)
{
    return Frame(instance, "IVRDBMAddArchive", [&](CVarnisArchive& a) {
        // The mode arrives as a plain number from C, so it is compared with the two known values
        // before it is cast to the enum. A refused call leaves *folder as it was.
        const bool knownMode = mode == PQARCHIVE_MODE_FREE_SPACE || mode == PQARCHIVE_MODE_SIZE;
        if (!path || !*path || !folder || !knownMode)
            return VARNIS_INVALID;
        *folder = a.AddArchive(path, static_cast<PQARCHIVE_MODE>(mode), megaBytes);
        return VARNIS_OK;
    });
}

// Saves on the caller's thread, under the instance's lock, and returns the result of the save
// itself. IVRDBWAddMessageBinaryByte is the counterpart that only queues a copy.
uint32_t IVRDBMAddMessageBinaryByte(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                                    const SBinary_BYTE* message)
{
    return Frame(
        instance, "IVRDBMAddMessageBinaryByte",
        [&](CVarnisArchive& a) {
            return guid && channel && message ? a.SaveMessage(*guid, *channel, *message) : VARNIS_INVALID;
        },
        capi::ArchiveException::Store);
}

uint32_t IVRDBMAddMessageBinaryText(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                                    const SBinary_Text* message)
{
    return Frame(
        instance, "IVRDBMAddMessageBinaryText",
        [&](CVarnisArchive& a) {
            return guid && channel && message ? a.SaveMessage(*guid, *channel, *message) : VARNIS_INVALID;
        },
        capi::ArchiveException::Store);
}

// Reads the samples straight from the caller's array and leaves them there, whereas
// IVRDBWAddSample empties the array when it queues them.
uint32_t IVRDBMAddSample(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                         const CVarnisSampleArray* samples)
{
    return Frame(
        instance, "IVRDBMAddSample",
        [&](CVarnisArchive& a) {
            return guid && channel && samples ? a.SaveSamples(*guid, *channel, *samples) : VARNIS_INVALID;
        },
        capi::ArchiveException::Store);
}

uint32_t IVRDBMCheckConfiguration(VRDBInstance instance)
{
    return Frame(instance, "IVRDBMCheckConfiguration", [&](CVarnisArchive& a) {
        return a.CheckConfiguration() ? VARNIS_OK : VARNIS_CHECK_FAILED;
    });
}

// Gives VARNIS_OK even when there is no active folder, so the caller has to test *folder for null.
// IVRDBRGetActiveFolderPath has its own error code for that case.
uint32_t IVRDBMGetActiveFolder(VRDBInstance instance, CVarnisArchiveFolder** folder)
{
    return Frame(instance, "IVRDBMGetActiveFolder", [&](CVarnisArchive& a) {
        if (!folder)
            return VARNIS_INVALID;
        *folder = a.GetActiveArchiveFolder();
        return VARNIS_OK;
    });
}

uint32_t IVRDBMGetArrayOfArchiveFolders(VRDBInstance instance, CVarnisArchiveFolder* const** folders,
                                        uint32_t* count)
{
    // Cleared ahead of the frame, so that the caller also finds null and 0 after a null instance
    // or an exception, when the body does not get to set them.
    if (folders)
        *folders = nullptr;
    if (count)
        *count = 0;
    return Frame(instance, "IVRDBMGetArrayOfArchiveFolders", [&](CVarnisArchive& a) {
        if (!folders || !count)
            return VARNIS_INVALID;
        // No array is allocated: *folders points into this vector's storage. The caller must not
        // delete it, and it holds only as long as the vector is not changed.
        const std::vector<CVarnisArchiveFolder*>& ordered = a.GetArrayOfArchiveFolders();
        *folders = ordered.empty() ? nullptr : ordered.data();
        *count = static_cast<uint32_t>(ordered.size());
        return VARNIS_OK;
    });
}

uint32_t IVRDBMRemoveMeasuringPoint(VRDBInstance instance, GUID guid)
{
    return capi::StructureFrame(instance, "IVRDBMRemoveMeasuringPoint",
                 [&](CVarnisArchive& a) { return a.RemoveMeasuringPoint(guid); });
}

// A nonzero `store` writes the instance into the buffer, zero reads it from there. Both pointers
// are required in both directions, so asking for the needed size also takes a non-null buffer.
uint32_t IVRDBMSerialize_0(VRDBInstance instance, int32_t store, uint8_t* buffer, uint32_t size, uint32_t* used)
{
    auto body = [&](CVarnisArchive& a) {
        if (!buffer || !used)
            return VARNIS_INVALID;
        std::vector<uint8_t> bytes;
        size_t at = 0;
        if (!store) {
            // Serialize works on a vector, so the input is copied first; `at` starts at 0 and ends
            // as the number of bytes consumed.
            bytes.assign(buffer, buffer + size);
            const EVarnisErrors result = a.Serialize(false, bytes, at);
            // Results other than VARNIS_INVALID, failures among them, report how far reading came.
            // With VARNIS_INVALID the caller's *used keeps its old value.
            if (result != VARNIS_INVALID)
                *used = static_cast<uint32_t>(at);
            return result;
        }
        const EVarnisErrors result = a.Serialize(true, bytes, at);
        *used = static_cast<uint32_t>(bytes.size());
        // *used is already set here, so a caller with too small a buffer learns the size to come
        // back with. For 300 bytes and a size of 200 it gets *used = 300 and 278, and nothing is
        // copied.
        if (bytes.size() > size)
            return VARNIS_INVALID;
        std::memcpy(buffer, bytes.data(), bytes.size());
        return result;
    };
    // Reading binds the instance anew.
    return store ? Frame(instance, "IVRDBMSerialize_0", body) : capi::StructureFrame(instance, "IVRDBMSerialize_0", body);
}

// Only reading insists on a path. When storing, a null path is handed to the archive as it is.
uint32_t IVRDBMSerialize_1(VRDBInstance instance, int32_t store, const char* path)
{
    auto body = [&](CVarnisArchive& a) {
        if (!store && !path)
            return VARNIS_INVALID;
        return a.Serialize(store, path);
    };
    // As in IVRDBMSerialize_0, only reading waits for open dialogs; storing changes nothing that
    // they show and takes the plain frame.
    return store ? Frame(instance, "IVRDBMSerialize_1", body) : capi::StructureFrame(instance, "IVRDBMSerialize_1", body);
}

uint32_t IVRDBMSetArchiveFilePath(VRDBInstance instance, const char* path)
{
    return Frame(instance, "IVRDBMSetArchiveFilePath", [&](CVarnisArchive& a) {
        if (!path)
            return VARNIS_INVALID;
        a.SetArchiveFileName(path);
        return VARNIS_OK;
    });
}

uint32_t IVRDBMSetArchiveName(VRDBInstance instance, const char* name)
{
    return Frame(instance, "IVRDBMSetArchiveName", [&](CVarnisArchive& a) {
        if (!name)
            return VARNIS_INVALID;
        a.SetName(name);
        return VARNIS_OK;
    });
}

uint32_t IVRDBMSetMeasuringPointName(VRDBInstance instance, const GUID* guid, const char* name)
{
    return Frame(instance, "IVRDBMSetMeasuringPointName", [&](CVarnisArchive& a) {
        return guid && name ? a.SetMeasuringPointName(*guid, name) : VARNIS_INVALID;
    });
}

uint32_t IVRDBMSetParameterProgramInfo(VRDBInstance instance, const GUID* guid, const SProgramInfo* info)
{
    return Frame(instance, "IVRDBMSetParameterProgramInfo", [&](CVarnisArchive& a) {
        return guid && info ? a.SetParameter(*guid, *info) : VARNIS_INVALID;
    });
}

// IsValid is tested last, after the null check of `set` that it depends on. The set is saved
// during the call, so no copy is made here as IVRDBWSetParameterSet does for its queue.
uint32_t IVRDBMSetParameterSet(VRDBInstance instance, const GUID* guid, const CPQUTCTimeStamp* time,
                               CVarnisParameterSet* set)
{
    return Frame(instance, "IVRDBMSetParameterSet", [&](CVarnisArchive& a) {
        return guid && time && set && set->IsValid() ? a.SaveParameterSet(*guid, *time, *set) : VARNIS_INVALID;
    });
}

uint32_t IVRDBMSetRoundTripArchive(VRDBInstance instance, int32_t on)
{
    return Frame(instance, "IVRDBMSetRoundTripArchive", [&](CVarnisArchive& a) {
        a.SetRoundTripArchive(on != 0);
        return VARNIS_OK;
    });
}

// Both folders go to the archive unchecked, null included, and its result is returned unchanged.
uint32_t IVRDBMSwitchArchiveActivation(VRDBInstance instance, CVarnisArchiveFolder* leave,
                                       CVarnisArchiveFolder* activate)
{
    return Frame(instance, "IVRDBMSwitchArchiveActivation",
                 [&](CVarnisArchive& a) { return a.SwitchArchiveActivation(leave, activate); });
}

uint32_t IVRDBMShowDialogConfiguration(VRDBInstance instance, void* parent, const char* name)
{
    return capi::DialogFrame(instance, "IVRDBMShowDialogConfiguration",
                 [&](CVarnisArchive& a) { return a.Configure(parent, name); });
}

} // extern "C"
