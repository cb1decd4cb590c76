#pragma once
// Runs a test's checks in a new process of the test program, for state a
// test cannot restore in its own process (a library started in another
// language, a cleared resource chain). The new process runs the same test up
// to here and then `body`; its failures fail the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace testsupport {

inline void ExpectPassesInOwnProcess(const std::function<void()>& body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // gtest restores it after the test
    EXPECT_EXIT(
        {
            body();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace testsupport
