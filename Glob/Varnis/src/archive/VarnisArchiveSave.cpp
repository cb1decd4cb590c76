// Saving the project file and changing the archive's sub-archives.
#include "Varnis/archive/VarnisArchive.h"

#include "texts/MessageInserts.h"
#include "texts/VarnisResources.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisFile.h"

#include "Util/Log.h"

#include <algorithm>

namespace {

constexpr const char* kDefaultFolderName = "PQArch01";
constexpr uint32_t kDefaultRemainingMegaBytes = 100;
constexpr unsigned kNewArchiveText = 109;

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

void CVarnisArchive::StoreProjectStamp()
{
    CVarnisFile file;
    ProjectStamp stamp;
    CFileStatus status;
    if (file.Open(m_strProjectPath, CFile::modeRead) && StampOf(file.GetHandle(), stamp) && file.GetStatus(status)) {
        m_ProjectFileStatus = status;
        m_ProjectStamp = stamp;
    }
}

EVarnisErrors CVarnisArchive::Save()
{
    if (m_strProjectPath.empty())
        return VARNIS_OK;
    const bool neverStored = m_ProjectFileStatus.m_szFullName.empty();
    if (neverStored)
        for (const auto& folder : m_arrArchiveFolders)
            if (folder)
                folder->TryToMakeRelative(m_strProjectPath);
    if (std::none_of(m_arrArchiveFolders.begin(), m_arrArchiveFolders.end(), [](const auto& f) { return !!f; })) {
        const std::string path = DirectoryOf(m_strProjectPath) + "/" + kDefaultFolderName;
        CreateFolderPath(path + "/");
        AddArchive(path, CVarnisArchiveFolder::PQARCHIVE_MODE_REMAINING, kDefaultRemainingMegaBytes);
        if (CVarnisArchiveFolder* active = GetActiveArchiveFolder())
            active->TryToMakeRelative(m_strProjectPath);
    }
    const EVarnisErrors rc = WriteProjectFile();
    // The status of whatever file is there now, so our own save is not read again.
    StoreProjectStamp();
    if (rc != VARNIS_OK) {
        LogMsgLn("CVarnisArchive::Save: project file '%s' could not be written", m_strProjectPath.c_str());
        return rc;
    }
    m_bModified = 0;
    return VARNIS_OK;
}

EVarnisErrors CVarnisArchive::SaveAs(std::string projectPath)
{
    SetArchiveFileName(projectPath);
    return Save();
}

EVarnisErrors CVarnisArchive::Reset(const std::string&)
{
    Clear();
    m_bModified = 1;
    m_bRoundTripArchive = false;
    return SaveAs(m_strProjectPath);
}

EVarnisErrors CVarnisArchive::Serialize(int store, const char* path)
{
    if (store != 0)
        return Save();
    m_strProjectPath = path ? path : "";
    return Init(m_strProjectPath);
}

CVarnisArchiveFolder* CVarnisArchive::AddArchive(const std::string& path, CVarnisArchiveFolder::PQARCHIVE_MODE mode,
                                                 uint32_t megaBytes)
{
    CreateFolderPath(path + "/");
    const size_t number = std::max<size_t>(m_arrArchiveFolders.size(), 1);
    for (const auto& folder : m_arrArchiveFolders)
        if (folder && (folder->GetPath() == path || folder->GetStoredPath() == path))
            return folder.get(); // as resolved, or as stored (".")
    auto folder = std::make_unique<CVarnisArchiveFolder>(this, path, static_cast<int>(number));
    folder->SetMode(mode, megaBytes);
    if (number >= m_arrArchiveFolders.size())
        m_arrArchiveFolders.resize(number + 1);
    CVarnisArchiveFolder* added = folder.get();
    m_arrArchiveFolders[number] = std::move(folder);
    WriteArchiveMessage(varnis::FormatInserts(varnis::LoadVarnisString(kNewArchiveText),
                                              {static_cast<long long>(number), added->GetPath()}));
    GetActiveArchiveFolder();
    return added;
}

int CVarnisArchive::RemoveArchiveFolder(CVarnisArchiveFolder* folder)
{
    const auto it = std::find_if(m_arrArchiveFolders.begin(), m_arrArchiveFolders.end(),
                                 [&](const auto& f) { return folder && f.get() == folder; });
    if (it == m_arrArchiveFolders.end() || folder->IsActive() || !folder->IsEmpty())
        return 0;
    it->reset();
    GetArrayOfArchiveFolders();
    return 1;
}
