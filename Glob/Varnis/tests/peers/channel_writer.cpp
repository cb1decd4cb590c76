// Writer of the channel crash test.
//   channel_writer <sub-archive folder> <measuring point GUID>
// Opens the 20 channels of the test (creating what is missing) and appends
// one 1-second batch to each in turn, from where each channel ends, until
// killed; "<channel> <second>" confirms a batch whose Save has returned.
#include "common/ChannelCrash.h"
#include "common/CrashHarness.h"

#include "Varnis/GUID.h"
#include "Varnis/channel/VarnisChannel.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

int Write(const std::string& folder, const GUID& guid)
{
    using namespace varnistest;
    std::vector<std::unique_ptr<CVarnisChannel>> channels;
    std::vector<uint32_t> next; // the next second of each channel
    for (int c = 0; c < kCrashChannels; ++c) {
        auto ch = std::make_unique<CVarnisChannel>();
        int rc = ch->Init(folder, guid, CrashChannelId(c), "", 0, 0, 0, 0);
        if (rc == 0)
            rc = ch->Open();
        if (rc != 0) {
            std::printf("error channel %d: %d\n", c, rc);
            return 1;
        }
        const int blocks = ch->GetBlockCount();
        next.push_back(blocks == 0 ? 0
                                   : ch->GetEndTime(blocks - 1).GetSecondsSince1970() -
                                         CrashBase().GetSecondsSince1970());
        channels.push_back(std::move(ch));
    }
    StepReporter steps;
    steps.Ready();
    for (;;) {
        for (int c = 0; c < kCrashChannels; ++c) {
            const int rc = CrashBatch(c, next[c]).Save(*channels[c]);
            if (rc != 0) {
                std::printf("error save %d: %d\n", c, rc);
                return 1;
            }
            steps.Confirm(std::to_string(c) + " " + std::to_string(next[c]));
            ++next[c];
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    return varnistest::RunWriter(argc, argv, 2, "channel_writer <folder> <GUID>",
                                 [](char** argv) { return Write(argv[1], StringToGUID(argv[2])); });
}
