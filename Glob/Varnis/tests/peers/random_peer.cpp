// One of the programs of the randomised archive test.
//   random_peer <project path> <writer number> <seed> <operations> [one]
// Locks the archive for writing through the C interface and, in an order
// and at a pace drawn from the seed, stores one value directly into one of
// the channels of two measuring points, queues one, reads a channel after
// a refresh, removes a measuring point or clears the sub-archive ("one":
// only stores, all into channel 0 of point 0). Each second of a channel is
// written by one writer only (second = n * kWriters + writer number) and
// its value says which (RandomValue). It prints, each line once its call
// has returned:
//   "w <point> <channel> <second> <start ns> <end ns>"  a value stored
//   "r <point> <start ns> <end ns>"                     a point removed (each one by a clearing)
//   "bad <point> <channel> <second> <value>"            a read gave a wrong value
//   "slow <ms>"                                         a call took this long
// and "done" after the unlock. Times are of the monotonic clock.
#include "common/RandomArchive.h"

#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisC.h"
#include "Varnis/archive/VarnisArchive.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace varnistest;

int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void AddValue(CVarnisSampleArray& samples, int point, int channel, uint32_t second)
{
    const float value = RandomValue(point, channel, second);
    samples.Add(new CVarnisSample(RandomBase() + CPQMSecTimeSpan(second, 0), CPQMSecTimeSpan(1, 0), 1, &value));
}

// Reads a channel after a refresh; false when a value is not the one its second holds.
bool ReadsRight(VRDBInstance archive, int point, int channel, uint32_t& bad, float& value)
{
    const GUID guid = RandomPoint(point);
    const SChannelID id = RandomChannel(channel);
    const CPQUTCTimeStamp from = CPQUTCTimeStamp::MinTS(), to = CPQUTCTimeStamp::MaxTS();
    CVarnisSample* read = nullptr;
    uint32_t count = 0;
    IVRDBRRefresh(archive);
    if (IVRDBRGetSamples(archive, &guid, &id, &from, &to, &read, &count) != 0)
        return true; // not there (yet, or any more)
    std::unique_ptr<CVarnisSample[]> owned(read);
    return ValuesRight(owned.get(), count, point, channel, bad, value);
}

// Clears the sub-archive written to, as ring operation does with the oldest.
bool ClearActive(VRDBInstance archive)
{
    std::lock_guard<CVarnisInstanceLock> use(archive->InstanceLock());
    CVarnisArchiveFolder* folder = archive->GetActiveArchiveFolder();
    return folder && folder->Clear();
}

} // namespace

int main(int argc, char** argv)
{
    const bool one = argc == 6 && std::string(argv[5]) == "one";
    if (argc != 5 && !one) {
        std::fprintf(stderr, "usage: random_peer <project> <writer> <seed> <operations> [one]\n");
        return 2;
    }
    const std::string project = argv[1];
    const uint32_t writer = static_cast<uint32_t>(std::stoul(argv[2]));
    std::mt19937 random(static_cast<uint32_t>(std::stoul(argv[3])));
    const int operations = std::stoi(argv[4]);
    if (!StartVarnis())
        return 1;
    VRDBInstance archive = IVRDBMCreateInstance();
    if (IVRDBMInitInstance(archive, project.c_str()) != 0 ||
        IVRDBWSetArchiveLock(archive, 1, nullptr, nullptr, 0) != 0) {
        Say("failed");
        return 1;
    }
    Say("locked");
    uint32_t n = 0;
    for (int op = 0; op < operations; ++op) {
        const int point = one ? 0 : static_cast<int>(random() % kRandomPoints);
        const int channel = one ? 0 : static_cast<int>(random() % kRandomChannels);
        const uint32_t kind = one ? random() % 75 : random() % 100;
        const int64_t start = Now();
        if (kind < 60) {
            const uint32_t second = n++ * kRandomWriters + writer;
            CVarnisSampleArray samples;
            AddValue(samples, point, channel, second);
            const GUID guid = RandomPoint(point);
            const SChannelID id = RandomChannel(channel);
            if (IVRDBMAddSample(archive, &guid, &id, &samples) == 0)
                Say("w " + std::to_string(point) + " " + std::to_string(channel) + " " + std::to_string(second) + " " +
                    std::to_string(start) + " " + std::to_string(Now()));
        } else if (kind < 75) {
            const uint32_t second = n++ * kRandomWriters + writer;
            CVarnisSampleArray samples;
            AddValue(samples, point, channel, second);
            const GUID guid = RandomPoint(point);
            const SChannelID id = RandomChannel(channel);
            IVRDBWAddSample(archive, &guid, &id, &samples);
        } else if (kind < 97) {
            uint32_t bad = 0;
            float value = 0;
            if (!ReadsRight(archive, point, channel, bad, value))
                Say("bad " + std::to_string(point) + " " + std::to_string(channel) + " " + std::to_string(bad) + " " +
                    std::to_string(value));
        } else if (kind < 99) {
            if (IVRDBMRemoveMeasuringPoint(archive, RandomPoint(point)) == 0)
                Say("r " + std::to_string(point) + " " + std::to_string(start) + " " + std::to_string(Now()));
        } else if (ClearActive(archive)) {
            // A clearing removes every point.
            for (int p = 0; p < kRandomPoints; ++p)
                Say("r " + std::to_string(p) + " " + std::to_string(start) + " " + std::to_string(Now()));
        }
        const int64_t took = (Now() - start) / 1000000;
        if (took > 1000)
            Say("slow " + std::to_string(took));
        if (random() % 4 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    }
    IVRDBWSetArchiveLock(archive, 0, nullptr, nullptr, 0);
    IVRDBMDestroyInstance(archive);
    Say("done");
    return 0;
}
