// Which sub-archive is written: switching on when the active one is full,
// in ring operation round to the oldest, cleared first.
#include "Varnis/archive/VarnisArchive.h"

#include "texts/MessageInserts.h"
#include "texts/VarnisResources.h"

#include "Varnis/params/VarnisParameterSet.h"

#include <algorithm>

namespace {

// Text numbers for LoadVarnisString; they must match the text resources. Each text gets one number
// as its insert: the sub-archive's, or 0 for kTextNoSwitch.
enum : unsigned {
    kTextFull = 64,
    kTextSwitched = 65,
    kTextNoSwitch = 66,
    kTextClearFailed = 70,
    kTextCleared = 71,
    kTextStillFull = 72,
};

} // namespace

void CVarnisArchive::RecordArchiveMessage(unsigned textId, long long number)
{
    WriteArchiveMessage(varnis::FormatInserts(varnis::LoadVarnisString(textId), {number}));
}

// Tries to make slot `index` the active sub-archive. False means that the caller should go on to
// the next slot: the slot is null, out of reach, cannot be cleared or is still full.
bool CVarnisArchive::TryActivationCandidate(CVarnisArchiveFolder* active, size_t index)
{
    CVarnisArchiveFolder* candidate = m_arrArchiveFolders[index].get();
    if (!candidate || !candidate->IsReachable())
        return false;
    // Whatever the candidate holds is deleted here, before it is known whether the switch will
    // succeed.
    if (!candidate->IsEmpty()) {
        if (!candidate->Clear()) {
            RecordArchiveMessage(kTextClearFailed, static_cast<long long>(index));
            return false;
        }
        RecordArchiveMessage(kTextCleared, static_cast<long long>(index));
    }
    // Asked only after clearing, because being empty does not rule out being full.
    if (candidate->IsFull()) {
        RecordArchiveMessage(kTextStillFull, static_cast<long long>(index));
        return false;
    }
    SwitchArchiveActivation(active, candidate);
    return true;
}

EVarnisErrors CVarnisArchive::CheckArchiveActivation()
{
    // Takes in changes to the project file before the active sub-archive is chosen. If the file
    // cannot be read, the check goes on with the lists in memory.
    UpdateArchiveFolders();
    CVarnisArchiveFolder* active = GetActiveArchiveFolder();
    if (!active)
        return VARNIS_NO_ACTIVE_ARCHIVE;
    GetArchiveMessageChannel();
    if (!active->IsFull())
        return VARNIS_OK;
    RecordArchiveMessage(kTextFull, active->GetNumber());
    // With slots 0 to 3 and 2 active, this pass tries 3, and ring operation then tries 0, 1, 2 and
    // 3. The active one is thus a candidate as well: an archive with a single sub-archive clears
    // it and goes on writing there.
    for (size_t i = static_cast<size_t>(active->GetNumber()) + 1; i < m_arrArchiveFolders.size(); ++i)
        if (TryActivationCandidate(active, i))
            return VARNIS_SWITCHED;
    if (m_bRoundTripArchive)
        for (size_t i = 0; i < m_arrArchiveFolders.size(); ++i)
            if (TryActivationCandidate(active, i))
                return VARNIS_SWITCHED;
    RecordArchiveMessage(kTextNoSwitch, 0);
    return VARNIS_ARCHIVE_FULL;
}

// Compares addresses, so a copy with the same number is not an own folder; null gives false.
bool CVarnisArchive::IsOwnFolder(const CVarnisArchiveFolder* folder) const
{
    return folder && std::any_of(m_arrArchiveFolders.begin(), m_arrArchiveFolders.end(),
                                 [&](const auto& own) { return own.get() == folder; });
}

EVarnisErrors CVarnisArchive::SwitchArchiveActivation(CVarnisArchiveFolder* old, CVarnisArchiveFolder* next)
{
    if (!IsOwnFolder(next) || (old && !IsOwnFolder(old)))
        return VARNIS_INVALID;
    if (!old)
        old = GetActiveArchiveFolder();
    RecordArchiveMessage(kTextSwitched, next->GetNumber());
    const std::string oldPath = old->GetPath();
    // One project write flips the flags: after any kill exactly one is active.
    old->SetActive(false);
    // Sets each flag outright, so exactly one is active afterwards even if several were set
    // before. It also covers the case where `old` and `next` are the same.
    for (const auto& folder : m_arrArchiveFolders)
        if (folder)
            folder->SetActive(folder.get() == next);
    const EVarnisErrors rc = Save();
    // Carries the measuring points' parameter sets over from the sub-archive being left, with
    // their time of validity unchanged. This runs even when Save has failed, whose result is still
    // returned.
    for (const auto& connector : m_arrConnectors) {
        if (!connector)
            continue;
        CVarnisParameterSet set = connector->GetCompleteParameterSet(oldPath);
        if (set.IsValid())
            SaveParameterSet(connector->GetGUID(), set.GetTimeOfValidity(), set);
    }
    return rc;
}
