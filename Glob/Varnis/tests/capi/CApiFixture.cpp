/*
 * Builds, reads and obstructs archives for the C interface tests. At, Floats and Sequence share
 * one numbering, in which value n lies n seconds after a fixed base time, so what was written can
 * be compared with what ReadFloats returns without keeping a copy. QueueFloats needs an archive
 * whose queue accepts samples. BreakChannel and HoldChannel make a channel's files fail to open,
 * the first by a folder in the file's place, the second by another process.
 */
#include "capi/CApiFixture.h"

#include "common/CrashHarness.h"

#include "testsupport/TempDir.h"

#include <memory>
#include <sstream>

namespace varnistest {

std::string CApiTest::ErrorLog()
{
    return testsupport::ReadFile(GetVarnisApp().ErrorLogPath());
}

size_t CApiTest::LogLines(const std::string& text)
{
    std::istringstream in(ErrorLog());
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

CPQUTCTimeStamp At(uint32_t seconds)
{
    // At(0) is the same second at which the fixture's clock starts.
    return CPQUTCTimeStamp::CreateUTCTimeStamp1970() + CPQMSecTimeSpan(1086085815u + seconds, 0);
}

CVarnisSample* Floats(uint32_t first, long count)
{
    std::vector<float> values(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i)
        values[static_cast<size_t>(i)] = static_cast<float>(first + static_cast<uint32_t>(i));
    // The step is one second: Floats(4, 4) gives 4, 5, 6, 7 at At(4) to At(7).
    return new CVarnisSample(At(first), CPQMSecTimeSpan(1, 0), count, values.data());
}

std::vector<float> Sequence(uint32_t first, uint32_t count)
{
    std::vector<float> v;
    for (uint32_t i = 0; i < count; ++i)
        v.push_back(static_cast<float>(first + i));
    return v;
}

void QueueFloats(VRDBInstance archive, uint32_t items, uint32_t values)
{
    for (uint32_t i = 0; i < items; ++i) {
        CVarnisSampleArray samples;
        // Each sample starts where the one before ended: with 100 values they begin at 0, 100 and
        // 200.
        samples.Add(Floats(i * values, values));
        ASSERT_EQ(0u, IVRDBWAddSample(archive, &kPoint, &kChannel, &samples));
    }
}

std::vector<float> ReadFloats(VRDBInstance archive, const GUID& point, const SChannelID& channel, bool refresh)
{
    const CPQUTCTimeStamp from = CPQUTCTimeStamp::MinTS();
    const CPQUTCTimeStamp to = CPQUTCTimeStamp::MaxTS();
    CVarnisSample* samples = nullptr;
    uint32_t count = 0;
    if (refresh)
        EXPECT_EQ(0u, IVRDBRRefresh(archive));
    EXPECT_EQ(0u, IVRDBRGetSamples(archive, &point, &channel, &from, &to, &samples, &count));
    std::unique_ptr<CVarnisSample[]> owned(samples);
    std::vector<float> values;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < owned[i].GetNrOfValues(); ++k)
            values.push_back(owned[i].GetFLOATArray()[k]);
    return values;
}

std::vector<CVarnisArchiveFolder*> Folders(VRDBInstance archive)
{
    CVarnisArchiveFolder* const* folders = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(0u, IVRDBMGetArrayOfArchiveFolders(archive, &folders, &count));
    // Copies the pointers only; the sub-archives still belong to the instance.
    return std::vector<CVarnisArchiveFolder*>(folders, folders + count);
}

void BreakChannel(const std::string& folder, const GUID& point, const SChannelID& channel)
{
    const std::string dir = folder + "/" + GUIDToString(point);
    ::mkdir(dir.c_str(), 0777);
    ::mkdir((dir + "/" + channel.GetFileNamePart() + ".Dat").c_str(), 0777);
}

std::unique_ptr<testsupport::ChildProcess> HoldChannel(const std::string& folder, const GUID& point,
                                                       const SChannelID& channel)
{
    const std::string dir = folder + "/" + GUIDToString(point);
    ::mkdir(dir.c_str(), 0777);
    auto holder = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
        PeerPath("varnis_peer"), "hold", dir + "/" + channel.GetFileNamePart() + ".Sam", "w"});
    // Waits for the child's word that it has the file, so the channel is already blocked when the
    // caller goes on.
    EXPECT_EQ("held", holder->ReadLine());
    return holder;
}

} // namespace varnistest
