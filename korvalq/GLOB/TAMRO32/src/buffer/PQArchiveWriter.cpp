// Storing samples and parameter sets straight into a sub-archive folder.
#include "Tamro32/buffer/PQArchiveWriter.h"

#include "Varnis/VarnisException.h"
#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/mpoint/VarnisMeasuringPoint.h"

#include "Util/Log.h"

namespace tamro {
namespace {

// A measuring point that this writer may set up, which only the archive
// may do otherwise.
class FolderMeasuringPoint : public CVarnisMeasuringPoint {
public:
    using CVarnisMeasuringPoint::Init;
};

} // namespace

EVarnisErrors CPQFolderArchiveWriter::AddSample(bool queued, const GUID& measuringPoint, const SChannelID& id,
                                                CVarnisSampleArray& samples)
{
    if (queued && samples.GetSize() == 0)
        return VARNIS_INVALID;
    EVarnisErrors rc;
    try {
        rc = StoreSamples(measuringPoint, id, samples);
    } catch (const CVarnisException&) {
        rc = VARNIS_EXCEPTION;
    } catch (...) {
        rc = VARNIS_FAILED;
    }
    if (queued) {
        // Handed over: the samples go with the request.
        for (long n = 0; n < samples.GetSize(); ++n)
            delete samples[n];
        samples.RemoveAll();
    }
    if (rc != VARNIS_OK)
        LogMsgLn("CPQFolderArchiveWriter::AddSample - channel %08x not stored: %d", unsigned(id.GetDWORD()),
                 int(rc));
    return rc;
}

EVarnisErrors CPQFolderArchiveWriter::StoreSamples(const GUID& measuringPoint, const SChannelID& id,
                                                   const CVarnisSampleArray& samples)
{
    CVarnisChannel channel;
    int rc = channel.Init(m_strFolder, measuringPoint, id, "", 0, 0, 0, 0);
    if (rc == VARNIS_OK)
        rc = channel.Open();
    for (long n = 0; rc == VARNIS_OK && n < samples.GetSize(); ++n)
        rc = samples[n]->Save(channel);
    if (channel.IsOpen()) {
        int closed = channel.Close();
        if (rc == VARNIS_OK)
            rc = closed;
    }
    return EVarnisErrors(rc);
}

EVarnisErrors CPQFolderArchiveWriter::SetParameterSet(bool queued, const GUID& measuringPoint,
                                                      const CPQUTCTimeStamp& time, const CVarnisParameterSet& set)
{
    if (queued && !set.IsValid())
        return VARNIS_INVALID;
    EVarnisErrors rc;
    try {
        rc = StoreParameterSet(measuringPoint, time, set);
    } catch (...) {
        rc = VARNIS_FAILED;
    }
    if (rc != VARNIS_OK)
        LogMsgLn("CPQFolderArchiveWriter::SetParameterSet - not stored: %d", int(rc));
    return rc;
}

EVarnisErrors CPQFolderArchiveWriter::StoreParameterSet(const GUID& measuringPoint, const CPQUTCTimeStamp& time,
                                                        const CVarnisParameterSet& set)
{
    FolderMeasuringPoint point;
    EVarnisErrors rc = point.Init(measuringPoint, m_strFolder);
    if (rc != VARNIS_OK)
        return rc;
    CVarnisParameterSet copy = set;
    point.InsertParameterSet(copy, time);
    return point.Save();
}

} // namespace tamro
