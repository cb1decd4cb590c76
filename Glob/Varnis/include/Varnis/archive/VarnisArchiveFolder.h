#pragma once
// One sub-archive: a folder of measuring-point folders that the archive fills
// until a fill rule says it is full. The object reads and writes its own
// "Archive" element of the project file, resolves its folder, answers
// whether the folder is empty or full, and keeps readers and clearing of the
// folder apart across processes with lock files.
//
// Paths. The stored path keeps the form that project files of existing
// installations use: absolute, or relative to the project's directory as
// ".\PQArch01" (or "." for the directory itself), with backslashes. GetPath
// turns it into a path of this system ("/" separators). A stored path that
// does not resolve to an absolute path here (a drive letter, a network
// share, a bare relative name, an empty path) makes the sub-archive
// unreachable: it counts as empty with no free space, its read lock is taken
// without a file, it is never activated by the fill rule, and the error log
// (category "UnreachableSubArchive", on by default) says so once per process.
//
// Lock files in the folder, each held by an exclusive flock for as long as
// its lock is held; a lock file whose flock can be taken belongs to nobody
// and is removed by whoever waits for it (age alone never removes one):
//   "Delete.Lock"    while the folder's data are deleted (one per folder);
//   "<GUID>.Read"    while this object reads (one per object, by its GUID).
// A reader waits while "Delete.Lock" exists; a clearer takes "Delete.Lock"
// first and then waits until no ".Read" file is left. Waits pause 500 ms on
// the process's clock (platform/sys/Clock.h) and give up after 300 s with
// CVarnisException ("CreateReadLock timeout", "CreateDeleteLock timeout").
#include "Varnis/GUID.h"
#include "Varnis/VarnisException.h"
#include "Varnis/records/VarnisErrors.h"
#include "Varnis/texts/VarnisTextManager.h"

#include <cstdint>
#include <string>
#include <vector>

class CPQUTCTimeStamp;
class CUx_XMLDOMNode;
class IVarnisArchiveHost;

class CVarnisArchiveFolder {
public:
    using PQARCHIVE_MODE = ::PQARCHIVE_MODE;
    static constexpr PQARCHIVE_MODE PQARCHIVE_MODE_REMAINING = PQARCHIVE_MODE_FREE_SPACE;
    static constexpr PQARCHIVE_MODE PQARCHIVE_MODE_MAXIMAL = PQARCHIVE_MODE_SIZE;

    static constexpr uint32_t kDefaultRemainingMegaBytes = 100;
    static constexpr uint32_t kDefaultMaximalMegaBytes = 40;
    // Numbers and sizes an element may carry; outside them the element is
    // not taken (IsElementInRange).
    static constexpr int32_t kMaxNumber = 9999;
    static constexpr int64_t kMaxMegaBytes = INT32_MAX;
    static constexpr const char* kElementName = "Archive";
    static constexpr const char* kDeleteLockName = "Delete.Lock";
    static constexpr const char* kUnreachableCategory = kUnreachableSubArchiveCategory;
    static constexpr uint32_t kLockTimeoutSeconds = 300;
    static constexpr uint32_t kLockPauseMs = 500;

    // Number and path as given; inactive, mode 0, the default sizes, a new GUID.
    CVarnisArchiveFolder(IVarnisArchiveHost* archive, const std::string& path, int number);
    // The defaults above with number 0 and an empty path, then what the
    // element carries; a new GUID.
    CVarnisArchiveFolder(IVarnisArchiveHost* archive, const CUx_XMLDOMNode& element);
    // Every field, the GUID included (the copy shares the read-lock file).
    CVarnisArchiveFolder(const CVarnisArchiveFolder& other) = default;
    // Number, path, active flag, mode and sizes; `archive` as owner; a new GUID.
    CVarnisArchiveFolder(const CVarnisArchiveFolder& other, IVarnisArchiveHost* archive);
    // Every field, the GUID included.
    CVarnisArchiveFolder& operator=(const CVarnisArchiveFolder& other) = default;
    // Removes no lock and touches no file.
    ~CVarnisArchiveFolder() = default;

    int GetNumber() const { return m_nNumber; }
    bool IsActive() const { return m_bActive; }
    void SetActive(bool active) { m_bActive = active; }
    IVarnisArchiveHost* GetArchive() const { return m_pArchive; }
    const GUID& GetGUID() const { return m_guid; }
    // The path as stored in the project file.
    const std::string& GetStoredPath() const { return m_strPath; }
    // A path in the project file's form (absolute, or ".\<rest>" relative).
    void SetStoredPath(const std::string& path) { m_strPath = path; }

    // Writes the attributes of the element, in their fixed order.
    void Save(CUx_XMLDOMNode& element) const;
    // False when the element that made this object carried a number or a
    // size that is out of range (or not a number that fits 32 bits); the
    // project reader skips such an element. Always true for objects not
    // read from an element.
    bool IsElementInRange() const { return m_bInRange; }

    // A stored path inside the project file's directory (case ignored)
    // becomes relative to it: ".\PQArch01", or "." for the directory.
    void TryToMakeRelative(const std::string& projectPath);
    // Deletes the data files of every measuring-point folder under the
    // delete lock and the folders left empty; a folder holding other files
    // keeps them. True when the data are gone (here or by the process that
    // held the delete lock); false when no delete lock can be had. Throws
    // CVarnisException ("Clear timeout1", "Clear timeout2", "Clear remove
    // files failed").
    bool Clear();
    // Deletes one measuring point's data under the delete lock; a folder
    // holding other files is moved to "<name>_DELETED". 503 when no delete
    // lock can be had. Throws CVarnisException.
    EVarnisErrors RemoveMeasuringPoint(const GUID& guid);

    // Mode 0 sets the remaining, mode 1 the maximal size; any other mode
    // changes nothing.
    void SetMode(PQARCHIVE_MODE mode, uint32_t megaBytes);

    // No measuring-point folder holds a ".sam" or ".inf" entry.
    bool IsEmpty() const;
    bool IsFull() const;
    // Bytes free for this user on the folder's file system (on the nearest
    // folder above it that exists); 0 when unreachable or unknown.
    uint64_t GetFreeDiskSpace() const;
    // MB that may still be written under the fill rule.
    uint32_t GetRemainingDiskSpaceInMB() const;
    // The folder as an absolute path of this system; empty when the stored
    // path does not resolve here.
    std::string GetPath() const;
    bool IsReachable() const { return !GetPath().empty(); }
    // Logs that the stored path does not resolve here, once per process for
    // each project, number and path.
    void ReportUnreachable() const;

    // Takes this object's read lock into `handle`, waiting while a delete
    // lock stands. True with a null handle when this object's lock file is
    // there already (the first holder's release ends it) or when the folder
    // is unreachable (nothing there to guard). False when the lock file
    // cannot be made. Throws "CreateReadLock timeout".
    bool CreateReadLock(void*& handle);
    // Some ".Read" file lies in the folder.
    bool HasReadLock() const;
    // This object's own ".Read" file exists.
    bool IsReadLock() const;
    // Releases and deletes the lock file; nothing for a null handle. Always true.
    bool RemoveReadLock(void*& handle);
    // Releases a handle that any sub-archive object handed out (its own
    // object may be gone); nothing for a null handle. Always true.
    static bool ReleaseLockHandle(void*& handle);
    // Removes what killed processes left in the folder: read locks whose
    // flock nobody holds, and replace temporaries (in the folder and its
    // measuring-point folders) that no write touched for longer than a
    // writer lives. Nothing for an unreachable folder; the number of
    // temporaries removed.
    size_t RemoveLitter() const;

    // The fields the sub-archive page reads and sets directly.
    PQARCHIVE_MODE m_eMode = PQARCHIVE_MODE_REMAINING;
    uint32_t m_dwRemainingMegaBytes = kDefaultRemainingMegaBytes;
    uint32_t m_dwMaximalMegaBytes = kDefaultMaximalMegaBytes;

    // Takes "Delete.Lock" into `handle`, then waits until no read lock is
    // left. False at once when a delete lock stands, or when the file cannot
    // be made. Throws "CreateDeleteLock timeout" after removing its lock.
    // Public for whoever moves the folder's files (no reader meanwhile).
    bool CreateDeleteLock(void*& handle);
    bool RemoveDeleteLock(void*& handle);

protected:
    bool HasDeleteLock() const;
    // Removes the lock file `name` when nobody holds it; logs under
    // "KillOldLockFiles" what it removed, and a held one older than 300 s.
    void KillOldLockFiles(std::string name) const;
    void KillOldDeleteLockFiles() const;
    void KillOldReadLockFiles() const;
    std::string GetReadLockFileName() const;

private:
    void ReadElement(const CUx_XMLDOMNode& element);
    // Waits until the delete lock is gone; throws `action` after 300 s.
    void WaitForForeignDeleteLock(uint32_t startTicks, const char* action) const;

    int32_t m_nNumber = 0;
    std::string m_strPath;
    bool m_bActive = false;
    IVarnisArchiveHost* m_pArchive = nullptr;
    GUID m_guid = GetNullGUID();
    bool m_bInRange = true;
};

// Reports over a sub-archive's folder.
class CVarnisArchiveFolderVisitor {
public:
    // The measuring-point folders, their ".Inf", ".Sam" and ".Dat" files
    // (at any depth), and the bytes these take counted as whole 4096-byte
    // blocks plus one block each.
    void CalculateUsedResources(const CVarnisArchiveFolder& folder, uint32_t& folders, uint32_t& files,
                                uint64_t& bytes) const;
    // Widens first and last (invalid: unset) over the archive's channels in
    // this sub-archive; with used bytes, `forecast` is when the remaining
    // space is used up at the rate the present data were written (from the
    // last data while they are at most a day old, else from now; at most
    // MaxTS). Without used bytes or without data the forecast stays.
    void CalculateTimes(const CVarnisArchiveFolder& folder, uint64_t usedBytes, CPQUTCTimeStamp& first,
                        CPQUTCTimeStamp& last, CPQUTCTimeStamp& forecast) const;
    // Appends the sub-archive's statistic lines (number, space, the forecast
    // for the active one, the data range of each measuring point) to the
    // statistic page's lines; nothing for a sub-archive without an archive.
    void VisitAndPrintStatistic(const CVarnisArchiveFolder& folder, std::vector<std::string>& lines) const;
};
