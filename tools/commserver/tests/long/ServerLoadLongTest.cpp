// The full load: 8 clients x 500 jobs through the server process to 4
// simulated devices; none lost, none answered twice, each reply its own.
#include "common/LoadCheck.h"

#include <gtest/gtest.h>

TEST(ServerLoadLong, EightClientsTimesFiveHundredJobsOnFourDevices)
{
    cstest::ExpectLoadServed(8, 500, 4);
}
