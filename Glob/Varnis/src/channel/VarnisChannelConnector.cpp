/*
 * Holds the channel objects of one measuring channel, at most one per archive folder, and lets
 * callers query them as if they were one continuous record. Folder lists go through a shared
 * routine that sets up the missing channels and remembers folders whose files could not be read.
 * Time range, emptiness and sample queries then run across these channels, with samples gathered
 * in time order. The channel list owns the objects, while the folder map and the last active
 * pointer only refer to them, so whatever removes channels must also clear those two. The GUID and
 * channel ID have to be stored before any channel is set up, because each one receives them.
 */
#include "Varnis/channel/VarnisChannelConnector.h"

#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"
#include "Varnis/records/VarnisErrors.h"
#include "Varnis/samples/VarnisSample.h"
#include "channel/FolderPaths.h"

#include <algorithm>

CVarnisChannelConnector::~CVarnisChannelConnector() = default;

int CVarnisChannelConnector::Init(const GUID& guid, const SChannelID& id, const std::vector<std::string>& folders)
{
    // Stored before the folders are processed, since the set-up lambda reads both members.
    m_guid = guid;
    m_ChannelID = id;
    UpdateChannelArray(folders);
    return VARNIS_OK;
}

namespace {

// What setting up a channel from a samples file that is there but cannot be
// read gives (the file logs why).
bool IsUnreadable(int rc)
{
    return rc == VARNIS_SHORT_READ || rc == VARNIS_UNKNOWN_CONTENT || rc == VARNIS_INVALID;
}

} // namespace

// Only ever adds: a folder that already has a channel is skipped, so calling again with a longer
// list sets up just the new ones. This also covers a folder listed twice, as the second entry
// finds the channel added for the first. The setUp callable chooses between Init and Refresh and
// returns a VARNIS code.
template <class SetUp>
void CVarnisChannelConnector::AddChannels(const std::vector<std::string>& folders, SetUp&& setUp)
{
    for (const std::string& folder : folders) {
        if (folder.empty() || GetChannel(folder))
            continue;
        auto channel = std::make_unique<CVarnisChannel>();
        const int rc = setUp(*channel, varnis::TrimFolder(folder));
        if (rc == VARNIS_OK) {
            m_UnreadableFolders.erase(varnis::FolderKey(folder));
            m_Channels.push_back(std::move(channel));
        } else if (IsUnreadable(rc)) {
            // The folder gets no channel but is remembered, and a later successful set-up takes it
            // off again. Any other failure code leaves no trace here, and the channel object is
            // simply freed.
            m_UnreadableFolders.insert(varnis::FolderKey(folder));
        }
    }
}

void CVarnisChannelConnector::UpdateChannelArray(const std::vector<std::string>& folders)
{
    AddChannels(folders, [this](CVarnisChannel& c, const std::string& folder) {
        return c.Init(folder, m_guid, m_ChannelID, "", 0, 0, 0, 0);
    });
}

// Unlike the overload that takes only folders, this keeps the channels already present and
// refreshes only folders that have none yet.
int CVarnisChannelConnector::Refresh(const GUID& guid, const SChannelID& id, const std::vector<std::string>& folders)
{
    m_guid = guid;
    m_ChannelID = id;
    RefreshChannelArray(folders);
    return VARNIS_OK;
}

void CVarnisChannelConnector::RefreshChannelArray(const std::vector<std::string>& folders)
{
    AddChannels(folders, [this](CVarnisChannel& c, const std::string& folder) {
        return c.Refresh(folder, m_guid, m_ChannelID, "", 0, 0, 0, 0);
    });
}

void CVarnisChannelConnector::Refresh(const std::vector<std::string>& folders)
{
    // The map and the last active pointer refer to objects that m_Channels.clear() destroys, so
    // they go as well. The stored GUID and channel ID are reused for the rebuild.
    m_FolderMap.clear();
    m_pLastActive = nullptr;
    m_Channels.clear();
    m_UnreadableFolders.clear();
    RefreshChannelArray(folders);
}

void CVarnisChannelConnector::RemoveArchiveFolderObjects(const std::string& folderPath)
{
    std::erase_if(m_Channels, [&](const std::unique_ptr<CVarnisChannel>& c) {
        return varnis::IsInFolder(c->GetMeasuringPointPath(), folderPath);
    });
    m_UnreadableFolders.erase(varnis::FolderKey(folderPath));
    // Cleared explicitly because GetActiveChannel detects a stale map only by its size: one
    // channel removed and another added would leave the count equal and a dangling pointer in the
    // map.
    m_FolderMap.clear();
    m_pLastActive = nullptr;
}

CVarnisChannel* CVarnisChannelConnector::GetChannel(const std::string& folderPath) const
{
    for (const auto& c : m_Channels)
        if (varnis::IsInFolder(c->GetMeasuringPointPath(), folderPath))
            return c.get();
    return nullptr;
}

// Returns the existing channel if the folder has one, otherwise creates and closes a new one. On
// failure it returns null and the list stays unchanged. The returned pointer survives later growth
// of the list, because the vector moves only the unique_ptrs.
CVarnisChannel* CVarnisChannelConnector::CreateChannel(const std::string& folderPath)
{
    if (CVarnisChannel* existing = GetChannel(folderPath))
        return existing;
    auto channel = std::make_unique<CVarnisChannel>();
    if (channel->Create(varnis::TrimFolder(folderPath), m_guid, m_ChannelID, "", 0, 0, 0, 0) != VARNIS_OK)
        return nullptr;
    if (channel->Close() != VARNIS_OK)
        return nullptr;
    m_UnreadableFolders.erase(varnis::FolderKey(folderPath)); // the files there are new
    m_Channels.push_back(std::move(channel));
    return m_Channels.back().get();
}

CVarnisChannel* CVarnisChannelConnector::GetActiveChannel()
{
    const std::string active = m_rConnector.GetActiveFolderPath();
    if (active.empty())
        return nullptr;
    // A differing size means channels were added since the map was built, for example two entries
    // against three channels. The map is then rebuilt, keyed by the folder that contains each
    // channel's measuring point path.
    if (m_FolderMap.size() != m_Channels.size()) {
        m_FolderMap.clear();
        m_pLastActive = nullptr;
        for (const auto& c : m_Channels)
            m_FolderMap[varnis::FolderKey(varnis::ParentFolder(c->GetMeasuringPointPath()))] = c.get();
    }
    // Shortcut for repeated calls with the same active folder, which saves building the folder key
    // and the lookup.
    if (m_pLastActive && active == m_strLastActive)
        return m_pLastActive;
    const auto found = m_FolderMap.find(varnis::FolderKey(active));
    if (found != m_FolderMap.end()) {
        m_strLastActive = active;
        m_pLastActive = found->second;
        return found->second;
    }
    return CreateChannel(active);
}

// Widens the range passed in instead of replacing it, so callers wanting only this connector's
// range pass invalid stamps. Channels covering 08:00 to 09:00 and 10:00 to 12:00 then give 08:00
// to 12:00, with the gap not shown. If no channel has a valid range, both stamps stay as they were
// and the result is VARNIS_INVALID.
int CVarnisChannelConnector::GetTimeRange(CPQUTCTimeStamp& start, CPQUTCTimeStamp& end) const
{
    bool taken = false;
    for (const auto& c : m_Channels) {
        CPQUTCTimeStamp s = CPQUTCTimeStamp::InvalidTS(), e = s;
        if (c->GetTimeRange(s, e) != VARNIS_OK || s.IsInvalidTS() || e.IsInvalidTS())
            continue;
        if (start.IsInvalidTS() || start > s)
            start = s;
        if (end.IsInvalidTS() || end < e)
            end = e;
        taken = true;
    }
    return taken ? VARNIS_OK : VARNIS_INVALID;
}

// Stops at the first channel with data, so an error in a later channel goes unseen. When an error
// is returned, the output is not set. Without channels the range counts as empty.
int CVarnisChannelConnector::IsEmpty(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to, int& empty) const
{
    for (const auto& c : m_Channels) {
        bool channelEmpty = true;
        const int rc = c->IsEmpty(from, to, channelEmpty);
        if (rc != VARNIS_OK)
            return rc;
        if (!channelEmpty) {
            empty = 0;
            return VARNIS_OK;
        }
    }
    empty = 1;
    return VARNIS_OK;
}

std::vector<const CVarnisChannel*> CVarnisChannelConnector::TimeOrdered() const
{
    struct Entry {
        CPQUTCTimeStamp start;
        const CVarnisChannel* channel;
    };
    std::vector<Entry> entries;
    for (const auto& c : m_Channels) {
        CPQUTCTimeStamp s = CPQUTCTimeStamp::InvalidTS(), e = s;
        // A channel without a readable range is kept but sorted to the end.
        if (c->GetTimeRange(s, e) != VARNIS_OK)
            s = CPQUTCTimeStamp::InvalidTS();
        entries.push_back({s, c.get()});
    }
    // InvalidTS orders after every valid stamp.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.start < b.start; });
    std::vector<const CVarnisChannel*> ordered;
    for (const Entry& e : entries)
        ordered.push_back(e.channel);
    return ordered;
}

namespace {

// Averaged values end before `to`; events, binary values and messages may start at it.
bool StartsOutside(const SChannelID& id, const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& to)
{
    // With `to` at 10:00, a mean value block starting at 10:00 is outside, while an event at
    // exactly 10:00 still belongs to the range.
    switch (id.GetMeasurementValueType()) {
    case MVT_Undefined:
    case MVT_Mean:
    case MVT_Minimum:
    case MVT_Maximum:
    case MVT_Interval: return start >= to;
    default: return start > to;
    }
}

// The channel's blocks by their start: a later batch may carry earlier events.
std::vector<long> BlocksByStart(const CVarnisChannel& c)
{
    std::vector<std::pair<CPQUTCTimeStamp, long>> starts;
    for (long b = 0; b < c.GetBlockCount(); ++b)
        starts.emplace_back(c.GetStartTime(b), b);
    std::stable_sort(starts.begin(), starts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<long> order;
    for (const auto& entry : starts)
        order.push_back(entry.second);
    return order;
}

} // namespace

// Appends one sample per block that meets the range. Samples are delivered even when the result is
// VARNIS_UNKNOWN_CONTENT, so that code means incomplete, not empty.
int CVarnisChannelConnector::GetSamplesForTimeRange(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to,
                                                    CVarnisSampleArray& samples, bool keepStart) const
{
    // What a damaged file held is left out; the caller learns of it.
    const bool damaged = HasUnreadableFile() ||
                         std::any_of(m_Channels.begin(), m_Channels.end(),
                                     [](const auto& c) { return c->GetDamagedBlockCount() > 0; });
    const int result = damaged ? VARNIS_UNKNOWN_CONTENT : VARNIS_OK;
    CPQUTCTimeStamp cursor = from;
    bool first = true;
    for (const CVarnisChannel* c : TimeOrdered()) {
        CPQUTCTimeStamp start = CPQUTCTimeStamp::InvalidTS(), end = start;
        if (c->GetTimeRange(start, end) != VARNIS_OK || end.IsInvalidTS() || end < from)
            continue;
        if (start.IsInvalidTS() || start > to)
            return result; // the channels are in time order: none later meets the range
        // Sample Init takes a non-const channel, while TimeOrdered hands out const pointers. The
        // objects themselves are not const.
        auto* channel = const_cast<CVarnisChannel*>(c);
        for (long b : BlocksByStart(*c)) {
            const CPQUTCTimeStamp blockEnd = c->GetEndTime(b), blockStart = c->GetStartTime(b);
            if (blockEnd.IsInvalidTS() || blockEnd < cursor)
                continue;
            // Blocks come sorted by start, so no later one in this channel can qualify. Only the
            // inner loop ends; the next channel is still examined.
            if (blockStart.IsInvalidTS() || StartsOutside(m_ChannelID, blockStart, to))
                break;
            auto sample = std::make_unique<CVarnisSample>();
            if (sample->Init(channel, b, cursor, to, first) != VARNIS_OK || sample->GetStartTime().IsInvalidTS() ||
                sample->GetEndTime().IsInvalidTS() || sample->GetNrOfValues() == 0)
                continue;
            first = false;
            // Moving the cursor keeps overlapping blocks from delivering the same time twice:
            // after a sample ending at 10:10, the next block is read from 10:10 on. With keepStart
            // the cursor stays at `from` for every block.
            if (!keepStart)
                cursor = sample->GetEndTime();
            samples.Add(sample.release());
        }
    }
    return result;
}

// Only voltage and frequency are normalized; other types return VARNIS_OK untouched. The operating
// value is looked up per sample at its start time, as it may differ between samples. If it is
// missing for the third sample, the first two are already changed when VARNIS_INVALID is returned.
int CVarnisChannelConnector::NormalizeSamples(CVarnisSampleArray& samples)
{
    const ECharacteristicType type = m_ChannelID.GetCharacteristicType();
    if (type != CT_Voltage && type != CT_Frequency)
        return VARNIS_OK;
    for (long i = 0; i < samples.GetSize(); ++i) {
        CVarnisSample* sample = samples[i];
        if (!sample)
            continue;
        const CVarnisParameterSet set = m_rConnector.GetParameterSet(sample->GetStartTime());
        double operatingValue = 0.0;
        if (set.GetParameter(m_ChannelID, "OperatingValue", operatingValue) != VARNIS_OK)
            return VARNIS_INVALID;
        sample->Normalize(operatingValue);
    }
    return VARNIS_OK;
}

// Appends to the list without clearing it, so several connectors can be collected in turn. The
// connector keeps ownership, and the pointers end with its channels.
void CVarnisChannelConnectorVisitor::VisitAndCollectChannels(CVarnisChannelConnector& connector,
                                                             std::vector<CVarnisChannel*>& channels)
{
    for (const auto& c : connector.GetChannels())
        channels.push_back(c.get());
}
