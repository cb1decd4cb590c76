#include "common/SampleCrash.h"

#include <gtest/gtest.h>

namespace {

// Kills the sample writer a few times; the long tests kill it 100 times.
TEST(SampleCrashTest, WriterKilled20TimesLosesNoConfirmedSampleTheRingKept)
{
    varnistest::RunSampleCrashTest(20);
}

} // namespace
