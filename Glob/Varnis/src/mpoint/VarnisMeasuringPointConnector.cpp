/*
 * Joins what one measuring point has in the folders of an archive: a CVarnisMeasuringPoint per
 * folder and a CVarnisChannelConnector per channel id across the folders. Both lists are built at
 * the first request by scanning the folders under the archive's read lock, and Refresh brings them
 * up to date later. Channels are owned here, while measuring points are created and deleted by the
 * archive. Queries run over the lists and merge the answers; several of them return
 * VARNIS_UNKNOWN_CONTENT when a file could not be read, though the output may still hold what was
 * readable.
 */
#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/mpoint/VarnisMeasuringPoint.h"
#include "Varnis/samples/VarnisSample.h"
#include "channel/FolderPaths.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

bool AnyUnreadable(const std::vector<CVarnisChannelConnector*>& channels)
{
    return std::any_of(channels.begin(), channels.end(),
                       [](const CVarnisChannelConnector* c) { return c->HasUnreadableFile(); });
}

bool AnyDamaged(const std::vector<CVarnisMeasuringPoint*>& points)
{
    return std::any_of(points.begin(), points.end(), [](const CVarnisMeasuringPoint* p) { return p->IsDamaged(); });
}

} // namespace

// The deletion stands here because delete needs the complete channel connector type, which this
// file includes.
void CVarnisMeasuringPointConnector::ChannelConnectorDeleter::operator()(CVarnisChannelConnector* c) const
{
    delete c;
}

CVarnisMeasuringPointConnector::~CVarnisMeasuringPointConnector() = default;

EVarnisErrors CVarnisMeasuringPointConnector::Init(const GUID& guid, CVarnisArchive* archive)
{
    m_guid = guid;
    m_pArchive = archive;
    return VARNIS_OK;
}

// The list is built at the first call. The reference is to the live vector, so adding a connector
// while walking it invalidates the iterators.
const std::vector<CVarnisChannelConnector*>& CVarnisMeasuringPointConnector::GetArrayChannels()
{
    InitChannelConnectorArray();
    return *m_pChannelConnectors;
}

const std::vector<CVarnisMeasuringPoint*>& CVarnisMeasuringPointConnector::GetArrayMeasuringPoints()
{
    InitMeasuringPointArray();
    return *m_pMeasuringPoints;
}

std::vector<std::string> CVarnisMeasuringPointConnector::FolderPaths() const
{
    std::vector<std::string> paths;
    if (!m_pArchive)
        return paths;
    // A null folder becomes an empty string, which keeps the positions the same as in the
    // archive's list; the scans skip empty paths.
    for (const CVarnisArchiveFolder* folder : m_pArchive->GetArrayOfArchiveFolders())
        paths.push_back(folder ? folder->GetPath() : std::string());
    return paths;
}

std::string CVarnisMeasuringPointConnector::GetActiveFolderPath() const
{
    const CVarnisArchiveFolder* active = m_pArchive ? m_pArchive->GetActiveArchiveFolder() : nullptr;
    return active ? active->GetPath() : std::string();
}

// Runs `scan` between taking and releasing the archive's read lock. Without an archive, or when
// the lock fails, `scan` does not run and the caller gets no sign of it.
void CVarnisMeasuringPointConnector::UnderReadLock(const std::function<void()>& scan)
{
    if (!m_pArchive)
        return;
    std::vector<void*> locks;
    if (m_pArchive->CreateReadLock(locks) != VARNIS_OK) {
        // The same vector goes back to RemoveReadLock on all three ways out: lock failed, scan
        // threw, scan done.
        m_pArchive->RemoveReadLock(locks);
        return;
    }
    try {
        scan();
    } catch (...) {
        m_pArchive->RemoveReadLock(locks);
        throw;
    }
    m_pArchive->RemoveReadLock(locks);
}

// Gives the measuring point of a folder and has the archive create it when the list has none. Null
// comes back without an archive or when the creation gives null.
CVarnisMeasuringPoint* CVarnisMeasuringPointConnector::GetMeasuringPoint(const std::string& folderPath)
{
    // During the first scan this method is called while the list is being filled. The vector
    // exists by then, so the scan is not started again.
    if (!m_pMeasuringPoints)
        InitMeasuringPointArray();
    auto& points = *m_pMeasuringPoints;
    for (auto it = points.rbegin(); it != points.rend(); ++it)
        if ((*it)->GetRootPath() == folderPath)
            return *it;
    if (!m_pArchive)
        return nullptr;
    CVarnisMeasuringPoint* point = m_pArchive->CreateMeasuringPoint(m_guid, folderPath);
    if (point)
        points.push_back(point);
    return point;
}

CVarnisMeasuringPoint* CVarnisMeasuringPointConnector::GetActiveMeasuringPoint()
{
    const std::string active = GetActiveFolderPath();
    // An empty path means no active folder; passing it on would ask the archive for a point
    // without a folder.
    return active.empty() ? nullptr : GetMeasuringPoint(active);
}

std::string CVarnisMeasuringPointConnector::GetName()
{
    const CVarnisParameterSet set = GetParameterSet(CPQUTCTimeStamp::GetCurrentUTCTime());
    std::string name;
    // Falls back to the GUID text when no set is in force now or the set has no name parameter.
    if (set.IsValid() && set.GetParameter("MeasuringPointName", name) == VARNIS_OK)
        return name;
    return GUIDToString(m_guid);
}

CVarnisParameterSet CVarnisMeasuringPointConnector::GetParameterSet(const CPQUTCTimeStamp& time)
{
    // Writing may go back to a sub-archive written before: the newest set up
    // to `time` of any of them is in force (of equal times, the later one's).
    const auto& points = GetArrayMeasuringPoints();
    std::optional<CVarnisParameterSet> best; // a handle, as the measuring point gave it
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
        CVarnisParameterSet set = (*it)->GetParameterSet(time);
        if (!set.IsValid())
            continue;
        // Points are walked from last to first and only a strictly newer set replaces the best.
        // With sets of 200 s in point A and 150 s in a later point B, A wins; with 200 s in both,
        // B was met first and stays.
        if (!best ||
            set.GetTimeOfValidity().GetSecondsSince1970() > best->GetTimeOfValidity().GetSecondsSince1970())
            best.emplace(set);
    }
    return best ? *best : CVarnisParameterSet::GetInvalidHandle();
}

// Looks for an exactly equal path among the known points and, unlike GetMeasuringPoint, creates
// none.
CVarnisParameterSet CVarnisMeasuringPointConnector::GetCompleteParameterSet(const std::string& folderPath)
{
    for (CVarnisMeasuringPoint* point : GetArrayMeasuringPoints())
        if (point->GetRootPath() == folderPath)
            return point->GetCompleteParameterSet();
    return CVarnisParameterSet::GetInvalidHandle();
}

CPQLocalTimeStamp CVarnisMeasuringPointConnector::GetLocalDateTime(const CPQUTCTimeStamp& time)
{
    const auto& points = GetArrayMeasuringPoints();
    if (points.empty())
        return CPQLocalTimeStamp::InvalidTS();
    // The first measuring point decides the conversion for all of them.
    return points.front()->GetLocalDateTime(time);
}

CVarnisChannelConnector* CVarnisMeasuringPointConnector::GetChannelConnector(const SChannelID& id)
{
    for (CVarnisChannelConnector* c : GetArrayChannels())
        if (c->GetChannelID().GetDWORD() == id.GetDWORD())
            return c;
    return nullptr;
}

// Looks into the map without building it, so InitChannelConnectorArray has to run first; otherwise
// known channels may seem missing.
CVarnisChannelConnector* CVarnisMeasuringPointConnector::Find(const SChannelID& id) const
{
    const auto it = m_mapChannelConnectors.find(id.GetDWORD());
    return it == m_mapChannelConnectors.end() ? nullptr : it->second;
}

int CVarnisMeasuringPointConnector::GetArrayChannelsIDs(std::vector<SChannelID>& ids)
{
    const auto& channels = GetArrayChannels();
    // The ids are appended to what the caller passed in, and they are filled in even when the
    // result is VARNIS_UNKNOWN_CONTENT.
    for (CVarnisChannelConnector* c : channels)
        ids.push_back(c->GetChannelID());
    return AnyUnreadable(channels) ? VARNIS_UNKNOWN_CONTENT : VARNIS_OK;
}

// Enters a connector in the owning list, the ordered list and the map by id, which must stay in
// step. The ordered list must already exist, and the plain pointer is taken before the move
// empties `connector`.
CVarnisChannelConnector* CVarnisMeasuringPointConnector::AddChannelConnector(ChannelConnectorPtr connector)
{
    CVarnisChannelConnector* c = connector.get();
    m_ownedChannelConnectors.push_back(std::move(connector));
    m_pChannelConnectors->push_back(c);
    m_mapChannelConnectors[c->GetChannelID().GetDWORD()] = c;
    return c;
}

CVarnisChannel* CVarnisMeasuringPointConnector::GetActiveChannel(const SChannelID& id)
{
    InitChannelConnectorArray();
    // A known channel's connector chooses its active channel itself; an unknown id gets a new one
    // in the active folder.
    if (CVarnisChannelConnector* c = Find(id))
        return c->GetActiveChannel();
    const std::string active = GetActiveFolderPath();
    if (active.empty())
        return nullptr;
    return CreateChannel(id, active);
}

CVarnisChannel* CVarnisMeasuringPointConnector::CreateChannel(const SChannelID& id, const std::string& folderPath)
{
    InitChannelConnectorArray();
    if (CVarnisChannelConnector* c = Find(id))
        return c->CreateChannel(folderPath);
    ChannelConnectorPtr c(new CVarnisChannelConnector(*this));
    // The connector is entered only after Init succeeds; on failure the owning pointer frees it
    // and the lists stay as they were.
    if (c->Init(m_guid, id, FolderPaths()) != VARNIS_OK)
        return nullptr;
    return AddChannelConnector(std::move(c))->CreateChannel(folderPath);
}

EVarnisErrors CVarnisMeasuringPointConnector::GetTimeRange(const SChannelID& id, CPQUTCTimeStamp& start,
                                                           CPQUTCTimeStamp& end)
{
    InitChannelConnectorArray();
    CVarnisChannelConnector* c = Find(id);
    if (!c)
        return VARNIS_FAILED;
    const int rc = c->GetTimeRange(start, end);
    // An unreadable file outweighs the connector's own result, even a good one; start and end keep
    // what was found.
    return c->HasUnreadableFile() ? VARNIS_UNKNOWN_CONTENT : EVarnisErrors(rc);
}

// Widens start and end over all channels, then raises the start to the earliest parameter set.
// Without channels both stay as the caller passed them.
EVarnisErrors CVarnisMeasuringPointConnector::GetTimeRange(CPQUTCTimeStamp& start, CPQUTCTimeStamp& end)
{
    const auto& channels = GetArrayChannels();
    // A file that cannot be read leaves out what it holds, parameter sets too.
    const bool damaged = AnyUnreadable(channels) || AnyDamaged(GetArrayMeasuringPoints());
    // Every return below goes through this, so damage found at the beginning replaces any other
    // result.
    const auto told = [damaged](EVarnisErrors rc) { return damaged ? VARNIS_UNKNOWN_CONTENT : rc; };
    if (channels.empty())
        return told(VARNIS_OK);
    // Stays VARNIS_INVALID unless at least one channel gives a range.
    EVarnisErrors result = VARNIS_INVALID;
    for (CVarnisChannelConnector* c : channels) // each widens start..end by its valid ranges
        if (c->GetTimeRange(start, end) == VARNIS_OK)
            result = VARNIS_OK;
    if (result != VARNIS_OK)
        return told(result);
    // The data begin no earlier than the first parameter set of any measuring
    // point. Without any set there is no such bound (the range stays whole).
    CPQUTCTimeStamp t = end;
    bool bounded = false;
    for (CVarnisMeasuringPoint* point : GetArrayMeasuringPoints()) {
        const auto& stamps = point->GetTimeStampArray();
        if (stamps.empty())
            continue;
        const CPQUTCTimeStamp first = SVarnisTimeStampInMsec(stamps.front(), 0).GetUTCTimeStamp();
        bounded = true;
        if (t > first)
            t = first;
    }
    // For a range of 100 to 900 and first sets at 300 and 250, t becomes 250 and so does the
    // start. A first set at 50 leaves the start at 100; one at 1000 leaves t at 900, so the start
    // never passes the end.
    if (bounded && t > start)
        start = t;
    return told(VARNIS_OK);
}

EVarnisErrors CVarnisMeasuringPointConnector::IsEmpty(const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end,
                                                      int& empty)
{
    const auto& channels = GetArrayChannels();
    // Worked out before the loop, so that even a "not empty" found at the first channel carries
    // the warning about unreadable files.
    const EVarnisErrors result = AnyUnreadable(channels) ? VARNIS_UNKNOWN_CONTENT : VARNIS_OK;
    for (CVarnisChannelConnector* c : channels) {
        const int rc = c->IsEmpty(start, end, empty);
        if (rc != VARNIS_OK)
            return EVarnisErrors(rc);
        // One channel with data settles the answer; the remaining ones are not asked.
        if (empty == 0)
            return result;
    }
    empty = 1;
    return result;
}

EVarnisErrors CVarnisMeasuringPointConnector::IsEmpty(const SChannelID& id, const CPQUTCTimeStamp& start,
                                                      const CPQUTCTimeStamp& end, int& empty)
{
    InitChannelConnectorArray();
    CVarnisChannelConnector* c = Find(id);
    if (!c)
        return VARNIS_FAILED;
    const int rc = c->IsEmpty(start, end, empty);
    // Here a failure of the query itself is kept, and an unreadable file only replaces VARNIS_OK.
    return rc == VARNIS_OK && c->HasUnreadableFile() ? VARNIS_UNKNOWN_CONTENT : EVarnisErrors(rc);
}

EVarnisErrors CVarnisMeasuringPointConnector::GetSamplesForTimeRange(const SChannelID& id,
                                                                     const CPQUTCTimeStamp& start,
                                                                     const CPQUTCTimeStamp& end,
                                                                     CVarnisSampleArray& samples)
{
    EVarnisErrors result = VARNIS_OK;
    for (CVarnisChannelConnector* c : GetArrayChannels()) {
        if (c->GetChannelID() != id)
            continue;
        const int rc = c->GetSamplesForTimeRange(start, end, samples, true);
        // The first result other than VARNIS_OK is kept while the loop goes on. An id without a
        // connector gives VARNIS_OK and adds no samples, where IsEmpty by id gives VARNIS_FAILED.
        if (result == VARNIS_OK)
            result = static_cast<EVarnisErrors>(rc);
    }
    return result;
}

void CVarnisMeasuringPointConnector::InitMeasuringPointArray()
{
    if (m_pMeasuringPoints)
        return;
    // The empty vector must be there before the scan: GetMeasuringPoint, called from the scan,
    // would otherwise come back here without end.
    m_pMeasuringPoints = std::make_unique<std::vector<CVarnisMeasuringPoint*>>();
    UpdateMeasuringPointArray();
}

void CVarnisMeasuringPointConnector::InitChannelConnectorArray()
{
    if (m_pChannelConnectors)
        return;
    // Set before the scan, because AddChannelConnector appends to it.
    m_pChannelConnectors = std::make_unique<std::vector<CVarnisChannelConnector*>>();
    UpdateChannelConnectorArray();
}

// Two kinds of scan: the first build takes a folder as soon as the measuring point's directory
// exists, a refresh takes only folders not yet known that hold "ConfData.Inf".
void CVarnisMeasuringPointConnector::ScanMeasuringPoints(bool onlyNewWithFile)
{
    UnderReadLock([&] {
        const std::string guid = GUIDToString(m_guid);
        for (const std::string& folder : FolderPaths()) {
            if (folder.empty())
                continue;
            const std::string mpFolder = folder + "/" + guid;
            if (!onlyNewWithFile) {
                if (PathExists(mpFolder))
                    GetMeasuringPoint(folder);
                continue;
            }
            const auto& points = *m_pMeasuringPoints;
            const bool known = std::any_of(points.begin(), points.end(),
                                           [&](CVarnisMeasuringPoint* p) { return p->GetRootPath() == folder; });
            if (!known && PathExists(mpFolder + "/ConfData.Inf"))
                GetMeasuringPoint(folder);
        }
    });
}

void CVarnisMeasuringPointConnector::UpdateMeasuringPointArray()
{
    ScanMeasuringPoints(false);
}

void CVarnisMeasuringPointConnector::RefreshMeasuringPointArray()
{
    ScanMeasuringPoints(true);
}

// Finds channels by their samples files and adds a connector for ids not yet known. `refresh`
// chooses whether a new connector is set up by Refresh or by Init.
void CVarnisMeasuringPointConnector::ScanChannels(bool refresh)
{
    UnderReadLock([&] {
        const std::string guid = GUIDToString(m_guid);
        const std::vector<std::string> folders = FolderPaths();
        for (const std::string& folder : folders) {
            if (folder.empty())
                continue;
            const std::string mpFolder = folder + "/" + guid;
            std::vector<std::string> files;
            FindFiles(mpFolder, files, "*.sam", false);
            for (const std::string& file : files) {
                std::string name = file.substr(mpFolder.size() + 1);
                // Lower case lets "0001A0B0.SAM" pass the pattern below.
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
                unsigned long dw = 0;
                char tail = 0;
                // sscanf does not report whether text behind the last conversion matched, so the
                // final letter is read as a conversion and compared. "00000102.sam" has 12
                // characters and gives id 0x102 with tail 'm'.
                if (name.size() != 12 || std::sscanf(name.c_str(), "%08lx.sa%c", &dw, &tail) != 2 || tail != 'm')
                    continue;
                const SChannelID id(dw);
                // The same channel may have files in several folders. The connector made for the
                // first one gets the whole folder list, so later files add nothing.
                if (Find(id))
                    continue;
                ChannelConnectorPtr c(new CVarnisChannelConnector(*this));
                if (refresh)
                    c->Refresh(m_guid, id, folders);
                else
                    c->Init(m_guid, id, folders);
                AddChannelConnector(std::move(c));
            }
        }
    });
}

void CVarnisMeasuringPointConnector::UpdateChannelConnectorArray()
{
    ScanChannels(false);
}

void CVarnisMeasuringPointConnector::RefreshChannelConnectorArray()
{
    ScanChannels(true);
}

void CVarnisMeasuringPointConnector::DropMeasuringPoint(CVarnisMeasuringPoint* point)
{
    // The archive created the point, so it deletes it; the pointer must have left the list before
    // and must not be used afterwards.
    if (m_pArchive)
        m_pArchive->DeleteMeasuringPoint(point);
}

// Points are refreshed and dropped first, then new ones are looked for. A dropped point whose
// folder still has "ConfData.Inf" is therefore created anew by the scan.
EVarnisErrors CVarnisMeasuringPointConnector::Refresh()
{
    if (m_pMeasuringPoints) {
        auto& points = *m_pMeasuringPoints;
        std::vector<size_t> gone;
        for (size_t i = 0; i < points.size(); ++i)
            if (points[i]->Refresh() != VARNIS_OK)
                gone.push_back(i);
        // Erasing from the highest index keeps the lower ones right: with 1 and 3 gone, removing 1
        // first would move the point at 3 to 2.
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
            CVarnisMeasuringPoint* point = points[*it];
            points.erase(points.begin() + static_cast<long>(*it));
            DropMeasuringPoint(point);
        }
    } else {
        m_pMeasuringPoints = std::make_unique<std::vector<CVarnisMeasuringPoint*>>();
    }
    RefreshMeasuringPointArray();
    if (m_pChannelConnectors) {
        const std::vector<std::string> folders = FolderPaths();
        // Known connectors are refreshed before the scan adds new ones, which are set up in the
        // scan and need no second refresh.
        for (CVarnisChannelConnector* c : *m_pChannelConnectors)
            c->Refresh(folders);
    } else {
        m_pChannelConnectors = std::make_unique<std::vector<CVarnisChannelConnector*>>();
    }
    RefreshChannelConnectorArray();
    return VARNIS_OK;
}

// Channel connectors stay in the list and drop what they hold of the folder; measuring points of
// the folder are removed altogether. Lists not built yet are left unbuilt.
void CVarnisMeasuringPointConnector::RemoveArchiveFolderObjects(const std::string& folderPath)
{
    if (m_pChannelConnectors)
        for (CVarnisChannelConnector* c : *m_pChannelConnectors)
            c->RemoveArchiveFolderObjects(folderPath);
    if (!m_pMeasuringPoints)
        return;
    auto& points = *m_pMeasuringPoints;
    const std::string key = varnis::FolderKey(folderPath);
    // Counts down so that an erase does not shift entries still to be visited. The test comes
    // before the decrement takes effect: size 2 visits 1, then 0, and size 0 visits nothing.
    for (size_t i = points.size(); i-- > 0;) {
        // Paths are compared by their folder keys here, not character by character as in
        // GetMeasuringPoint.
        if (varnis::FolderKey(points[i]->GetRootPath()) != key)
            continue;
        CVarnisMeasuringPoint* point = points[i];
        points.erase(points.begin() + static_cast<long>(i));
        DropMeasuringPoint(point);
    }
}
