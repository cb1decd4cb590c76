// A channel's samples of a time range written into another archive.
#include "Varnis/channel/VarnisChannelConnector.h"

#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/samples/VarnisSample.h"

int CVarnisChannelConnector::Export(CVarnisArchive& target, const CPQUTCTimeStamp& from,
                                    const CPQUTCTimeStamp& to) const
{
    CVarnisSampleArray samples;
    const int rc = GetSamplesForTimeRange(from, to, samples, true);
    if (rc != VARNIS_OK && rc != VARNIS_UNKNOWN_CONTENT)
        return rc;
    // What a damaged file still holds goes along; its result tells of the rest.
    const int saved = target.SaveSamples(m_rConnector.GetGUID(), m_ChannelID, samples);
    return saved != VARNIS_OK ? saved : rc;
}
