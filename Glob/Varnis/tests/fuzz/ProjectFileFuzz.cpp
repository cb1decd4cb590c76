// An archive's project file from arbitrary bytes. Binding an archive to it
// must not crash; a project that reads, written again, reads back with the
// same name, round-trip flag and sub-archive numbers.
#include "FuzzFolder.h"

#include "Varnis/archive/VarnisArchive.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// One folder per process, with the project in it, removed at exit; the
// sub-archive paths that a project names stay unused (the archive only
// looks into them).
char g_folder[] = "/tmp/projectfuzz.XXXXXX"; // outlives every destructor

const std::string& Folder()
{
    return fuzzfolder::Make(g_folder);
}

bool IsWritable(const std::string& text)
{
    return text.find('"') == std::string::npos || text.find('\'') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string project = Folder() + "/Fuzz.PQArch";
    fuzzfolder::WriteFile(project, data, size);
    CVarnisArchive archive;
    if (archive.Init(project) != VARNIS_OK)
        return 0;
    archive.GetArrayOfArchiveFolders();
    const std::string copy = Folder() + "/Copy.PQArch";
    archive.SetArchiveFileName(copy);
    if (archive.WriteProjectFile() != VARNIS_OK) {
        if (IsWritable(archive.GetName()))
            std::abort(); // what the archive read, it must be able to write
        return 0;
    }
    CVarnisArchive again;
    if (again.Init(copy) != VARNIS_OK)
        std::abort();
    if (again.GetNextArchiveFolderNumber() != archive.GetNextArchiveFolderNumber() ||
        again.IsRoundTripArchive() != archive.IsRoundTripArchive())
        std::abort();
    if (again.GetName() != archive.GetName())
        std::abort();
    return 0;
}
