/*
 * Runs the shared crash test of measuring point files with 200 kills.
 */
#include "common/MeasuringPointCrash.h"

#include <gtest/gtest.h>

namespace {

TEST(MeasuringPointCrashLongTest, WriterKilled200TimesLeavesTheOldOrTheNewFile)
{
    varnistest::RunMeasuringPointCrashTest(200);
}

} // namespace
