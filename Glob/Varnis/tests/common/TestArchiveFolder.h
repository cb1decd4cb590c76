#pragma once
// A sub-archive of the project "<folder>/Plant.PQArch" stored as ".", that
// is the folder itself, with the clearer's lock operations open to tests.
#include "Varnis/archive/VarnisArchiveFolder.h"
#include "common/TestArchiveHost.h"

#include <string>

namespace varnistest {

class TestArchiveFolder : public CVarnisArchiveFolder {
public:
    explicit TestArchiveFolder(const std::string& folder)
        : CVarnisArchiveFolder(&m_host, ".", 1), m_host(folder + "/Plant.PQArch")
    {
    }
    TestArchiveFolder(const TestArchiveFolder&) = delete;
    TestArchiveFolder& operator=(const TestArchiveFolder&) = delete;

    using CVarnisArchiveFolder::CreateDeleteLock;
    using CVarnisArchiveFolder::GetReadLockFileName;
    using CVarnisArchiveFolder::HasDeleteLock;
    using CVarnisArchiveFolder::KillOldLockFiles;
    using CVarnisArchiveFolder::RemoveDeleteLock;

private:
    TestArchiveHost m_host;
};

} // namespace varnistest
