/*
 * Runs the shared crash test of sample saving with 100 kills.
 */
#include "common/SampleCrash.h"

#include <gtest/gtest.h>

namespace {

TEST(SampleCrashLongTest, WriterKilled100TimesLosesNoConfirmedSampleTheRingKept)
{
    varnistest::RunSampleCrashTest(100);
}

} // namespace
