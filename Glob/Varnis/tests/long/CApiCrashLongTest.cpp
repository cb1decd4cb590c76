/*
 * Runs the shared C interface crash test twice: 100 kills at the default pace, 300 at the mixed
 * one.
 */
#include "common/CApiCrash.h"

#include <gtest/gtest.h>

namespace {

TEST(CApiCrashLongTest, HostKilled100TimesLosesNothingQueuedBeforeAnUnlock)
{
    varnistest::RunCApiCrashTest(100);
}

TEST(CApiCrashLongTest, HostKilled300TimesWhileStoringDirectlyBesideItsQueueLosesNothingConfirmed)
{
    varnistest::RunCApiCrashTest(300, varnistest::CApiPace::Mixed);
}

} // namespace
