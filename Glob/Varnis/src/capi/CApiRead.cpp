// The reading family: paths, channel ids, time ranges and samples, handed
// back in arrays that the caller releases with delete[].
#include "capi/CApiFrame.h"

#include <cstring>
#include <memory>
#include <vector>

using capi::Frame;

extern "C" {

// Runs in StructureFrame because refreshing rebuilds what an open dialog shows.
uint32_t IVRDBRRefresh(VRDBInstance instance)
{
    return capi::StructureFrame(instance, "IVRDBRRefresh", [&](CVarnisArchive& a) {
        a.Refresh();
        return VARNIS_OK;
    });
}

uint32_t IVRDBRGetArchiveFilePath(VRDBInstance instance, char* path, uint32_t size)
{
    return Frame(instance, "IVRDBRGetArchiveFilePath",
                 [&](CVarnisArchive& a) { return capi::CopyText(a.GetArchiveFileName(), path, size); });
}

uint32_t IVRDBRGetActiveFolderPath(VRDBInstance instance, char* path, uint32_t size)
{
    // The return type is spelled out because the two returns differ, an EVarnisErrors value and
    // the uint32_t of CopyText, and a lambda cannot deduce one type from both.
    return Frame(instance, "IVRDBRGetActiveFolderPath", [&](CVarnisArchive& a) -> uint32_t {
        const CVarnisArchiveFolder* active = a.GetActiveArchiveFolder();
        if (!active)
            return VARNIS_NO_ACTIVE_ARCHIVE;
        return capi::CopyText(active->GetPath(), path, size);
    });
}

uint32_t IVRDBRGetChannelIDs(VRDBInstance instance, const GUID* guid, SChannelID** ids, uint32_t* count)
{
    return Frame(instance, "IVRDBRGetChannelIDs", [&](CVarnisArchive& a) {
        if (!guid || !ids || !count)
            return VARNIS_INVALID;
        std::vector<SChannelID> found;
        const EVarnisErrors result = a.GetArrayChannelsIDs(*guid, found);
        // VARNIS_UNKNOWN_CONTENT does not stop the call: the ids found are still handed over,
        // together with that code, so the caller must release the array in this case too. For
        // other errors *ids and *count stay untouched.
        if (result != VARNIS_OK && result != VARNIS_UNKNOWN_CONTENT)
            return result;
        // The unique_ptr owns the array until release() passes it to the caller. With nothing
        // found no array is made, and the caller gets null and 0.
        std::unique_ptr<SChannelID[]> copy;
        if (!found.empty()) {
            copy.reset(new SChannelID[found.size()]);
            std::memcpy(static_cast<void*>(copy.get()), found.data(), found.size() * sizeof(SChannelID));
        }
        *count = static_cast<uint32_t>(found.size());
        *ids = copy.release();
        return result;
    });
}

uint32_t IVRDBRGetMeasuringPointTimeRange(VRDBInstance instance, const GUID* guid, CPQUTCTimeStamp* first,
                                          CPQUTCTimeStamp* last)
{
    return Frame(instance, "IVRDBRGetMeasuringPointTimeRange", [&](CVarnisArchive& a) {
        return guid && first && last ? a.GetTimeRange(*guid, *first, *last) : VARNIS_INVALID;
    });
}

uint32_t IVRDBRGetChannelTimeRange(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                                   CPQUTCTimeStamp* first, CPQUTCTimeStamp* last)
{
    return Frame(instance, "IVRDBRGetChannelTimeRange", [&](CVarnisArchive& a) {
        return guid && channel && first && last ? a.GetTimeRange(*guid, *channel, *first, *last)
                                                : VARNIS_INVALID;
    });
}

// Follows the same pattern as IVRDBRGetChannelIDs: the outputs are set for VARNIS_OK and
// VARNIS_UNKNOWN_CONTENT only, and an empty result gives null and 0.
uint32_t IVRDBRGetSamples(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                          const CPQUTCTimeStamp* from, const CPQUTCTimeStamp* to, CVarnisSample** samples,
                          uint32_t* count)
{
    return Frame(instance, "IVRDBRGetSamples", [&](CVarnisArchive& a) {
        if (!guid || !channel || !from || !to || !samples || !count)
            return VARNIS_INVALID;
        CVarnisSampleArray found;
        const EVarnisErrors result = a.GetSamplesForTimeRange(*guid, *channel, *from, *to, found);
        if (result != VARNIS_OK && result != VARNIS_UNKNOWN_CONTENT)
            return result;
        const auto n = static_cast<size_t>(found.GetSize());
        std::unique_ptr<CVarnisSample[]> copy;
        if (n > 0) {
            // The samples are copied one by one through their assignment operator, into an array
            // that outlives `found`, which ends with this body.
            copy.reset(new CVarnisSample[n]);
            // A null entry leaves a default-constructed sample in its place. The positions
            // therefore match those in `found`, and *count is the full size: 5 entries with one
            // null still give 5 samples.
            for (size_t i = 0; i < n; ++i)
                if (const CVarnisSample* sample = found[static_cast<long>(i)])
                    copy[i] = *sample;
        }
        *count = static_cast<uint32_t>(n);
        *samples = copy.release();
        return result;
    });
}

uint32_t IVRDBRIsMeasuringPointEmpty(VRDBInstance instance, const GUID* guid, const CPQUTCTimeStamp* from,
                                     const CPQUTCTimeStamp* to, int32_t* empty)
{
    return Frame(instance, "IVRDBRIsMeasuringPointEmpty", [&](CVarnisArchive& a) {
        if (!guid || !from || !to || !empty)
            return VARNIS_INVALID;
        // A local int is passed because IsEmpty works on an int, not on the caller's int32_t. It
        // starts with the caller's value, so a call that does not set it writes the same value
        // back.
        int isEmpty = *empty;
        const EVarnisErrors result = a.IsEmpty(*guid, *from, *to, isEmpty);
        *empty = isEmpty;
        return result;
    });
}

// A null guid is no error here: it selects the ShowMessages overload that takes only the parent.
uint32_t IVRDBRShowDialogMessages(VRDBInstance instance, void* parent, const GUID* guid)
{
    return capi::DialogFrame(instance, "IVRDBRShowDialogMessages", [&](CVarnisArchive& a) {
        return guid ? a.ShowMessages(*guid, parent) : a.ShowMessages(parent);
    });
}

uint32_t IVRDBRShowDialogStatistic(VRDBInstance instance, void* parent)
{
    return capi::DialogFrame(instance, "IVRDBRShowDialogStatistic",
                             [&](CVarnisArchive& a) { return a.ShowStatistic(parent); });
}

} // extern "C"
