#include "common/CApiCrash.h"

#include <gtest/gtest.h>

namespace {

TEST(CApiCrashLongTest, HostKilled100TimesLosesNothingQueuedBeforeAnUnlock)
{
    varnistest::RunCApiCrashTest(100);
}

} // namespace
