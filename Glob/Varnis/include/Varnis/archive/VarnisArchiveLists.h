#pragma once
// The archive's lists: its sub-archives by number, the order in which they
// are read, its measuring-point objects, and the read locks taken in every
// sub-archive around a read. The archive object derives from it.
#include "Varnis/GUID.h"
#include "Varnis/archive/VarnisArchiveFolder.h"
#include "Varnis/records/VarnisErrors.h"

#include <memory>
#include <string>
#include <vector>

class CVarnisMeasuringPoint;

class CVarnisArchiveLists {
public:
    // Index = sub-archive number; numbers without a sub-archive hold null.
    using FolderArray = std::vector<std::unique_ptr<CVarnisArchiveFolder>>;

    CVarnisArchiveLists();
    ~CVarnisArchiveLists();
    CVarnisArchiveLists(const CVarnisArchiveLists&) = delete;
    CVarnisArchiveLists& operator=(const CVarnisArchiveLists&) = delete;

    // The first active sub-archive by number. When none is active, the first
    // one is made active (in memory only) and returned; null without any.
    CVarnisArchiveFolder* GetActiveArchiveFolder();
    // The sub-archive of this number; null for a hole or beyond the array.
    CVarnisArchiveFolder* GetArchiveFolder(size_t number) const
    {
        return number < m_arrArchiveFolders.size() ? m_arrArchiveFolders[number].get() : nullptr;
    }
    // Rebuilds and returns the reading order: by number; in round-trip
    // operation from the one after the active sub-archive round to the
    // active one (oldest data first, the active one last).
    const std::vector<CVarnisArchiveFolder*>& GetArrayOfArchiveFolders();

    // The object of this GUID and root path (exact comparison), made and
    // listed when there is none yet.
    CVarnisMeasuringPoint* CreateMeasuringPoint(const GUID& guid, const std::string& rootPath);
    // Deletes a listed object; nothing for one that is not listed.
    void DeleteMeasuringPoint(CVarnisMeasuringPoint* point);

    // One handle per sub-archive number (null where none stands). 503 when a
    // lock file cannot be made: the entries from there on are null and the
    // locks taken stay for RemoveReadLock. A time-out exception releases
    // what was taken and passes on.
    EVarnisErrors CreateReadLock(std::vector<void*>& handles);
    // Releases every lock of the array and empties it. Tries them all, then
    // throws CVarnisException when any release threw (the array is kept).
    void RemoveReadLock(std::vector<void*>& handles);

protected:
    FolderArray m_arrArchiveFolders;
    std::vector<CVarnisArchiveFolder*> m_arrOrderedArchiveFolders; // not owned
    std::vector<std::unique_ptr<CVarnisMeasuringPoint>> m_arrMeasuringPoints;
    bool m_bRoundTripArchive = false;
};
