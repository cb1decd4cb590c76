/*
 * Checks whether the archive is ready for recording and shows the first obstacle in a message box.
 * CheckConfiguration wraps CheckConfigurationOrThrow, which goes from the existence of
 * sub-archives through the active one and write access to fullness and disk space; 1 means passed,
 * 0 that a finding was shown. The check has effects: it makes and removes test files, and
 * CheckArchiveActivation may clear a sub-archive and switch to it.
 */
#include "Varnis/archive/VarnisArchive.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/PQMessageBox.h"
#include "Varnis/VarnisException.h"
#include "Varnis/archive/VarnisArchiveFolder.h"
#include "texts/MessageInserts.h"
#include "texts/VarnisResources.h"

#include "Util/File.h"

#include <algorithm>

namespace {

enum : unsigned {
    kTextNoFolders = 73,
    kTextArchiveFull = 74,
    kTextNoActiveFolder = 75,
    kTextNoAccess = 76,
    kTextDiskTooSmall = 95,
};

// Returns 0 so that a check can show its text and fail in one statement.
int Finding(unsigned textId, const std::vector<varnis::MessageInsert>& inserts = {})
{
    CPQMessageBox::Show(varnis::FormatInserts(varnis::LoadVarnisString(textId), inserts));
    return 0;
}

// Opens and removes a test file in the folder; false when it cannot be made.
bool CanWriteInto(const std::string& folder)
{
    // An empty path would put the test file into the root directory.
    if (folder.empty())
        return false;
    const std::string test = folder + "/CheckConfiguration.AccessTest";
    // A leftover is removed first, so that the open below tests making a file and not just writing
    // to an old one.
    RemoveFile(test);
    CVarnisFile file;
    if (!file.Open(test, CFile::modeCreate | CFile::modeWrite))
        return false;
    file.Close();
    RemoveFile(test);
    return true;
}

} // namespace

int CVarnisArchive::CheckArchiveFolderAccess()
{
    for (const auto& folder : m_arrArchiveFolders) {
        if (!folder)
            continue;
        // One that does not resolve here counts as empty and is never written; the active one is.
        if (!folder->IsReachable() && !folder->IsActive()) {
            folder->ReportUnreachable();
            continue;
        }
        // Tests the resolved path, but the message names the stored one.
        if (!CanWriteInto(folder->GetPath()))
            return Finding(kTextNoAccess, {folder->GetNumber(), folder->GetStoredPath()});
    }
    return 1;
}

int CVarnisArchive::CheckConfiguration()
{
    try {
        return CheckConfigurationOrThrow();
    } catch (const std::exception& e) {
        CPQMessageBox::Show(e);
        return 0;
    }
}

int CVarnisArchive::CheckConfigurationOrThrow()
{
    // The list may consist of null slots only, so its size does not answer this.
    const bool anyFolder =
        std::any_of(m_arrArchiveFolders.begin(), m_arrArchiveFolders.end(), [](const auto& f) { return !!f; });
    if (!anyFolder)
        return Finding(kTextNoFolders);
    if (!GetActiveArchiveFolder())
        return Finding(kTextNoActiveFolder);
    // No Finding here, as the access check has already shown its own message.
    if (!CheckArchiveFolderAccess())
        return 0;
    // VARNIS_SWITCHED passes as well: a full sub-archive is no obstacle if another could take
    // over.
    switch (CheckArchiveActivation()) {
    case VARNIS_ARCHIVE_FULL: return Finding(kTextArchiveFull);
    case VARNIS_NO_ACTIVE_ARCHIVE: return Finding(kTextNoActiveFolder);
    default: break;
    }
    for (const auto& folder : m_arrArchiveFolders) {
        if (!folder || !folder->IsReachable() || folder->IsFull())
            continue;
        // Whole megabytes, rounded down: 1,572,864 free bytes count as 1, so a sub-archive that
        // still needs 2 is reported. Each one is compared on its own, even if several share a
        // disk.
        const uint64_t freeMB = folder->GetFreeDiskSpace() / 1024 / 1024;
        if (folder->GetRemainingDiskSpaceInMB() > freeMB)
            return Finding(kTextDiskTooSmall, {folder->GetNumber()});
    }
    return 1;
}
