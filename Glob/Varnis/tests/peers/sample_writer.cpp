// Writer of the crash test of writing samples through the archive.
//   sample_writer <project> <first second>
// Binds the archive, takes its write lock and writes one sample per channel
// in turn, each the next ten minutes of one-second values, from <first second>
// on, until killed; "<channel> <second> <sub-archive>" confirms a sample
// whose SaveSamples has returned 0 and names the active sub-archive then.
#include "common/ArchiveSamples.h"
#include "common/CrashHarness.h"
#include "common/SampleCrash.h"

#include "Varnis/VarnisApp.h"
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/samples/VarnisSample.h"

#include <cstdio>
#include <string>

namespace {

int Write(const std::string& project, uint32_t first)
{
    using namespace varnistest;
    if (!StartVarnis())
        return 1;
    CVarnisArchive archive;
    if (archive.Init(project) != VARNIS_OK || archive.LockForWriting(nullptr, 0, 0) != VARNIS_OK) {
        std::printf("error lock\n");
        return 1;
    }
    const GUID point = StringToGUID(kSampleCrashPoint);
    StepReporter steps;
    steps.Ready();
    for (uint32_t t = first;; t += kSampleCrashSeconds) {
        for (int c = 0; c < kSampleCrashChannels; ++c) {
            CVarnisSampleArray samples;
            AddSeconds(samples, c, t, kSampleCrashSeconds, kSampleCrashSeconds);
            const EVarnisErrors rc = archive.SaveSamples(point, SampleChannelId(c), samples);
            if (rc != VARNIS_OK) {
                std::printf("error save %d: %d\n", c, int(rc));
                return 1;
            }
            const CVarnisArchiveFolder* active = archive.GetActiveArchiveFolder();
            steps.Confirm(std::to_string(c) + " " + std::to_string(t) + " " +
                          std::to_string(active ? active->GetNumber() : -1));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    return varnistest::RunWriter(argc, argv, 2, "sample_writer <project> <first second>",
                                 [](char** argv) { return Write(argv[1], static_cast<uint32_t>(std::stoul(argv[2]))); });
}
