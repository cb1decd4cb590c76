#include "common/CApiCrash.h"

#include <gtest/gtest.h>

namespace {

TEST(CApiCrashTest, HostKilled20TimesLosesNothingQueuedBeforeAnUnlock)
{
    varnistest::RunCApiCrashTest(20);
}

// Killed mostly while the working thread has batches whose blocks wait.
TEST(CApiCrashTest, HostKilled20TimesWithAFullQueueLosesNothingQueuedBeforeAnUnlock)
{
    varnistest::RunCApiCrashTest(20, varnistest::CApiPace::Burst);
}

} // namespace
