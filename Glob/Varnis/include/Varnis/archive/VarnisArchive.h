#pragma once
// One archive in memory: a project file "<folder>/<name>.PQArch" (XML) that
// names the archive and lists its sub-archives, the write lock
// "<folder>/<name>.Lock", the sub-archive objects by number, the
// measuring-point objects, and one measuring-point connector per GUID found
// in any sub-archive folder.
//
// The project file is read again only when it changed (size, modification
// time in nanoseconds, inode), and a re-read merges the sub-archives by
// number into the objects there are, so pointers to them stay valid. It is
// written through the XML wrapper, which replaces the file in one step.
#include "Varnis/GUID.h"
#include "Varnis/VarnisFile.h"
#include "Varnis/archive/VarnisArchiveHost.h"
#include "Varnis/archive/VarnisArchiveLists.h"
#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"
#include "Varnis/records/VarnisErrors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CUx_XMLDOMNode;

// Where an archive sends its notifications (the host's window): the host's
// message number, the result code and the message code. Never blocks.
class IVarnisHostWindow {
public:
    // False when the notification could not be posted.
    virtual bool Post(uint32_t message, uintptr_t result, intptr_t code) = 0;

protected:
    ~IVarnisHostWindow() = default;
};

class CVarnisArchive : public CVarnisArchiveLists, public IVarnisArchiveHost {
public:
    static constexpr const char* kProjectExtension = ".PQArch";
    static constexpr const char* kLockExtension = ".Lock";
    static constexpr const char* kRootName = "CVarnisArchive";

    CVarnisArchive() = default;
    // Copies the project's contents (not its measuring points, connectors or
    // write lock) and finds the measuring points anew.
    CVarnisArchive(const CVarnisArchive& other);
    CVarnisArchive& operator=(const CVarnisArchive&) = delete;
    virtual ~CVarnisArchive();

    // Binds to the project of `path` (made absolute; its extension replaced)
    // and reads it. 0 without a project file (nothing is created); 278 when
    // the path cannot be made absolute; 266 or 264 for an unreadable file.
    EVarnisErrors Init(const std::string& path);
    // Brings sub-archives and connectors up to date with the disk, under the
    // read locks; nothing when they cannot be taken.
    void Refresh();

    void SetArchiveFileName(const std::string& projectPath);
    int IsModified() const { return m_bModified; }
    void SetModifiedFlag(int modified) { m_bModified = modified; }
    const std::string& GetName() const { return m_strName; }
    void SetName(const std::string& name) { m_strName = name; }
    bool IsRoundTripArchive() const { return m_bRoundTripArchive; }
    void SetRoundTripArchive(bool roundTrip) { m_bRoundTripArchive = roundTrip; }
    std::string GetFilePath() const override { return m_strProjectPath; }
    std::string GetArchiveFileName() const { return m_strProjectPath; }
    const std::string& GetLockPath() const { return m_strLockPath; }
    bool WasStopArchivingCalled() const { return m_bStopArchivingCalled; }
    size_t GetMeasuringPointCount() const override { return m_arrConnectors.size(); }
    const std::vector<std::unique_ptr<CVarnisMeasuringPointConnector>>& GetArrayOfMeasuringPointConnectors() const
    {
        return m_arrConnectors;
    }
    // The size of the numbered sub-archive array.
    uint32_t GetNextArchiveFolderNumber() const { return static_cast<uint32_t>(m_arrArchiveFolders.size()); }
    void SetHostWindow(IVarnisHostWindow* window, uint32_t message)
    {
        m_pHostWindow = window;
        m_nHostMessage = message;
    }
    // Notifies the host window; 278 without one, 6 when posting failed.
    // Message 1 (archiving stopped) also sets the stop-archiving flag.
    EVarnisErrors PostMessage(EVarnisErrors result, EVarnisMessages message);

    CVarnisMeasuringPointConnector* GetMeasuringPointConnector(const GUID& guid) const;
    // Every connector forgets what lies in the sub-archive at `path`.
    void RemoveArchiveFolderObjects(std::string path);

    // Writes the project file: the root with its attributes and an
    // "Archive" element per sub-archive, replacing the file in one step.
    // 265 when it cannot be written.
    EVarnisErrors WriteProjectFile();

protected:
    void CopyContents(const CVarnisArchive& other);
    // Reads the project file when it changed since it was last read.
    EVarnisErrors UpdateArchiveFolders();

private:
    struct ProjectStamp {
        int64_t size = -1;
        int64_t mtimeSec = 0;
        int64_t mtimeNsec = 0;
        int64_t ctimeSec = 0;
        int64_t ctimeNsec = 0;
        uint64_t inode = 0;
        bool operator==(const ProjectStamp&) const = default;
    };
    static bool StampOf(int fd, ProjectStamp& stamp);

    void Clear();
    void ClearMeasuringPointArray();
    EVarnisErrors ReadArchives(const CUx_XMLDOMNode& root);
    void InsertAllMeasuringPoints();
    void InsertMeasuringPoints(const GUID& guid);
    void AddMeasuringPoints(const GUID& guid);

    bool m_bStopArchivingCalled = false;
    int32_t m_nBytesWritten = 0;
    bool m_bRefresh = false;
    std::string m_strLockPath;
    CVarnisFile m_LockFile;
    std::string m_strProjectPath;
    CFileStatus m_ProjectFileStatus; // full name empty: not read or saved yet
    ProjectStamp m_ProjectStamp;
    std::string m_strName;
    int m_bModified = 0;
    IVarnisHostWindow* m_pHostWindow = nullptr;
    uint32_t m_nHostMessage = 0;
    std::vector<std::unique_ptr<CVarnisMeasuringPointConnector>> m_arrConnectors;
};
