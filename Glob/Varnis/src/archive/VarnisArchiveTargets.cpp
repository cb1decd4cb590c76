// Where the archive writes: measuring points and channels of the active
// sub-archive, parameter sets, and the archive's own message channel.
#include "Varnis/archive/VarnisArchive.h"

#include "texts/VarnisResources.h"

#include "Varnis/PQTimeZoneInformation.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/mpoint/VarnisMeasuringPoint.h"
#include "Varnis/params/VarnisParameterSet.h"
#include "Varnis/records/ArchiveRecords.h"
#include "Varnis/records/ChannelID.h"

namespace {

constexpr unsigned kMessageChannelName = 88;

// Channel key shared by the archive's own messages; they are filed under the null GUID, not under
// a real measuring point.
SChannelID MessageChannelId()
{
    return SChannelID(CT_Messages, PH_None, MVT_Binary);
}

} // namespace

// A GUID without a connector is added first and looked up once more; null means that this did not
// help either or that the connector has no such channel.
CVarnisChannel* CVarnisArchive::GetActiveChannel(const GUID& guid, const SChannelID& id)
{
    CVarnisMeasuringPointConnector* connector = GetMeasuringPointConnector(guid);
    if (!connector) {
        AddMeasuringPoints(guid);
        connector = GetMeasuringPointConnector(guid);
    }
    return connector ? connector->GetActiveChannel(id) : nullptr;
}

// Null when there is no active sub-archive or its path is empty, so callers such as
// SaveParameterSet must test the result.
CVarnisMeasuringPoint* CVarnisArchive::GetActiveMeasuringPoint(const GUID& guid)
{
    CVarnisArchiveFolder* active = GetActiveArchiveFolder();
    if (!active)
        return nullptr;
    const std::string path = active->GetPath();
    return path.empty() ? nullptr : GetMeasuringPoint(guid, path);
}

// The insert comes before the lookup, so a GUID not seen before can get its connector here.
// rootPath selects the sub-archive whose measuring point is wanted.
CVarnisMeasuringPoint* CVarnisArchive::GetMeasuringPoint(const GUID& guid, const std::string& rootPath)
{
    InsertMeasuringPoints(guid);
    CVarnisMeasuringPointConnector* connector = GetMeasuringPointConnector(guid);
    return connector ? connector->GetMeasuringPoint(rootPath) : nullptr;
}

// Unlike GetActiveChannel this does not add an unknown measuring point; the GUID must have a
// connector already.
CVarnisChannel* CVarnisArchive::CreateChannel(const GUID& guid, const SChannelID& id)
{
    CVarnisArchiveFolder* active = GetActiveArchiveFolder();
    CVarnisMeasuringPointConnector* connector = GetMeasuringPointConnector(guid);
    if (!active || !connector || active->GetPath().empty())
        return nullptr;
    return connector->CreateChannel(id, active->GetPath());
}

CVarnisChannel* CVarnisArchive::GetArchiveMessageChannel()
{
    if (m_arrArchiveFolders.empty())
        return nullptr;
    const GUID null = GetNullGUID();
    // On first use the null GUID has no connector. Saving a parameter set with its name runs
    // through GetActiveMeasuringPoint and GetMeasuringPoint, which insert the point, and the name
    // is stored along the way.
    if (!GetMeasuringPointConnector(null)) {
        CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
        set.SetParameter("MeasuringPointName", varnis::LoadVarnisString(kMessageChannelName));
        SaveParameterSet(null, CPQUTCTimeStamp::GetCurrentUTCTime(), set);
    }
    return GetActiveChannel(null, MessageChannelId());
}

// Returns false when there is no message channel, it cannot be opened or one of the two writes
// fails. AddArchive ignores the result, so a lost message does not stop a folder from being added.
bool CVarnisArchive::WriteArchiveMessage(const std::string& text)
{
    CVarnisChannel* channel = GetArchiveMessageChannel();
    if (!channel)
        return false;
    const CPQUTCTimeStamp now = CPQUTCTimeStamp::GetCurrentUTCTime();
    const SBinary_Text record(now, text);
    // The channel may be among those held open between writes; it is given up there before being
    // opened and closed here.
    m_HeldChannels.Release(*channel);
    if (channel->Open() != 0)
        return false;
    // A sample of one record, so its begin and end are the same time. The record is written only
    // if the begin succeeded, and the channel is closed in either case.
    const bool written =
        channel->WriteBeginSampleBinary(FID_Message, now, now) == 0 && channel->WriteSampleData(&record, 1) == 0;
    channel->Close();
    return written;
}

// Common end of the setters below: the set goes to the measuring point in the active sub-archive,
// dated with time, and is saved at once.
EVarnisErrors CVarnisArchive::SaveParameterSet(const GUID& guid, const CPQUTCTimeStamp& time,
                                               CVarnisParameterSet& set)
{
    CVarnisMeasuringPoint* point = GetActiveMeasuringPoint(guid);
    if (!point)
        return VARNIS_FAILED;
    point->InsertParameterSet(set, time);
    return point->Save();
}

// A null name is stored as an empty one. The set is new and holds just this parameter.
EVarnisErrors CVarnisArchive::SetMeasuringPointName(const GUID& guid, const char* name)
{
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    const EVarnisErrors rc = set.SetParameter("MeasuringPointName", std::string(name ? name : ""));
    return rc != VARNIS_OK ? rc : SaveParameterSet(guid, CPQUTCTimeStamp::GetCurrentUTCTime(), set);
}

EVarnisErrors CVarnisArchive::SetParameter(const GUID& guid, const CPQTimeZoneInformation& zone)
{
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    const EVarnisErrors rc = set.SetParameter("TimeZoneName", zone.GetName());
    return rc != VARNIS_OK ? rc : SaveParameterSet(guid, CPQUTCTimeStamp::GetCurrentUTCTime(), set);
}

EVarnisErrors CVarnisArchive::SetParameter(const GUID& guid, const SProgramInfo& program)
{
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    EVarnisErrors rc = set.SetParameter("AppName", program.GetName());
    const std::pair<const char*, uint32_t> versions[] = {{"AppVersionMajor", program.GetVersionMajor()},
                                                         {"AppVersionMinor", program.GetVersionMinor()},
                                                         {"AppVersionBuild", program.GetVersionBuild()},
                                                         {"AppVersionRevision", program.GetVersionRevision()}};
    // After the first failure the remaining values are skipped and rc keeps that error, so no
    // partly filled set is saved.
    for (const auto& [name, value] : versions)
        if (rc == VARNIS_OK)
            rc = set.SetParameter(name, value);
    return rc != VARNIS_OK ? rc : SaveParameterSet(guid, CPQUTCTimeStamp::GetCurrentUTCTime(), set);
}
