#pragma once
// What the value buffers need of the archive: its functions that store
// samples and parameter sets for a measuring point, directly or through the
// archive's working thread (queued). A writer stands for one archive
// instance; tests put a fake in its place.
#include "Varnis/GUID.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/VarnisC.h"
#include "Varnis/params/VarnisParameterSet.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/records/VarnisErrors.h"
#include "Varnis/samples/VarnisSample.h"

namespace tamro {

class IPQArchiveWriter {
public:
    virtual ~IPQArchiveWriter() = default;
    // Direct: the array keeps its samples. Queued: the samples are handed
    // over once queued (the array is emptied); 278 for an empty array.
    virtual EVarnisErrors AddSample(bool queued, const GUID& measuringPoint, const SChannelID& id,
                                    CVarnisSampleArray& samples) = 0;
    // Stores the set, valid from `time`. Queued: 278 for an invalid set.
    virtual EVarnisErrors SetParameterSet(bool queued, const GUID& measuringPoint, const CPQUTCTimeStamp& time,
                                          const CVarnisParameterSet& set) = 0;
};

// Stores through an instance of the archive's C interface (created,
// initialised and, for queued writing, locked by the host; not owned), so
// the archive's own rules apply: its project and active sub-archive, room
// checks and ring, notifications, and for queued writing its working
// thread (IVRDBWAddSample, IVRDBWSetParameterSet; 507 while no thread runs).
// Direct writing stores on the calling thread (IVRDBMAddSample,
// IVRDBMSetParameterSet). A null instance gives 278.
class CPQArchiveInstanceWriter : public IPQArchiveWriter {
public:
    explicit CPQArchiveInstanceWriter(VRDBInstance instance) : m_pInstance(instance) {}

    EVarnisErrors AddSample(bool queued, const GUID& measuringPoint, const SChannelID& id,
                            CVarnisSampleArray& samples) override;
    EVarnisErrors SetParameterSet(bool queued, const GUID& measuringPoint, const CPQUTCTimeStamp& time,
                                  const CVarnisParameterSet& set) override;

    VRDBInstance GetInstance() const { return m_pInstance; }

private:
    VRDBInstance m_pInstance;
};

} // namespace tamro
