#pragma once
// What the value buffers need of the archive: its functions that store
// samples and parameter sets for a measuring point, directly or through the
// archive's working thread (queued). A writer stands for one archive
// instance; tests put a fake in its place.
#include "Varnis/GUID.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/params/VarnisParameterSet.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/records/VarnisErrors.h"
#include "Varnis/samples/VarnisSample.h"

#include <string>

namespace tamro {

class IPQArchiveWriter {
public:
    virtual ~IPQArchiveWriter() = default;
    // Direct: the array keeps its samples. Queued: the samples are handed
    // over (the array is emptied); 278 for an empty array.
    virtual EVarnisErrors AddSample(bool queued, const GUID& measuringPoint, const SChannelID& id,
                                    CVarnisSampleArray& samples) = 0;
    // Stores the set, valid from `time`. Queued: 278 for an invalid set.
    virtual EVarnisErrors SetParameterSet(bool queued, const GUID& measuringPoint, const CPQUTCTimeStamp& time,
                                          const CVarnisParameterSet& set) = 0;
};

// Writes straight into the channel files and the measuring point's
// parameter file of one sub-archive folder, on the calling thread (queued
// and direct alike). Every exception becomes 6 (262 for the archive's own
// when samples are written), as the archive's interface gives them.
class CPQFolderArchiveWriter : public IPQArchiveWriter {
public:
    explicit CPQFolderArchiveWriter(std::string folder) : m_strFolder(std::move(folder)) {}

    EVarnisErrors AddSample(bool queued, const GUID& measuringPoint, const SChannelID& id,
                            CVarnisSampleArray& samples) override;
    EVarnisErrors SetParameterSet(bool queued, const GUID& measuringPoint, const CPQUTCTimeStamp& time,
                                  const CVarnisParameterSet& set) override;

    const std::string& GetFolder() const { return m_strFolder; }

private:
    EVarnisErrors StoreSamples(const GUID& measuringPoint, const SChannelID& id, const CVarnisSampleArray& samples);
    EVarnisErrors StoreParameterSet(const GUID& measuringPoint, const CPQUTCTimeStamp& time,
                                    const CVarnisParameterSet& set);

    std::string m_strFolder;
};

} // namespace tamro
