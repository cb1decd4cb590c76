/*
 * Runs the shared crash test of sub-archive activation with 100 kills.
 */
#include "common/ProjectCrash.h"

#include <gtest/gtest.h>

namespace {

TEST(ActivationCrashLongTest, WriterKilled100TimesLeavesExactlyOneActiveSubArchive)
{
    varnistest::RunActivationCrashTest(100);
}

} // namespace
