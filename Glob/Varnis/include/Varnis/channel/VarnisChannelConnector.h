#pragma once
// One channel id of one measuring point across all sub-archive folders: a
// channel per folder that holds its files, the channel to write into, and
// queries over all of them. Made and owned by its measuring-point connector.
//
// A channel belongs to a folder when its measuring point path starts with the
// folder path followed by "/" (letter case ignored). Queries that walk time
// take the channels in the order of their first block, so a ring archive
// whose newest folder has the lowest number reads in time order too.
#include "Varnis/GUID.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/records/ChannelID.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CVarnisArchive;
class CVarnisMeasuringPointConnector;
class CVarnisSampleArray;

class CVarnisChannelConnector {
public:
    CVarnisChannelConnector(const CVarnisChannelConnector&) = delete;
    CVarnisChannelConnector& operator=(const CVarnisChannelConnector&) = delete;

    // `folders`: sub-archive folder paths; empty entries are skipped.
    int Init(const GUID& guid, const SChannelID& id, const std::vector<std::string>& folders);
    // A channel for each folder without one, set up from its files or new.
    void UpdateChannelArray(const std::vector<std::string>& folders);
    int Refresh(const GUID& guid, const SChannelID& id, const std::vector<std::string>& folders);
    // As UpdateChannelArray, but only folders that hold the channel's samples file.
    void RefreshChannelArray(const std::vector<std::string>& folders);
    // All channels anew from the folders.
    void Refresh(const std::vector<std::string>& folders);
    // Drops the channels of one folder.
    void RemoveArchiveFolderObjects(const std::string& folderPath);

    CVarnisChannel* GetChannel(const std::string& folderPath) const;
    // The folder's channel, or a new one whose files are created (closed again).
    CVarnisChannel* CreateChannel(const std::string& folderPath);
    // The channel of the archive's active sub-archive, created when missing;
    // null without an archive or an active sub-archive.
    CVarnisChannel* GetActiveChannel();

    // Widens start..end over all channels; 278 when none has a range.
    int GetTimeRange(CPQUTCTimeStamp& start, CPQUTCTimeStamp& end) const;
    int IsEmpty(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to, int& empty) const;
    // Appends a sample per block that meets from..to, blocks in time order.
    // Without `keepStart` each sample starts where the one before ended. 264
    // (with the samples of the rest) when a file of the channel is damaged
    // or cannot be read.
    int GetSamplesForTimeRange(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to,
                               CVarnisSampleArray& samples, bool keepStart) const;

    // The samples of from..to (starts kept) into `target` under the
    // measuring point's GUID and this channel id; the first failure.
    int Export(CVarnisArchive& target, const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to) const;

    const GUID& GetGUID() const { return m_guid; }
    const SChannelID& GetChannelID() const { return m_ChannelID; }
    CVarnisMeasuringPointConnector& GetMeasuringPointConnector() const { return m_rConnector; }
    const std::vector<std::unique_ptr<CVarnisChannel>>& GetChannels() const { return m_Channels; }
    // A folder holds a samples file of the channel that could not be read
    // at all (logged as a damaged file); the channel has none there.
    bool HasUnreadableFile() const { return !m_UnreadableFolders.empty(); }

    // Voltage and frequency values divided by the operating value in force
    // at each sample's start; 278 when one is missing.
    int NormalizeSamples(CVarnisSampleArray& samples);
    // Re-averages float samples onto `meantime` ms on the grid through
    // `reference`; samples that cannot be re-averaged are dropped, with one
    // message per call. Always 0.
    static int NormalizeSamplesMeantime(CVarnisSampleArray& samples, unsigned long meantime,
                                        const CPQUTCTimeStamp& reference, const SChannelID& id);

protected:
    friend class CVarnisMeasuringPointConnector;
    explicit CVarnisChannelConnector(CVarnisMeasuringPointConnector& owner) : m_rConnector(owner) {}
    ~CVarnisChannelConnector();

private:
    // The channels by their first block; channels without blocks last.
    std::vector<const CVarnisChannel*> TimeOrdered() const;
    template <class SetUp>
    void AddChannels(const std::vector<std::string>& folders, SetUp&& setUp);

    GUID m_guid = GetNullGUID();
    CVarnisMeasuringPointConnector& m_rConnector;
    SChannelID m_ChannelID;
    std::vector<std::unique_ptr<CVarnisChannel>> m_Channels;
    std::set<std::string> m_UnreadableFolders; // upper-case folder paths
    std::map<std::string, CVarnisChannel*> m_FolderMap; // upper-case folder path -> channel
    // The last GetActiveChannel found in m_FolderMap, for the same folder
    // path; null once the map is cleared.
    std::string m_strLastActive;
    CVarnisChannel* m_pLastActive = nullptr;
};

// Text reports of a channel connector.
class CVarnisChannelConnectorVisitor {
public:
    void VisitAndDumpContent(CVarnisChannelConnector& connector, std::vector<std::string>& lines);
    // Appends the connector's channels (still owned by it).
    void VisitAndCollectChannels(CVarnisChannelConnector& connector, std::vector<CVarnisChannel*>& channels);
};
