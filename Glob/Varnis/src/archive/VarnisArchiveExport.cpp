// Exporting a time range of measuring points into a new archive.
#include "Varnis/archive/VarnisArchive.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/VarnisException.h"

#include "Util/Log.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* kExportNameFormat = "%s-Export %s - %s";
constexpr unsigned kLocalTimeFormat = 81; // "%d.%m.%Y %H:%M:%S"
// Goes to AddArchive as the size for the remaining mode, in which a folder has no space left once
// the free disk space is down to this many megabytes.
constexpr uint32_t kExportReserveMB = 3;

std::string LocalText(const CPQUTCTimeStamp& time)
{
    return time.ToLocalTime().Format(kLocalTimeFormat);
}

// Formats twice: the first call writes nothing and returns the length needed, the second fills a
// string of that length. A formatting error gives a negative length and so an empty name.
std::string ExportName(const std::string& source, const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to)
{
    const std::string start = LocalText(from), end = LocalText(to);
    const int size = std::snprintf(nullptr, 0, kExportNameFormat, source.c_str(), start.c_str(), end.c_str());
    std::string name(static_cast<size_t>(size > 0 ? size : 0), '\0');
    // The extra byte is for the terminator, which lands on the string's own closing null; without
    // it the last character of the name would be cut off.
    std::snprintf(name.data(), name.size() + 1, kExportNameFormat, source.c_str(), start.c_str(), end.c_str());
    return name;
}

// "<folder>/<name of folder without extension>"; empty when it has no name.
std::string ExportTarget(std::string folder)
{
    // A trailing slash would leave the split without a name, so "/data/Week12/" is trimmed first
    // and gives "/data/Week12/Week12". A lone "/" is kept and yields no name.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const CSplitPath split(folder);
    return split.m_strFName.empty() ? std::string() : folder + "/" + split.m_strFName;
}

// The absolute form with the links of its existing part resolved.
std::filesystem::path Resolved(const std::string& path)
{
    std::error_code ec;
    // The target need not exist yet. weakly_canonical resolves the part that does and appends the
    // rest, where canonical would fail.
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? std::filesystem::path() : p;
}

bool IsAtOrBelow(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    if (path.empty() || folder.empty())
        return false;
    // Compares whole path components, not characters: "/a/bc" against "/a/b" gives "../bc" and is
    // outside, though the text begins alike. The folder itself gives "." and counts as inside.
    const std::filesystem::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Releases the read locks on every way out.
class ReadLocks {
public:
    explicit ReadLocks(CVarnisArchiveLists& lists) : m_rLists(lists), m_nResult(lists.CreateReadLock(m_handles)) {}
    ~ReadLocks()
    {
        // An exception that leaves a destructor ends the process, so a failed release is only
        // logged. The release runs whatever m_nResult says, so handles collected before a failure
        // are given back too.
        try {
            m_rLists.RemoveReadLock(m_handles);
        } catch (const std::exception& e) {
            LogMsgLn("CVarnisArchive::Export: %s", e.what());
        }
    }
    ReadLocks(const ReadLocks&) = delete;
    ReadLocks& operator=(const ReadLocks&) = delete;

    bool Taken() const { return m_nResult == VARNIS_OK; }

private:
    CVarnisArchiveLists& m_rLists;
    // Must stay declared before m_nResult: members are initialised in this order, and the call
    // that sets m_nResult already fills this vector.
    std::vector<void*> m_handles;
    EVarnisErrors m_nResult;
};

} // namespace

bool CVarnisArchive::IsInsideFolders(const std::string& path)
{
    const std::filesystem::path target = Resolved(path);
    // The project path names a file, so its parent is tested: for "/data/p/a.x", everything at or
    // below "/data/p" is inside.
    if (!m_strProjectPath.empty() && IsAtOrBelow(target, Resolved(m_strProjectPath).parent_path()))
        return true;
    for (const auto& folder : m_arrArchiveFolders)
        if (folder && !folder->GetPath().empty() && IsAtOrBelow(target, Resolved(folder->GetPath())))
            return true;
    return false;
}

EVarnisErrors CVarnisArchive::ExportInto(const std::string& target, const CPQUTCTimeStamp& from,
                                         const CPQUTCTimeStamp& to,
                                         const std::vector<CVarnisMeasuringPointConnector*>& connectors)
{
    CreateFolderPath(target);
    CVarnisArchive archive;
    EVarnisErrors rc = archive.Init(target);
    if (rc != VARNIS_OK)
        return rc;
    archive.SetName(ExportName(m_strName, from, to));
    // "." is stored as the path and resolved against the folder of the project file, so the
    // exported data stay with their project when both are moved together.
    if (!archive.AddArchive(".", CVarnisArchiveFolder::PQARCHIVE_MODE_REMAINING, kExportReserveMB))
        return VARNIS_CANNOT_WRITE;
    if ((rc = archive.Save()) != VARNIS_OK)
        return rc;
    // A damaged file gives what it still holds and the export goes on.
    EVarnisErrors damaged = VARNIS_OK;
    for (CVarnisMeasuringPointConnector* point : connectors) {
        if (!point)
            continue;
        rc = point->Export(archive, from, to);
        if (rc == VARNIS_UNKNOWN_CONTENT)
            damaged = rc;
        else if (rc != VARNIS_OK)
            return rc;
        for (CVarnisChannelConnector* channel : point->GetArrayChannels()) {
            if (!channel)
                continue;
            rc = static_cast<EVarnisErrors>(channel->Export(archive, from, to));
            if (rc == VARNIS_UNKNOWN_CONTENT)
                damaged = rc;
            else if (rc != VARNIS_OK)
                return rc;
        }
    }
    // Kept apart from rc so that a later success does not hide the damage: the caller gets
    // VARNIS_UNKNOWN_CONTENT although the remaining points and channels were exported.
    return damaged;
}

EVarnisErrors CVarnisArchive::Export(std::string folder, const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to,
                                     const std::vector<CVarnisMeasuringPointConnector*>& connectors)
{
    const std::string target = ExportTarget(folder);
    // Checked before a lock is taken or a folder is made, so a refused target leaves nothing
    // behind. An export inside the source would mix its files with the data being read.
    if (target.empty() || IsInsideFolders(target)) {
        LogMsgLn("CVarnisArchive::Export: '%s' names no folder outside the archive '%s'", folder.c_str(),
                 m_strProjectPath.c_str());
        return VARNIS_INVALID;
    }
    // Declared outside the try block so that the locks last until the export has returned or its
    // exception has been turned into a code.
    ReadLocks locks(*this);
    if (!locks.Taken())
        return VARNIS_LOCKED;
    try {
        return ExportInto(target, from, to, connectors);
    } catch (const CException& e) {
        // A code, not a throw: the dialog that exports catches nothing.
        ReportException("CVarnisArchive::Export", e);
        return VARNIS_EXCEPTION;
    }
}
