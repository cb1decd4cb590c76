// Storing samples and parameter sets through an archive instance of the
// archive's C interface.
#include "Tamro32/buffer/PQArchiveWriter.h"

#include "Util/Log.h"

namespace tamro {

// Queued samples take the IVRDBW call, others the IVRDBM call, with the same arguments. A failure
// is logged and its code returned unchanged, since CArrayPQValueBufferValues::Flush erases its
// values only on VARNIS_OK.
EVarnisErrors CPQArchiveInstanceWriter::AddSample(bool queued, const GUID& measuringPoint, const SChannelID& id,
                                                  CVarnisSampleArray& samples)
{
    const uint32_t rc = queued ? IVRDBWAddSample(m_pInstance, &measuringPoint, &id, &samples)
                               : IVRDBMAddSample(m_pInstance, &measuringPoint, &id, &samples);
    if (rc != VARNIS_OK)
        LogMsgLn("CPQArchiveInstanceWriter::AddSample - channel %08x not %s: %u", unsigned(id.GetDWORD()),
                 queued ? "queued" : "stored", unsigned(rc));
    return EVarnisErrors(rc);
}

EVarnisErrors CPQArchiveInstanceWriter::SetParameterSet(bool queued, const GUID& measuringPoint,
                                                        const CPQUTCTimeStamp& time, const CVarnisParameterSet& set)
{
    uint32_t rc;
    if (queued) {
        rc = IVRDBWSetParameterSet(m_pInstance, &measuringPoint, &time, &set);
    } else {
        // The IVRDBM call gets a local copy because the caller's set is const and is offered again
        // if storing fails.
        CVarnisParameterSet copy = set; // the call may change it
        rc = IVRDBMSetParameterSet(m_pInstance, &measuringPoint, &time, &copy);
    }
    if (rc != VARNIS_OK)
        LogMsgLn("CPQArchiveInstanceWriter::SetParameterSet - not %s: %u", queued ? "queued" : "stored",
                 unsigned(rc));
    // CPQValueBuffer's set stays valid until this code is VARNIS_OK, so a failed set goes out
    // again with the next value.
    return EVarnisErrors(rc);
}

} // namespace tamro
