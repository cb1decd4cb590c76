/*
 * Runs the shared channel crash scenario with a count of 20.
 */
#include "common/ChannelCrash.h"

#include <gtest/gtest.h>

namespace {

TEST(ChannelCrashTest, WriterKilled20TimesLosesNoConfirmedBatch)
{
    varnistest::RunChannelCrashTest(20);
}

} // namespace
