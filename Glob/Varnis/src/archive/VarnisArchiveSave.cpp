// Saving the project file and changing the archive's sub-archives.
#include "Varnis/archive/VarnisArchive.h"

#include "texts/MessageInserts.h"
#include "texts/VarnisResources.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisFile.h"

#include "Util/Log.h"

#include <algorithm>
#include <cctype>

namespace {

// Sub-archive that Save creates for a project without one: its folder name and the megabytes
// passed along with PQARCHIVE_MODE_REMAINING.
constexpr const char* kDefaultFolderName = "PQArch01";
constexpr uint32_t kDefaultRemainingMegaBytes = 100;
constexpr unsigned kNewArchiveText = 109;

// Lowest byte first, whatever the byte order of the machine: 0x1234 in 2 bytes becomes 34 12.
void AppendLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Needs at <= in.size(), since the unsigned subtraction would wrap otherwise. When too few bytes
// are left, at and value stay as they were.
bool ReadLittleEndian(const std::vector<uint8_t>& in, size_t& at, int bytes, uint32_t& value)
{
    if (in.size() - at < static_cast<size_t>(bytes))
        return false;
    value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    at += bytes;
    return true;
}

// The length goes before the text in the shortest of three forms, where a field of all ones
// announces the next wider one. Length 5 is 05, length 300 is FF 2C 01, and from 65535 on it is FF
// FF FF followed by 4 bytes. Length 255 already takes the second form, because FF alone is the
// marker.
void AppendCountedString(std::vector<uint8_t>& out, const std::string& text)
{
    const size_t n = text.size();
    if (n < 0xFF) {
        AppendLittleEndian(out, static_cast<uint32_t>(n), 1);
    } else if (n < 0xFFFF) {
        out.push_back(0xFF);
        AppendLittleEndian(out, static_cast<uint32_t>(n), 2);
    } else {
        out.push_back(0xFF);
        AppendLittleEndian(out, 0xFFFF, 2);
        AppendLittleEndian(out, static_cast<uint32_t>(n), 4);
    }
    out.insert(out.end(), text.begin(), text.end());
}

// The string at `at`, or none when its length or bytes run past the end.
bool ReadCountedString(const std::vector<uint8_t>& in, size_t& at, std::string& text)
{
    // Reading moves a copy of the position, so at still points to the start of the string after a
    // failure.
    size_t pos = at;
    uint32_t n = 0;
    if (!ReadLittleEndian(in, pos, 1, n))
        return false;
    if (n == 0xFF && (!ReadLittleEndian(in, pos, 2, n) || (n == 0xFFFF && !ReadLittleEndian(in, pos, 4, n))))
        return false;
    // Compared with the bytes left rather than as pos + n, so a huge length cannot overflow the
    // sum.
    if (in.size() - pos < n)
        return false;
    text.assign(in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(pos + n));
    at = pos + n;
    return true;
}

// Without the trailing slash; empty when there is no slash or the only one is the first character.
std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A sub-archive's folder given by a caller, as a path of this system: an
// absolute path as it is; a relative one (".\PQArch02", "PQArch02") in the
// project's folder, never in the working folder. Empty for a drive letter, a
// share, or a relative path without a project to be relative to.
std::string ResolveFolder(const std::string& projectPath, std::string path)
{
    // Shares are recognised before the backslashes are turned round; afterwards they would look
    // like absolute paths.
    const bool share = path.rfind("\\\\", 0) == 0;
    const bool drive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    if (path.empty() || share || drive)
        return {};
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path[0] == '/')
        return path;
    const std::string dir = DirectoryOf(projectPath);
    if (dir.empty())
        return {};
    // With the project /data/p.x, ".\PQArch02" has become "./PQArch02" and ends as /data/PQArch02,
    // while "." ends as /data itself.
    while (path.rfind("./", 0) == 0)
        path.erase(0, 2);
    return path.empty() || path == "." ? dir : dir + "/" + path;
}

} // namespace

// Status and stamp change together, and only when opening and both queries succeed; otherwise the
// previous pair stays.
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
    // No status has been stored yet for a project file; only then are the folder paths made
    // relative to the project.
    const bool neverStored = m_ProjectFileStatus.m_szFullName.empty();
    if (neverStored)
        for (const auto& folder : m_arrArchiveFolders)
            if (folder)
                folder->TryToMakeRelative(m_strProjectPath);
    // Empty slots do not count, so a list of nothing but nulls also gets the default sub-archive.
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
    // After a failed write m_bModified keeps its value, so the changes still count as unsaved.
    if (rc != VARNIS_OK) {
        LogMsgLn("CVarnisArchive::Save: project file '%s' could not be written", m_strProjectPath.c_str());
        return rc;
    }
    m_bModified = 0;
    return VARNIS_OK;
}

// The path comes by value, so Reset can pass m_strProjectPath itself even if SetArchiveFileName
// changes that member.
EVarnisErrors CVarnisArchive::SaveAs(std::string projectPath)
{
    SetArchiveFileName(projectPath);
    return Save();
}

// If Clear leaves no sub-archive, the Save at the end creates the default one.
EVarnisErrors CVarnisArchive::Reset(const std::string&)
{
    Clear();
    m_bModified = 1;
    m_bRoundTripArchive = false;
    return SaveAs(m_strProjectPath);
}

// When storing, path is ignored and the current project file is written; when loading, a null path
// counts as empty.
EVarnisErrors CVarnisArchive::Serialize(int store, const char* path)
{
    if (store != 0)
        return Save();
    m_strProjectPath = path ? path : "";
    return Init(m_strProjectPath);
}

// The byte stream carries just the project path; the content lives in the project file, which Save
// writes and Init loads. After storing, at is the end of the stream, after loading the position
// behind the string.
EVarnisErrors CVarnisArchive::Serialize(bool storing, std::vector<uint8_t>& archive, size_t& at)
{
    if (storing) {
        AppendCountedString(archive, m_strProjectPath);
        at = archive.size();
        return Save();
    }
    std::string path;
    // The check on at comes first because the length arithmetic of ReadCountedString relies on it.
    // On failure the project path is left alone.
    if (at > archive.size() || !ReadCountedString(archive, at, path))
        return VARNIS_INVALID;
    m_strProjectPath = path;
    return Init(m_strProjectPath);
}

CVarnisArchiveFolder* CVarnisArchive::AddArchive(const std::string& given, CVarnisArchiveFolder::PQARCHIVE_MODE mode,
                                                 uint32_t megaBytes)
{
    const std::string path = ResolveFolder(m_strProjectPath, given);
    if (path.empty()) {
        LogMsgLn("CVarnisArchive::AddArchive: '%s' names no folder here (project '%s'), not added", given.c_str(),
                 m_strProjectPath.c_str());
        return nullptr;
    }
    CreateFolderPath(path + "/");
    // Slot 0 stays free when the first folder is added: an empty list gives number 1 and grows to
    // 2 slots, a list of 3 gives number 3. Numbers of removed folders are not used again, since
    // their slots remain.
    const size_t number = std::max<size_t>(m_arrArchiveFolders.size(), 1);
    // A folder already listed is returned with its own mode and size; the given ones are not
    // applied to it.
    for (const auto& folder : m_arrArchiveFolders)
        if (folder && (folder->GetPath() == path || folder->GetStoredPath() == given))
            return folder.get(); // as resolved, or as stored (".")
    auto folder = std::make_unique<CVarnisArchiveFolder>(this, path, static_cast<int>(number));
    folder->SetMode(mode, megaBytes);
    if (number >= m_arrArchiveFolders.size())
        m_arrArchiveFolders.resize(number + 1);
    CVarnisArchiveFolder* added = folder.get();
    m_arrArchiveFolders[number] = std::move(folder);
    // Only after the folder is in its slot, because the message itself is written to the active
    // sub-archive and an empty list has none.
    WriteArchiveMessage(varnis::FormatInserts(varnis::LoadVarnisString(kNewArchiveText),
                                              {static_cast<long long>(number), added->GetPath()}));
    GetActiveArchiveFolder();
    return added;
}

// Returns 1 when removed and 0 when the folder is null, unknown, active or not empty. After a 1
// the caller's pointer is dead.
int CVarnisArchive::RemoveArchiveFolder(CVarnisArchiveFolder* folder)
{
    const auto it = std::find_if(m_arrArchiveFolders.begin(), m_arrArchiveFolders.end(),
                                 [&](const auto& f) { return folder && f.get() == folder; });
    if (it == m_arrArchiveFolders.end() || folder->IsActive() || !folder->IsEmpty())
        return 0;
    // The slot is emptied, not erased, so the folders behind it keep their numbers.
    it->reset();
    // Rebuilds the ordered list, which could still hold a pointer to the folder just destroyed.
    GetArrayOfArchiveFolders();
    return 1;
}
