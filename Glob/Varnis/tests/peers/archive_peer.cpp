// A second process for the archive object's tests.
//   archive_peer save <project> <first>   binds an archive to <project> and
//                                         writes its project file with the
//                                         names of versions <first>,
//                                         <first> + 1 ... until killed,
//                                         confirming each after the write
//   archive_peer activate <project>       fills the active sub-archive of
//                                         <project> past its size and lets
//                                         the activation rule switch on,
//                                         confirming each check's result
//   archive_peer lock <project>           takes the archive's write lock,
//                                         prints "held" and keeps it until a
//                                         line or the end of input
//   archive_peer hold <project> <guid> <channels> <groups> <batches>
//                                         takes the write lock ("held"), then
//                                         writes <groups> groups of <batches>
//                                         batches of 10 seconds into each of
//                                         <channels> channels, confirming
//                                         "<n>" (the first n seconds of every
//                                         channel are written) after each
//                                         batch and "wait" after each group
//                                         (idle, it gives up the files it
//                                         keeps), which goes on at a line; then
//                                         "done", and on a line the lock is
//                                         released ("released")
#include "common/ArchiveSamples.h"
#include "common/CrashHarness.h"
#include "common/ProjectCrash.h"

#include "Varnis/archive/VarnisArchive.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/samples/VarnisSample.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Binds the archive and tells the test that the writer runs.
bool Bind(CVarnisArchive& archive, const std::string& project, varnistest::StepReporter& steps)
{
    if (archive.Init(project) != VARNIS_OK) {
        std::printf("error init\n");
        return false;
    }
    steps.Ready();
    return true;
}

int Save(const std::string& project, unsigned long first)
{
    CVarnisArchive archive;
    varnistest::StepReporter steps;
    if (!Bind(archive, project, steps))
        return 1;
    for (unsigned long v = first;; ++v) {
        archive.SetName(varnistest::ProjectNameVersion(v));
        if (archive.WriteProjectFile() != VARNIS_OK) {
            std::printf("error write\n");
            return 1;
        }
        steps.Confirm(std::to_string(v));
    }
}

// One measuring point's data files, more than 1 MB in all.
bool FillActive(CVarnisArchive& archive, unsigned long step)
{
    CVarnisArchiveFolder* active = archive.GetActiveArchiveFolder();
    if (!active)
        return false;
    const std::string point = active->GetPath() + "/" + varnistest::kActivationPoint;
    CreateFolderPath(point + "/");
    const std::string name = point + "/" + std::to_string(step);
    std::ofstream(point + "/ConfData.Inf") << "[Version]\n";
    std::ofstream(name + ".sam") << std::string(64, 's');
    std::ofstream(name + ".dat") << std::string(varnistest::kActivationFillBytes, 'd');
    return true;
}

int Activate(const std::string& project)
{
    if (!StartVarnis())
        return 1;
    CVarnisArchive archive;
    varnistest::StepReporter steps;
    if (!Bind(archive, project, steps))
        return 1;
    for (unsigned long step = 0;; ++step) {
        if (!FillActive(archive, step)) {
            std::printf("error fill\n");
            return 1;
        }
        const EVarnisErrors rc = archive.CheckArchiveActivation();
        steps.Confirm(std::to_string(step) + " " + std::to_string(rc));
    }
}

int Lock(const std::string& project)
{
    CVarnisArchive archive;
    if (archive.Init(project) != VARNIS_OK || archive.LockForWriting(nullptr, 0, 0) != VARNIS_OK) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    archive.RemoveLockForWriting();
    std::printf("released\n");
    return 0;
}

bool WaitForLine()
{
    std::string line;
    return static_cast<bool>(std::getline(std::cin, line));
}

int Hold(const std::string& project, const std::string& guidText, int channels, int groups, int batches)
{
    constexpr uint32_t kBatchSeconds = 10;
    if (!StartVarnis())
        return 1;
    CVarnisArchive archive;
    if (archive.Init(project) != VARNIS_OK || archive.LockForWriting(nullptr, 0, 0) != VARNIS_OK) {
        std::printf("failed\n");
        return 1;
    }
    const GUID guid = StringToGUID(guidText);
    varnistest::StepReporter steps;
    steps.Confirm("held");
    uint32_t second = 0;
    for (int g = 0; g < groups; ++g) {
        for (int b = 0; b < batches; ++b, second += kBatchSeconds) {
            for (int c = 0; c < channels; ++c) {
                CVarnisSampleArray samples;
                varnistest::AddSeconds(samples, c, second, kBatchSeconds, kBatchSeconds);
                if (archive.SaveSamples(guid, varnistest::SampleChannelId(c), samples) != VARNIS_OK) {
                    std::printf("error save\n");
                    return 1;
                }
            }
            steps.Confirm(std::to_string(second + kBatchSeconds));
        }
        steps.Confirm("wait");
        if (!WaitForLine())
            return 1;
    }
    steps.Confirm("done");
    WaitForLine();
    archive.RemoveLockForWriting();
    steps.Confirm("released");
    WaitForLine();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    try {
        if (cmd == "save" && argc == 4)
            return Save(argv[2], std::stoul(argv[3]));
        if (cmd == "activate" && argc == 3)
            return Activate(argv[2]);
        if (cmd == "lock" && argc == 3)
            return Lock(argv[2]);
        if (cmd == "hold" && argc == 7)
            return Hold(argv[2], argv[3], std::stoi(argv[4]), std::stoi(argv[5]), std::stoi(argv[6]));
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 2;
    }
    std::fprintf(stderr, "usage: archive_peer save <project> <first> | activate <project> | lock <project> | "
                         "hold <project> <guid> <channels> <groups> <batches>\n");
    return 2;
}
