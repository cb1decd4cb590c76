// What killed processes leave in an archive: read-lock files of readers and
// the temporaries of atomic replaces. Removed when an archive is opened.
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/archive/VarnisArchiveFolder.h"

#include "Varnis/FileHelpers.h"
#include "file/ReplaceTemporaries.h"

#include "Util/Log.h"

#include <vector>

size_t CVarnisArchiveFolder::RemoveLitter() const
{
    const std::string path = GetPath();
    if (path.empty())
        return 0;
    KillOldReadLockFiles(); // by their flock: a living reader's file stays
    size_t removed = varnis::RemoveStaleReplaceTemporaries(path);
    std::vector<std::string> points;
    FindSubfolders(path, points, "*");
    for (const std::string& point : points)
        removed += varnis::RemoveStaleReplaceTemporaries(path + "/" + point);
    return removed;
}

void CVarnisArchive::RemoveLitter() const
{
    const CSplitPath project(m_strProjectPath);
    size_t removed = varnis::RemoveStaleReplaceTemporaries(project.m_strDir, project.m_strFName + project.m_strExt);
    for (const auto& folder : m_arrArchiveFolders)
        if (folder)
            removed += folder->RemoveLitter();
    if (removed > 0)
        LogMsgLn("CVarnisArchive: %zu temporary files of ended writers removed from '%s'", removed,
                 m_strProjectPath.c_str());
}
