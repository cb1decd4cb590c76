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

// A second thread of the host stores another channel directly meanwhile:
// each of its samples is on disk once its call returned.
TEST(CApiCrashTest, HostKilled20TimesWhileStoringDirectlyBesideItsQueueLosesNothingConfirmed)
{
    varnistest::RunCApiCrashTest(20, varnistest::CApiPace::Mixed);
}

} // namespace
