// Writer of the insert crash test.
//   insert_writer <sub-archive folder> <measuring point GUID>
// Opens the test's channel and saves one-second batches, in turn two seconds
// in front of its first block and one second behind the last block before
// the middle hole, until killed; "<second>" confirms a batch whose Save has
// returned.
#include "common/CrashHarness.h"
#include "common/InsertCrash.h"

#include "Varnis/GUID.h"
#include "Varnis/channel/VarnisChannel.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using namespace varnistest;

// The end of the last block that starts before the hole's end.
int32_t MiddleEnd(const CVarnisChannel& ch)
{
    int32_t end = 0;
    for (int b = 0; b < ch.GetBlockCount(); ++b)
        if (InsertSecond(ch.GetStartTime(b)) < kInsertHoleEnd)
            end = std::max(end, InsertSecond(ch.GetEndTime(b)));
    return end;
}

int Write(const std::string& folder, const GUID& guid)
{
    CVarnisChannel ch;
    int rc = ch.Init(folder, guid, InsertChannelId(), "", 0, 0, 0, 0);
    if (rc == 0)
        rc = ch.Open();
    if (rc != 0 || ch.GetBlockCount() == 0) {
        std::printf("error open: %d\n", rc);
        return 1;
    }
    int32_t front = InsertSecond(ch.GetStartTime(0));
    int32_t middle = MiddleEnd(ch);
    StepReporter steps;
    steps.Ready();
    for (bool atFront = true;; atFront = !atFront) {
        // Neither abuts a block: each batch is a block of its own.
        int32_t second;
        if (atFront) {
            front -= 2;
            second = front;
        } else {
            second = middle + 1;
            middle = second + 1;
        }
        rc = InsertBatch(second).Save(ch);
        if (rc != 0) {
            std::printf("error save %d: %d\n", second, rc);
            return 1;
        }
        steps.Confirm(std::to_string(second));
    }
}

} // namespace

int main(int argc, char** argv)
{
    return varnistest::RunWriter(argc, argv, 2, "insert_writer <folder> <GUID>",
                                 [](char** argv) { return Write(argv[1], StringToGUID(argv[2])); });
}
