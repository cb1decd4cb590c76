/*
 * Runs the shared crash test of channel writing with 200 kills.
 */
#include "common/ChannelCrash.h"

#include <gtest/gtest.h>

namespace {

TEST(ChannelCrashLongTest, WriterKilled200TimesLosesNoConfirmedBatch)
{
    varnistest::RunChannelCrashTest(200);
}

} // namespace
