// Writer of the C interface's crash test.
//   capi_writer <project path> [burst|mixed]
// Locks the archive through the C interface, streams samples of one value a
// second from where the channel ends, and every 100 ms unlocks ("<n>": the
// first n seconds are on disk) and locks again, until killed. With "burst"
// it queues 1000 samples as fast as the queue takes them between unlocks.
// With "mixed" a second thread stores samples of another channel directly
// through the same instance meanwhile, confirming each ("d<n>": the first n
// seconds of that channel are on disk).
#include "common/CApiCrash.h"
#include "common/CrashHarness.h"

#include "Varnis/VarnisC.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace varnistest;

uint32_t SecondsOnDisk(VRDBInstance archive, const SChannelID& channel)
{
    const GUID point = CApiCrashPoint();
    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS();
    CPQUTCTimeStamp last = CPQUTCTimeStamp::InvalidTS();
    if (IVRDBRGetChannelTimeRange(archive, &point, &channel, &first, &last) != 0 || last.IsInvalidTS())
        return 0;
    return last.GetSecondsSince1970() - CApiCrashBase().GetSecondsSince1970();
}

constexpr uint32_t kBurst = 1000;

CVarnisSampleArray* OneSecond(CVarnisSampleArray& samples, uint32_t second)
{
    const float value = static_cast<float>(second);
    samples.Add(new CVarnisSample(CApiCrashBase() + CPQMSecTimeSpan(second, 0), CPQMSecTimeSpan(1, 0), 1, &value));
    return &samples;
}

// Stores one second after the other directly, until the process is killed.
void WriteDirect(VRDBInstance archive, StepReporter& steps)
{
    const GUID point = CApiCrashPoint();
    const SChannelID channel = CApiCrashDirectChannel();
    for (uint32_t next = SecondsOnDisk(archive, channel);; ++next) {
        CVarnisSampleArray samples;
        if (uint32_t rc = IVRDBMAddSample(archive, &point, &channel, OneSecond(samples, next)); rc != 0) {
            std::printf("error direct: %u\n", rc);
            std::fflush(stdout);
            std::_Exit(1);
        }
        steps.Confirm("d" + std::to_string(next + 1));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

int Write(const char* project, bool burst, bool mixed)
{
    VRDBInstance archive = IVRDBWCreateInstance();
    if (IVRDBWInitInstance(archive, project) != 0)
        return 1;
    const GUID point = CApiCrashPoint();
    const SChannelID channel = CApiCrashChannel();
    uint32_t next = SecondsOnDisk(archive, channel);
    StepReporter steps;
    if (uint32_t rc = IVRDBWSetArchiveLock(archive, 1, nullptr, nullptr, 0); rc != 0) {
        std::printf("error lock: %u\n", rc);
        return 1;
    }
    steps.Ready();
    if (mixed)
        std::thread([&] { WriteDirect(archive, steps); }).detach();
    for (;;) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        const uint32_t end = next + kBurst;
        while (burst ? next < end : std::chrono::steady_clock::now() < until) {
            CVarnisSampleArray samples;
            if (uint32_t rc = IVRDBWAddSample(archive, &point, &channel, OneSecond(samples, next)); rc != 0) {
                std::printf("error add: %u\n", rc);
                return 1;
            }
            ++next;
            // About ten items a millisecond-slice: well below the back-pressure.
            if (!burst)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (uint32_t rc = IVRDBWSetArchiveLock(archive, 0, nullptr, nullptr, 0); rc != 0) {
            std::printf("error unlock: %u\n", rc);
            return 1;
        }
        steps.Confirm(std::to_string(next));
        if (uint32_t rc = IVRDBWSetArchiveLock(archive, 1, nullptr, nullptr, 0); rc != 0) {
            std::printf("error lock: %u\n", rc);
            return 1;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string pace = argc == 3 ? argv[2] : "";
    if (argc != 2 && pace != "burst" && pace != "mixed") {
        std::fprintf(stderr, "usage: capi_writer <project> [burst|mixed]\n");
        return 2;
    }
    return Write(argv[1], pace == "burst", pace == "mixed");
}
