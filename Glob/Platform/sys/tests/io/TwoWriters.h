#pragma once
// Two writers at once, each writing kKeysPerWriter keys "<prefix><n>" with
// the value n into one file: as two threads of this process or as two
// profile_peer processes. Every key must be in the file afterwards.
#include "platform/sys/Profile.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace twowriters {

constexpr int kKeysPerWriter = 200;
inline const std::vector<std::string> kPrefixes = {"a", "b"};

using WriteFn = std::function<bool(const std::string& key, const std::string& value)>;

inline void FromTwoThreads(const WriteFn& write)
{
    std::latch start(static_cast<std::ptrdiff_t>(kPrefixes.size()));
    std::atomic<int> failed{0};
    auto run = [&](const std::string& prefix) {
        start.arrive_and_wait();
        for (int n = 0; n < kKeysPerWriter; ++n)
            if (!write(prefix + std::to_string(n), std::to_string(n)))
                ++failed;
    };
    std::vector<std::thread> threads;
    for (const std::string& p : kPrefixes)
        threads.emplace_back(run, p);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failed.load(), 0);
}

// `args`: the profile_peer arguments that come before the prefix and count.
inline void FromTwoProcesses(const std::vector<std::string>& args)
{
    std::vector<std::unique_ptr<testsupport::ChildProcess>> peers;
    for (const std::string& p : kPrefixes) {
        std::vector<std::string> argv = {testsupport::ProgramDir() + "/profile_peer"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(p);
        argv.push_back(std::to_string(kKeysPerWriter));
        peers.push_back(std::make_unique<testsupport::ChildProcess>(argv));
    }
    for (auto& peer : peers)
        ASSERT_EQ(peer->ReadLine(), "ready");
    for (auto& peer : peers)
        peer->WriteLine("go");
    for (auto& peer : peers) {
        EXPECT_EQ(peer->ReadLine(120000), "done 0");
        EXPECT_EQ(peer->Wait(), 0);
    }
}

inline void ExpectEveryKey(const std::string& file, const std::string& section)
{
    const std::string content = testsupport::ReadFile(file);
    int missing = 0;
    for (const std::string& p : kPrefixes)
        for (int n = 0; n < kKeysPerWriter; ++n)
            if (sys::FindProfileValue(content, section, p + std::to_string(n)) != std::to_string(n))
                ++missing;
    EXPECT_EQ(missing, 0) << "keys lost of " << kPrefixes.size() * kKeysPerWriter;
}

} // namespace twowriters
