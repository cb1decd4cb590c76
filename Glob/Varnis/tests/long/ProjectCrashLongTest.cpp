/*
 * Runs the shared crash test of project file writing with 200 kills.
 */
#include "common/ProjectCrash.h"

#include <gtest/gtest.h>

namespace {

TEST(ProjectCrashLongTest, ProjectWriterKilled200TimesLeavesAProjectThatParses)
{
    varnistest::RunProjectCrashTest(200);
}

} // namespace
