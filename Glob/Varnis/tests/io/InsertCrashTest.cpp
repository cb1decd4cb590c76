/*
 * Leaves the whole crash scenario to RunInsertCrashTest, passing it 40.
 */
#include "common/InsertCrash.h"

#include <gtest/gtest.h>

namespace {

TEST(InsertCrashTest, WriterKilled40TimesWhileInsertingLosesNoConfirmedBatch)
{
    varnistest::RunInsertCrashTest(40);
}

} // namespace
