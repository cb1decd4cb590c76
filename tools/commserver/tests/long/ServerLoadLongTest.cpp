// The full load: 8 clients x 500 jobs through the server process to 4
// simulated devices; none lost, none answered twice, each reply its own.
#include "common/LoadRun.h"
#include "common/ServerProcess.h"

#include <gtest/gtest.h>

using namespace cstest;

TEST(ServerLoadLong, EightClientsTimesFiveHundredJobsOnFourDevices)
{
    constexpr int kClients = 8, kJobs = 500, kDevices = 4;
    DeviceFarm farm(kDevices);
    farm.Teach(kClients, kJobs);
    ServerSetup setup;
    setup.Write("", farm.Sections());
    auto server = StartListening(setup.configPath);
    ASSERT_TRUE(server);
    LoadResult result;
    RunLoad(setup.port, kDevices, kClients, kJobs, result);
    EXPECT_EQ(result.noLink.load(), 0u);
    EXPECT_EQ(result.lost.load(), 0u);
    EXPECT_EQ(result.wrong.load(), 0u);
    EXPECT_EQ(result.done.load(), uint64_t{kClients * kJobs});
    EXPECT_EQ(farm.Requests(), uint64_t{kClients * kJobs}) << "no request reached a device twice";
    EXPECT_EQ(farm.Answers(), uint64_t{kClients * kJobs});
}
