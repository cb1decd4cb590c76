/*
 * Keeps an archive's sub-archives and measuring point connectors in step with an XML project file.
 * Init derives the project and lock paths, UpdateArchiveFolders parses the file when its stamp has
 * changed, and ReadArchives puts each sub-archive into the slot of its number.
 * InsertAllMeasuringPoints then looks through the sub-archives' paths for folders named by a GUID
 * and makes one connector for each new GUID. Refresh goes the same way under a read lock, with
 * m_bRefresh telling Init to keep its paths. WriteProjectFile goes the other way, from the slots
 * back to the file.
 */
#include "Varnis/archive/VarnisArchive.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/GUID.h"
#include "Varnis/VarnisException.h"
#include "Varnis/archive/VarnisArchiveFolder.h"
#include "Varnis/channel/ChannelSamplesFile.h"
#include "Varnis/mpoint/VarnisMeasuringPoint.h"
#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"
#include "Varnis/xml/UxXMLDOM.h"
#include "texts/Utf8Text.h"

#include "Util/Log.h"
#include "platform/sys/Clock.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>

namespace {

constexpr uint32_t kReopenPauseMs = 500;

std::string Lower(std::string text)
{
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // byte above 127 would give where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A folder name that is a GUID's text (hexadecimal digits in any case).
bool ReadGUID(const std::string& name, GUID& guid)
{
    // 32 hexadecimal digits and 4 hyphens, in groups of 8-4-4-4-12, which puts the hyphens at 8,
    // 13, 18 and 23. StringToGUID sees only text that has passed this check, and `guid` is
    // unchanged on false.
    if (name.size() != 36)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    }
    guid = StringToGUID(name);
    return true;
}

// The part after the last slash: "/a/b" gives "b", "b" gives "b", and "/a/" gives an empty name.
std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Connectors are not copied, since each is initialised with the archive it belongs to. They are
// built anew from the folders on disk, which needs the sub-archives that CopyContents has just put
// in place.
CVarnisArchive::CVarnisArchive(const CVarnisArchive& other) : CVarnisArchiveLists(), IVarnisArchiveHost()
{
    CopyContents(other);
    InsertAllMeasuringPoints();
}

CVarnisArchive::~CVarnisArchive()
{
    m_HeldChannels.ReleaseAll();
    if (IsLockedForWriting()) // the lock goes with the lock file
        CVarnisChannelSamplesFile::WriteLockDropped();
    Clear();
}

void CVarnisArchive::Clear()
{
    // The ordered list is emptied before the list that owns the folder objects; CopyContents keeps
    // the same order.
    m_arrOrderedArchiveFolders.clear();
    m_arrArchiveFolders.clear();
    ClearMeasuringPointArray();
}

void CVarnisArchive::ClearMeasuringPointArray()
{
    m_arrConnectors.clear();
    m_arrMeasuringPoints.clear();
}

void CVarnisArchive::SetName(const std::string& name)
{
    m_strName = varnis::Utf8Text(name);
}

// Takes the path as it stands, while Init makes it absolute and sets the project extension. The
// archive's name is left alone; the lock path differs from the project path only in its extension.
void CVarnisArchive::SetArchiveFileName(const std::string& projectPath)
{
    m_strProjectPath = projectPath;
    CSplitPath split(projectPath);
    split.SetExtension(kLockExtension);
    split.MakePath();
    m_strLockPath = split.m_strPath;
}

EVarnisErrors CVarnisArchive::PostMessage(EVarnisErrors result, EVarnisMessages message)
{
    // Noted before the window is looked at, so a stop is remembered even when there is no host
    // window to tell.
    if (message == VARNIS_MSG_ARCHIVING_STOPPED)
        m_bStopArchivingCalled = true;
    if (!m_pHostWindow || m_nHostMessage == 0)
        return VARNIS_INVALID;
    return m_pHostWindow->Post(m_nHostMessage, static_cast<uintptr_t>(result), static_cast<intptr_t>(message))
               ? VARNIS_OK
               : VARNIS_FAILED;
}

EVarnisErrors CVarnisArchive::Init(const std::string& path)
{
    // During a refresh the paths and the name stay as they are and `path` is not looked at.
    if (!m_bRefresh) {
        CSplitPath split;
        if (path.empty() || split.SetFullPath(path) != 0 || split.m_strFName.empty()) {
            // Nothing may land in the current directory under a made-up name.
            LogMsgLn("CVarnisArchive::Init: '%s' cannot be made an absolute path", path.c_str());
            m_strProjectPath.clear();
            m_strLockPath.clear();
            return VARNIS_INVALID;
        }
        // A first name only: a "Name" attribute in the project file replaces it in
        // UpdateArchiveFolders.
        m_strName = split.m_strFName;
        split.SetExtension(kProjectExtension);
        split.MakePath();
        m_strProjectPath = split.m_strPath;
        split.SetExtension(kLockExtension);
        split.MakePath();
        m_strLockPath = split.m_strPath;
    }
    CFileStatus status;
    // No project file yet is not an error: the paths are set, and there is nothing to read.
    if (!CVarnisFile::GetStatus(m_strProjectPath, status))
        return VARNIS_OK;
    const EVarnisErrors rc = UpdateArchiveFolders();
    if (rc != VARNIS_OK)
        return rc;
    if (!m_bRefresh)
        RemoveLitter();
    InsertAllMeasuringPoints();
    return VARNIS_OK;
}

// Works on the open handle and not on the path, so that all the values come from one file even if
// the name is given to another meanwhile. The change time and the inode also tell apart a
// replacement that has the same size and modification time.
bool CVarnisArchive::StampOf(int fd, ProjectStamp& stamp)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    stamp.size = st.st_size;
    stamp.mtimeSec = st.st_mtim.tv_sec;
    stamp.mtimeNsec = st.st_mtim.tv_nsec;
    stamp.ctimeSec = st.st_ctim.tv_sec;
    stamp.ctimeNsec = st.st_ctim.tv_nsec;
    stamp.inode = st.st_ino;
    return true;
}

EVarnisErrors CVarnisArchive::UpdateArchiveFolders()
{
    CVarnisFile file;
    if (!file.Open(m_strProjectPath, CFile::modeRead)) {
        // A file that cannot be opened at this moment gets one more try after the pause. If that
        // fails too, the lists keep what they had.
        sys::SleepMs(kReopenPauseMs);
        if (!file.Open(m_strProjectPath, CFile::modeRead))
            return VARNIS_CANNOT_READ;
    }
    ProjectStamp stamp;
    CFileStatus status;
    const bool stamped = StampOf(file.GetHandle(), stamp) && file.GetStatus(status);
    // An empty full name means that no load has stored a status yet, so the first call goes on to
    // parse. Without a stamp the file is parsed on each call, as nothing shows that it is
    // unchanged.
    if (stamped && !m_ProjectFileStatus.m_szFullName.empty() && stamp == m_ProjectStamp) {
        file.Close();
        return VARNIS_OK;
    }
    // Stored before parsing: a file that does not parse is not parsed again until it changes.
    if (stamped) {
        m_ProjectFileStatus = status;
        m_ProjectStamp = stamp;
    }
    CUx_XMLDOMDocument document;
    if (document.Open(m_strProjectPath) != S_OK) {
        LogMsgLn("CVarnisArchive: project file '%s' cannot be read as XML", m_strProjectPath.c_str());
        file.Close();
        return VARNIS_UNKNOWN_CONTENT;
    }
    CUx_XMLDOMNode documentNode;
    int32_t count = 0;
    if (document.GetDocumentNode(documentNode) == S_OK)
        documentNode.GetChildCount(count);
    // Starts out as a fault and is cleared only once a root element of a known version has been
    // read, so a file without such an element ends in the report below.
    std::string fault = "it has no root element '" + std::string(kRootName) + "'";
    for (int32_t i = count - 1; i >= 0; --i) {
        CUx_XMLDOMNode child;
        std::string name;
        if (documentNode.GetChild(i, child) != S_OK || child.GetName(name) != S_OK || name != kRootName)
            continue;
        // A missing attribute leaves the string as it is. Without "Version" it stays empty and is
        // reported as unknown, and without "Name" the archive keeps the name it has.
        std::string version;
        child.GetAttribute("Version", version);
        child.GetAttribute("Name", m_strName);
        // Version 0 is read without a ring setting, so m_bRoundTripArchive keeps its value. In
        // version 1 a missing attribute means false, and "TRUE" counts as "true".
        if (version == "0") {
            ReadArchives(child);
            fault.clear();
        } else if (version == "1") {
            std::string roundTrip;
            child.GetAttribute("RoundTripArchive", roundTrip);
            m_bRoundTripArchive = Lower(roundTrip) == "true";
            ReadArchives(child);
            fault.clear();
        } else {
            fault = "version '" + version + "' is unknown";
        }
    }
    document.Close();
    file.Close();
    if (!fault.empty()) {
        ReportDamagedFile("'" + m_strProjectPath + "': " + fault + ", no sub-archive is read");
        return VARNIS_UNKNOWN_CONTENT;
    }
    return VARNIS_OK;
}

// A sub-archive's number is its index in m_arrArchiveFolders, and gaps are null slots. With the
// numbers 0, 2, 2 the list grows to three slots, slot 1 stays null and the second 2 is reported
// and skipped. Code that walks the list must therefore test each slot.
EVarnisErrors CVarnisArchive::ReadArchives(const CUx_XMLDOMNode& root)
{
    int32_t count = 0;
    root.GetChildCount(count);
    // Kept apart from m_arrArchiveFolders because a slot there may be filled from an earlier load,
    // which is an update and not a repetition.
    std::vector<bool> seen; // the numbers of this element's sub-archives
    for (int32_t i = 0; i < count; ++i) {
        CUx_XMLDOMNode child;
        std::string name;
        if (root.GetChild(i, child) != S_OK || child.GetName(name) != S_OK ||
            name != CVarnisArchiveFolder::kElementName)
            continue;
        auto folder = std::make_unique<CVarnisArchiveFolder>(this, child);
        // A negative number must be turned away before the cast below, which would make a huge
        // index of it.
        if (!folder->IsElementInRange() || folder->GetNumber() < 0) {
            LogMsgLn("CVarnisArchive: '%s': sub-archive element %d has a number or size out of range, skipped",
                     m_strProjectPath.c_str(), int(i));
            continue;
        }
        const size_t number = static_cast<size_t>(folder->GetNumber());
        if (number >= seen.size())
            seen.resize(number + 1);
        if (seen[number]) {
            ReportDamagedFile("'" + m_strProjectPath + "': sub-archive element " + std::to_string(i) +
                              " repeats the number " + std::to_string(number) + " ('" + folder->GetPath() +
                              "'), skipped");
            continue;
        }
        seen[number] = true;
        if (number >= m_arrArchiveFolders.size())
            m_arrArchiveFolders.resize(number + 1);
        std::unique_ptr<CVarnisArchiveFolder>& slot = m_arrArchiveFolders[number];
        if (slot) {
            // The object there stays (callers hold it); it takes the new values.
            *slot = *folder;
        } else {
            slot = std::move(folder);
        }
    }
    GetActiveArchiveFolder();
    return VARNIS_OK;
}

// Linear search. The connector stays owned by the list, so the pointer is good only until the
// connectors are cleared; null when there is none for the GUID.
CVarnisMeasuringPointConnector* CVarnisArchive::GetMeasuringPointConnector(const GUID& guid) const
{
    for (const auto& c : m_arrConnectors)
        if (c && c->GetGUID() == guid)
            return c.get();
    return nullptr;
}

void CVarnisArchive::InsertMeasuringPoints(const GUID& guid)
{
    // The same measuring point can have a folder in several sub-archives; only the first one found
    // makes a connector.
    if (!GetMeasuringPointConnector(guid))
        AddMeasuringPoints(guid);
}

void CVarnisArchive::AddMeasuringPoints(const GUID& guid)
{
    std::unique_ptr<CVarnisMeasuringPointConnector> connector(new CVarnisMeasuringPointConnector());
    // Initialised before it joins the list: if Init throws, the connector is freed and the list is
    // unchanged.
    connector->Init(guid, this);
    m_arrConnectors.push_back(std::move(connector));
}

void CVarnisArchive::InsertAllMeasuringPoints()
{
    for (const auto& folder : m_arrArchiveFolders) {
        if (!folder)
            continue;
        const std::string path = folder->GetPath();
        if (path.empty())
            continue;
        std::vector<std::string> names;
        FindSubfolders(path, names, GUIDTextMask());
        for (const std::string& entry : names) {
            GUID guid{};
            // The mask only narrows the search; this check decides whether the name is a GUID's
            // text.
            if (!ReadGUID(NameOf(entry), guid)) {
                LogMsgLn("CVarnisArchive: '%s' is no measuring point's folder", entry.c_str());
                continue;
            }
            // A measuring point that fails with a CException is reported, and the remaining ones
            // are still inserted.
            try {
                InsertMeasuringPoints(guid);
            } catch (const CException& e) {
                ReportException("CVarnisArchive::InsertAllMeasuringPoints", e);
            }
        }
    }
}

// `path` is a copy, so it stays good even if a connector destroys the string that the caller
// passed.
void CVarnisArchive::RemoveArchiveFolderObjects(std::string path)
{
    for (const auto& c : m_arrConnectors)
        if (c)
            c->RemoveArchiveFolderObjects(path);
}

void CVarnisArchive::Refresh()
{
    std::vector<void*> locks;
    // The list goes to RemoveReadLock on failure too, to give back what was entered before it.
    if (CreateReadLock(locks) != VARNIS_OK) {
        RemoveReadLock(locks);
        return;
    }
    try {
        // The present connectors come first; those that Init adds afterwards are new and need no
        // refresh.
        for (const auto& c : m_arrConnectors)
            if (c)
                c->Refresh();
        // Makes Init keep the paths and leave out RemoveLitter.
        m_bRefresh = true;
        Init(m_strProjectPath);
        m_bRefresh = false;
    } catch (...) {
        RemoveReadLock(locks);
        throw;
    }
    RemoveReadLock(locks);
}

// Folders are copied as new objects that belong to this archive, and null slots are copied as null
// so that index and number still agree. With the stamp copied as well, the copy does not parse the
// project file again until it changes.
void CVarnisArchive::CopyContents(const CVarnisArchive& other)
{
    m_bModified = other.m_bModified;
    m_bRefresh = other.m_bRefresh;
    m_bRoundTripArchive = other.m_bRoundTripArchive;
    m_strProjectPath = other.m_strProjectPath;
    m_strLockPath = other.m_strLockPath;
    m_strName = other.m_strName;
    m_pHostWindow = other.m_pHostWindow;
    m_nHostMessage = other.m_nHostMessage;
    m_ProjectFileStatus = other.m_ProjectFileStatus;
    m_ProjectStamp = other.m_ProjectStamp;
    m_arrOrderedArchiveFolders.clear();
    m_arrArchiveFolders.clear();
    for (const auto& folder : other.m_arrArchiveFolders)
        m_arrArchiveFolders.push_back(folder ? std::make_unique<CVarnisArchiveFolder>(*folder, this) : nullptr);
}

// Builds the whole document in memory and saves it last, so a failure before SaveAs leaves the
// file on disk untouched. It writes version 1, also for an archive that was read from a version 0
// file.
EVarnisErrors CVarnisArchive::WriteProjectFile()
{
    CUx_XMLDOMDocument document;
    CUx_XMLDOMNode root;
    if (document.New() != S_OK || root.Create(document, kRootName, "") != S_OK)
        return VARNIS_CANNOT_WRITE;
    // A name the XML layer refuses (both kinds of quotes) is not dropped silently.
    if (root.SetAttribute("Version", "1") != S_OK || root.SetAttribute("Name", m_strName) != S_OK ||
        root.SetAttribute("RoundTripArchive", m_bRoundTripArchive ? "true" : "false") != S_OK) {
        LogMsgLn("CVarnisArchive: the name '%s' cannot be stored in '%s'", m_strName.c_str(),
                 m_strProjectPath.c_str());
        return VARNIS_CANNOT_WRITE;
    }
    for (const auto& folder : m_arrArchiveFolders) {
        if (!folder)
            continue;
        CUx_XMLDOMNode element;
        if (element.Create(document, CVarnisArchiveFolder::kElementName, "") != S_OK)
            return VARNIS_CANNOT_WRITE;
        folder->Save(element);
        root.AppendChild(element);
    }
    if (document.AppendChild(root) != S_OK || document.SaveAs(m_strProjectPath, true) != S_OK)
        return VARNIS_CANNOT_WRITE;
    return VARNIS_OK;
}
