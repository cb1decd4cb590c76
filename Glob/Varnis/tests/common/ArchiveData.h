#pragma once
// Archives with data: sub-archive folders made beside a hand-written project,
// float samples one a second, and the values read back from samples.
#include "Varnis/samples/VarnisSample.h"
#include "common/ArchiveFixture.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace varnistest {

// `seconds` after 2004-06-01 10:30:15 UTC.
inline CPQUTCTimeStamp ArchiveTime(uint32_t seconds)
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp1970() + CPQMSecTimeSpan(1086085815u + seconds, 0);
}

// `count` floats of start, start + 1 ... one a second from ArchiveTime(start).
inline std::unique_ptr<CVarnisSample> SecondFloats(uint32_t start, long count)
{
    std::vector<float> values(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i)
        values[static_cast<size_t>(i)] = static_cast<float>(start + static_cast<uint32_t>(i));
    return std::make_unique<CVarnisSample>(ArchiveTime(start), CPQMSecTimeSpan(1, 0), count, values.data());
}

// Every float value of the samples in order.
inline std::vector<float> FloatValues(const CVarnisSampleArray& samples)
{
    std::vector<float> values;
    for (long i = 0; i < samples.GetSize(); ++i)
        for (uint32_t k = 0; k < samples[i]->GetNrOfValues(); ++k)
            values.push_back(samples[i]->GetFLOATArray()[k]);
    return values;
}

// The project "Plant" with its sub-archive folders made on disk.
class ArchiveWithFoldersTest : public ArchiveTest {
protected:
    void WriteFolders(const std::vector<FolderElement>& folders, const std::string& roundTrip = "")
    {
        for (const FolderElement& f : folders)
            ::mkdir(FolderPath(f.number).c_str(), 0777);
        WriteProject(ProjectXml("1", "Plant", roundTrip.empty() ? "false" : roundTrip, folders));
    }
};

} // namespace varnistest
