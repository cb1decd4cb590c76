#include "common/ProjectCrash.h"

#include <gtest/gtest.h>

namespace {

// Kills the activation writer a few times; the long tests kill it 100 times.
TEST(ActivationCrashTest, WriterKilled20TimesLeavesExactlyOneActiveSubArchive)
{
    varnistest::RunActivationCrashTest(20);
}

} // namespace
