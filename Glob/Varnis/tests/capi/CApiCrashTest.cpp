#include "common/CApiCrash.h"

#include <gtest/gtest.h>

namespace {

TEST(CApiCrashTest, HostKilled20TimesLosesNothingQueuedBeforeAnUnlock)
{
    varnistest::RunCApiCrashTest(20);
}

} // namespace
