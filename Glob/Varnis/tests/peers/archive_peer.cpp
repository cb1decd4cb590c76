// A second process for the archive object's tests.
//   archive_peer save <project> <first>   binds an archive to <project> and
//                                         writes its project file with the
//                                         names of versions <first>,
//                                         <first> + 1 ... until killed,
//                                         confirming each after the write
#include "common/CrashHarness.h"
#include "common/ProjectCrash.h"

#include "Varnis/archive/VarnisArchive.h"

#include <cstdio>
#include <string>

namespace {

int Save(const std::string& project, unsigned long first)
{
    CVarnisArchive archive;
    if (archive.Init(project) != VARNIS_OK) {
        std::printf("error init\n");
        return 1;
    }
    varnistest::StepReporter steps;
    steps.Ready();
    for (unsigned long v = first;; ++v) {
        archive.SetName(varnistest::ProjectNameVersion(v));
        if (archive.WriteProjectFile() != VARNIS_OK) {
            std::printf("error write\n");
            return 1;
        }
        steps.Confirm(std::to_string(v));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    try {
        if (cmd == "save" && argc == 4)
            return Save(argv[2], std::stoul(argv[3]));
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 2;
    }
    std::fprintf(stderr, "usage: archive_peer save <project> <first>\n");
    return 2;
}
