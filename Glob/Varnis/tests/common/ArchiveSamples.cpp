/*
 * Reads one channel back through the archive's time range query and flattens its samples into
 * (second, value) pairs, checking on the way that each sample is a run of one float a second.
 */
#include "common/ArchiveSamples.h"

#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/samples/VarnisSample.h"

#include <gtest/gtest.h>

namespace varnistest {

void ReadSeconds(CVarnisArchive& archive, const GUID& guid, int c, uint32_t from, uint32_t to,
                 SecondValues& out)
{
    CVarnisSampleArray samples;
    ASSERT_EQ(VARNIS_OK,
              archive.GetSamplesForTimeRange(guid, SampleChannelId(c), SampleTime(from), SampleTime(to), samples))
        << "channel " << c;
    const uint32_t base = SampleBase().GetSecondsSince1970();
    for (long i = 0; i < samples.GetSize(); ++i) {
        const CVarnisSample& s = *samples[i];
        SCOPED_TRACE("channel " + std::to_string(c) + " sample " + std::to_string(i));
        ASSERT_EQ(FID_Float, s.GetFormatID());
        ASSERT_EQ(0, s.GetStartTime().GetMilliseconds());
        // True only at one value a second with an exclusive end: 10 values from second 5 must end
        // at second 15. The loop below relies on it when it gives value k the second first + k.
        ASSERT_EQ(s.GetNrOfValues(), s.GetEndTime().GetSecondsSince1970() - s.GetStartTime().GetSecondsSince1970());
        const uint32_t first = s.GetStartTime().GetSecondsSince1970() - base;
        for (uint32_t k = 0; k < s.GetNrOfValues(); ++k)
            out.emplace_back(first + k, s.GetFLOATArray()[k]);
    }
}

} // namespace varnistest
