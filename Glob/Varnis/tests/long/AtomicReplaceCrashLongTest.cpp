/*
 * Runs the shared crash test of file replacement with 200 kills.
 */
#include "common/ReplaceCrash.h"

#include <gtest/gtest.h>

namespace {

TEST(AtomicReplaceCrashLongTest, WriterKilled200TimesLeavesAWholeVersion)
{
    varnistest::RunReplaceCrashTest(200);
}

} // namespace
