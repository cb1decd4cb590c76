// A second process for the archive's file tests.
//   varnis_peer hold <path> <mode>     opens <path> with CVarnisFile (mode "r" or
//                                      "w"), prints "held", closes on a line or
//                                      end of input and prints "closed"
//   varnis_peer replace <path> <first> replaces <path> with version <first>,
//                                      <first> + 1 ... until killed, confirming
//                                      each version after the replace returned
//   varnis_peer lock <folder> <kind>   takes the sub-archive's "read" or
//                                      "delete" lock, prints "held", releases
//                                      it on a line or end of input and prints
//                                      "released"
//   varnis_peer cycle <folder>         takes and releases the delete lock and
//                                      a read lock in turn until killed,
//                                      confirming each step
#include "common/CrashHarness.h"
#include "common/FileVersions.h"
#include "common/TestArchiveFolder.h"

#include "Varnis/VarnisFile.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

int Hold(const std::string& path, const std::string& mode)
{
    CVarnisFile file;
    if (!file.Open(path, mode == "w" ? CFile::modeWrite | CFile::modeCreate : CFile::modeRead)) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line); // a line or the end of input
    file.Close();
    std::printf("closed\n");
    return 0;
}

int Lock(const std::string& folder, const std::string& kind)
{
    varnistest::TestArchiveFolder archiveFolder(folder);
    void* handle = nullptr;
    const bool held = kind == "delete" ? archiveFolder.CreateDeleteLock(handle) : archiveFolder.CreateReadLock(handle);
    std::printf(held ? "held\n" : "failed\n");
    std::fflush(stdout);
    if (!held)
        return 1;
    std::string line;
    std::getline(std::cin, line); // a line or the end of input
    kind == "delete" ? archiveFolder.RemoveDeleteLock(handle) : archiveFolder.RemoveReadLock(handle);
    std::printf("released\n");
    return 0;
}

int Cycle(const std::string& folder)
{
    varnistest::TestArchiveFolder archiveFolder(folder);
    varnistest::StepReporter steps;
    steps.Ready();
    for (unsigned long n = 0;; ++n) {
        void* handle = nullptr;
        if (!archiveFolder.CreateDeleteLock(handle))
            return 1;
        steps.Confirm("delete " + std::to_string(n));
        archiveFolder.RemoveDeleteLock(handle);
        if (!archiveFolder.CreateReadLock(handle))
            return 1;
        steps.Confirm("read " + std::to_string(n));
        archiveFolder.RemoveReadLock(handle);
    }
}

int Replace(const std::string& path, unsigned long first)
{
    varnistest::StepReporter steps;
    steps.Ready();
    for (unsigned long v = first;; ++v) {
        ReplaceFileAtomically(path, varnistest::FileVersion(v));
        steps.Confirm(std::to_string(v));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    try {
        if (cmd == "hold" && argc == 4)
            return Hold(argv[2], argv[3]);
        if (cmd == "lock" && argc == 4)
            return Lock(argv[2], argv[3]);
        if (cmd == "cycle" && argc == 3)
            return Cycle(argv[2]);
        if (cmd == "replace" && argc == 4)
            return Replace(argv[2], std::stoul(argv[3]));
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 2;
    }
    std::fprintf(stderr, "usage: varnis_peer hold <path> r|w | replace <path> <first> |"
                         " lock <folder> read|delete | cycle <folder>\n");
    return 2;
}
