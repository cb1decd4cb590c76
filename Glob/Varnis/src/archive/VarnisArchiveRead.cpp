/*
 * Answers read requests by finding the connector of a measuring point by its GUID and passing the
 * request on to it. GetSamplesForTimeRange wraps the call in read locks on the sub-archives; the
 * other queries take no lock here. What an unknown GUID gives depends on the query: VARNIS_FAILED,
 * VARNIS_INVALID or an invalid parameter set handle.
 */
#include "Varnis/archive/VarnisArchive.h"

#include "Varnis/params/VarnisParameterSet.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/samples/VarnisSample.h"

EVarnisErrors CVarnisArchive::GetSamplesForTimeRange(const GUID& guid, const SChannelID& id,
                                                     const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to,
                                                     CVarnisSampleArray& samples)
{
    CVarnisMeasuringPointConnector* connector = GetMeasuringPointConnector(guid);
    if (!connector)
        return VARNIS_FAILED;
    std::vector<void*> locks;
    // Outside the try block, because CreateReadLock itself gives back its locks before it passes
    // on a CVarnisException.
    EVarnisErrors rc = CreateReadLock(locks);
    if (rc == VARNIS_OK) {
        try {
            rc = connector->GetSamplesForTimeRange(id, from, to, samples);
        } catch (...) {
            // Without this the lock files would stay alive after the exception has left.
            RemoveReadLock(locks);
            throw;
        }
    } else {
        rc = VARNIS_LOCKED;
    }
    // Also needed when locking failed: if the second of three folders refuses, the handle of the
    // first is still in the vector and is released here.
    RemoveReadLock(locks);
    return rc;
}

// For an unknown GUID first and last keep the caller's values, so the result must be checked
// before they are used.
EVarnisErrors CVarnisArchive::GetTimeRange(const GUID& guid, CPQUTCTimeStamp& first, CPQUTCTimeStamp& last)
{
    CVarnisMeasuringPointConnector* connector = GetMeasuringPointConnector(guid);
    return connector ? connector->GetTimeRange(first, last) : VARNIS_INVALID;
}

EVarnisErrors CVarnisArchive::GetTimeRange(const GUID& guid, const SChannelID& id, CPQUTCTimeStamp& first,
                                           CPQUTCTimeStamp& last)
{
    CVarnisMeasuringPointConnector* connector = GetMeasuringPointConnector(guid);
    return connector ? connector->GetTimeRange(id, first, last) : VARNIS_INVALID;
}

// As with the time range, empty is not written when the GUID is unknown.
EVarnisErrors CVarnisArchive::IsEmpty(const GUID& guid, const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to,
                                      int& empty)
{
    CVarnisMeasuringPointConnector* connector = GetMeasuringPointConnector(guid);
    return connector ? connector->IsEmpty(from, to, empty) : VARNIS_INVALID;
}

EVarnisErrors CVarnisArchive::IsEmpty(const GUID& guid, const SChannelID& id, const CPQUTCTimeStamp& from,
                                      const CPQUTCTimeStamp& to, int& empty)
{
    CVarnisMeasuringPointConnector* connector = GetMeasuringPointConnector(guid);
    return connector ? connector->IsEmpty(id, from, to, empty) : VARNIS_INVALID;
}

EVarnisErrors CVarnisArchive::GetArrayChannelsIDs(const GUID& guid, std::vector<SChannelID>& ids)
{
    CVarnisMeasuringPointConnector* connector = GetMeasuringPointConnector(guid);
    return connector ? static_cast<EVarnisErrors>(connector->GetArrayChannelsIDs(ids)) : VARNIS_FAILED;
}

// There is no error code here; the caller has to test the returned set for validity.
CVarnisParameterSet CVarnisArchive::GetParameterSet(const GUID& guid, const CPQUTCTimeStamp& time)
{
    CVarnisMeasuringPointConnector* connector = GetMeasuringPointConnector(guid);
    return connector ? connector->GetParameterSet(time) : CVarnisParameterSet::GetInvalidHandle();
}
