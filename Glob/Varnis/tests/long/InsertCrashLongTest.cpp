/*
 * Runs the shared crash test of inserting batches with 300 kills.
 */
#include "common/InsertCrash.h"

#include <gtest/gtest.h>

namespace {

TEST(InsertCrashLongTest, WriterKilled300TimesWhileInsertingLosesNoConfirmedBatch)
{
    varnistest::RunInsertCrashTest(300);
}

} // namespace
