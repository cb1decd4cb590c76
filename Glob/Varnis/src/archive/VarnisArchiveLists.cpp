/*
 * Owns the sub-archive folders and measuring points of an archive and hands out raw pointers to
 * them. A folder's index is its slot number and a slot may be empty, so the loops here test for
 * null before using a folder. GetActiveArchiveFolder picks the folder to write to, and
 * GetArrayOfArchiveFolders builds the reading order from it. CreateReadLock and RemoveReadLock
 * work as a pair on a handle vector that runs parallel to the folder slots.
 */
#include "Varnis/archive/VarnisArchiveLists.h"

#include "Varnis/VarnisException.h"
#include "Varnis/mpoint/VarnisMeasuringPoint.h"

#include <algorithm>

CVarnisArchiveLists::CVarnisArchiveLists() = default;
CVarnisArchiveLists::~CVarnisArchiveLists() = default;

CVarnisArchiveFolder* CVarnisArchiveLists::GetActiveArchiveFolder()
{
    CVarnisArchiveFolder* first = nullptr;
    for (const auto& folder : m_arrArchiveFolders) {
        if (!folder)
            continue;
        if (folder->IsActive())
            return folder.get();
        if (!first)
            first = folder.get();
    }
    // No folder says it is active, so the lowest occupied slot becomes active; with no folder at
    // all the result is null.
    if (first)
        first->SetActive(true); // in memory; the project file keeps what it says
    return first;
}

// The returned reference is to a member that the next call rebuilds, so a caller that needs the
// order for longer must copy it.
const std::vector<CVarnisArchiveFolder*>& CVarnisArchiveLists::GetArrayOfArchiveFolders()
{
    m_arrOrderedArchiveFolders.clear();
    size_t start = 0; // the first number in reading order
    if (m_bRoundTripArchive) {
        const CVarnisArchiveFolder* active = GetActiveArchiveFolder();
        if (!active)
            return m_arrOrderedArchiveFolders;
        const auto at = std::find_if(m_arrArchiveFolders.begin(), m_arrArchiveFolders.end(),
                                     [&](const auto& f) { return f.get() == active; });
        // Reading starts just behind the active folder and wraps, which puts the active one last.
        // With 4 slots, slot 0 empty and 2 active, start is 3 and the order is 3, 1, 2. If the
        // last slot is active, start equals count and the modulo brings it back to 0.
        start = static_cast<size_t>(at - m_arrArchiveFolders.begin()) + 1;
    }
    const size_t count = m_arrArchiveFolders.size();
    for (size_t k = 0; k < count; ++k)
        if (const auto& folder = m_arrArchiveFolders[(start + k) % count])
            m_arrOrderedArchiveFolders.push_back(folder.get());
    return m_arrOrderedArchiveFolders;
}

CVarnisMeasuringPoint* CVarnisArchiveLists::CreateMeasuringPoint(const GUID& guid, const std::string& rootPath)
{
    for (const auto& point : m_arrMeasuringPoints)
        if (point && point->GetGUID() == guid && point->GetRootPath() == rootPath)
            return point.get();
    std::unique_ptr<CVarnisMeasuringPoint> point(new CVarnisMeasuringPoint());
    point->Init(guid, rootPath); // a point whose folder cannot be made is still listed
    m_arrMeasuringPoints.push_back(std::move(point));
    return m_arrMeasuringPoints.back().get();
}

// Destroys the point, so pointers to it are dead afterwards; a pointer that is not listed changes
// nothing.
void CVarnisArchiveLists::DeleteMeasuringPoint(CVarnisMeasuringPoint* point)
{
    const auto at = std::find_if(m_arrMeasuringPoints.begin(), m_arrMeasuringPoints.end(),
                                 [&](const auto& p) { return p.get() == point; });
    if (at != m_arrMeasuringPoints.end())
        m_arrMeasuringPoints.erase(at);
}

EVarnisErrors CVarnisArchiveLists::CreateReadLock(std::vector<void*>& handles)
{
    // One handle for each slot; null marks a slot that is empty or not locked yet.
    handles.assign(m_arrArchiveFolders.size(), nullptr);
    for (size_t i = 0; i < m_arrArchiveFolders.size(); ++i) {
        if (!m_arrArchiveFolders[i])
            continue;
        void* handle = nullptr;
        try {
            if (!m_arrArchiveFolders[i]->CreateReadLock(handle))
                return VARNIS_LOCKED; // what was taken stays for RemoveReadLock
        } catch (const CVarnisException&) {
            RemoveReadLock(handles);
            throw;
        }
        handles[i] = handle;
    }
    return VARNIS_OK;
}

void CVarnisArchiveLists::RemoveReadLock(std::vector<void*>& handles)
{
    // A failed release is only noted, so the remaining handles are still released before the
    // exception is thrown.
    bool failed = false;
    for (size_t i = 0; i < handles.size(); ++i) {
        if (!handles[i])
            continue;
        try {
            // A handle whose sub-archive went with a refresh is released too:
            // a lock file stays alive for as long as its handle lives.
            if (i < m_arrArchiveFolders.size() && m_arrArchiveFolders[i])
                m_arrArchiveFolders[i]->RemoveReadLock(handles[i]);
            else
                CVarnisArchiveFolder::ReleaseLockHandle(handles[i]);
        } catch (const std::exception&) {
            failed = true;
        }
    }
    if (failed)
        CVarnisException::Throw("*.Read", "CVarnisArchive::RemoveReadLock minimum one remove failed.");
    handles.clear();
}
