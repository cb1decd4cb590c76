#pragma once
// The load check shared by the normal and the long tests.
#include "common/LoadRun.h"

#include <gtest/gtest.h>

namespace cstest {

// The server sharing `devices` devices runs `clients` x `jobs` jobs: each
// reply is its request's own, none is lost and no request reaches a device
// twice.
inline void ExpectLoadServed(int clients, int jobs, int devices)
{
    DeviceFarm farm(devices);
    farm.Teach(clients, jobs);
    ServerSetup setup;
    setup.Write("", farm.Sections());
    auto server = StartListening(setup);
    ASSERT_TRUE(server);
    LoadResult result;
    RunLoad(setup.port, devices, clients, jobs, result);
    const auto total = static_cast<uint64_t>(clients) * static_cast<uint64_t>(jobs);
    EXPECT_EQ(result.noLink.load(), 0u);
    EXPECT_EQ(result.lost.load(), 0u);
    EXPECT_EQ(result.wrong.load(), 0u);
    EXPECT_EQ(result.done.load(), total);
    // The server's first job to each device opens with a resync.
    const auto resyncs = static_cast<uint64_t>(devices);
    EXPECT_EQ(farm.Requests(), total + resyncs) << "no request reached a device twice";
    EXPECT_EQ(farm.Answers(), total + resyncs);
}

} // namespace cstest
