#pragma once
// The archive's view of one measuring point across all sub-archive folders:
// its measuring-point object in each folder that has one, and a channel
// connector per channel id found in any folder. The arrays are built on
// first use, each scan of the folders under the archive's read locks.
//
// The archive owns the measuring-point objects (the connector only lists
// them); the connector owns its channel connectors.
#include "Varnis/GUID.h"
#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/channel/VarnisChannelConnector.h"
#include "Varnis/params/VarnisParameterSet.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/records/VarnisErrors.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CVarnisArchive;
class CVarnisChannel;
class CVarnisMeasuringPoint;
class CVarnisSampleArray;

class CVarnisMeasuringPointConnector {
public:
    virtual ~CVarnisMeasuringPointConnector();
    CVarnisMeasuringPointConnector(const CVarnisMeasuringPointConnector&) = delete;
    CVarnisMeasuringPointConnector& operator=(const CVarnisMeasuringPointConnector&) = delete;

    EVarnisErrors Init(const GUID& guid, CVarnisArchive* archive);
    const GUID& GetGUID() const { return m_guid; }
    CVarnisArchive* GetArchive() const { return m_pArchive; }
    // The channel connectors (built first when needed); owned by this connector.
    const std::vector<CVarnisChannelConnector*>& GetArrayChannels();
    // The measuring points, one per folder (built first when needed).
    const std::vector<CVarnisMeasuringPoint*>& GetArrayMeasuringPoints();

    // The one of this root path, or a new one the archive makes and lists.
    CVarnisMeasuringPoint* GetMeasuringPoint(const std::string& folderPath);
    // The one in the active sub-archive; null without one.
    CVarnisMeasuringPoint* GetActiveMeasuringPoint();
    // "MeasuringPointName" in force now, else the GUID text.
    std::string GetName();
    // The set in force at `time`: the newest one up to it across every
    // sub-archive's measuring point; the invalid set without one.
    CVarnisParameterSet GetParameterSet(const CPQUTCTimeStamp& time);
    CVarnisParameterSet GetCompleteParameterSet(const std::string& folderPath);
    // The invalid stamp without a measuring point.
    CPQLocalTimeStamp GetLocalDateTime(const CPQUTCTimeStamp& time);

    // Builds the channel connectors first when needed.
    CVarnisChannelConnector* GetChannelConnector(const SChannelID& id);
    // Every channel id found; 264 when a samples file of one cannot be read.
    int GetArrayChannelsIDs(std::vector<SChannelID>& ids);
    // The channel to write into; made in the active folder when new; null
    // without an active folder.
    CVarnisChannel* GetActiveChannel(const SChannelID& id);
    CVarnisChannel* CreateChannel(const SChannelID& id, const std::string& folderPath);
    // 6 for a channel id the measuring point does not have. Here and below,
    // 264 (with what the other files give) when a samples file that the
    // answer takes in cannot be read.
    EVarnisErrors GetTimeRange(const SChannelID& id, CPQUTCTimeStamp& start, CPQUTCTimeStamp& end);
    // The data range of the measuring point; never before its first parameter
    // set. 0 with the stamps unchanged without channels; 278 when no channel
    // has a range; 264 also for a damaged "ConfData.Inf".
    EVarnisErrors GetTimeRange(CPQUTCTimeStamp& start, CPQUTCTimeStamp& end);
    EVarnisErrors IsEmpty(const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end, int& empty);
    EVarnisErrors IsEmpty(const SChannelID& id, const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end,
                          int& empty);
    EVarnisErrors GetSamplesForTimeRange(const SChannelID& id, const CPQUTCTimeStamp& start,
                                         const CPQUTCTimeStamp& end, CVarnisSampleArray& samples);

    // Brings both arrays up to date with the folders; always 0.
    EVarnisErrors Refresh();
    // Forgets what lies in one sub-archive folder.
    void RemoveArchiveFolderObjects(const std::string& folderPath);

    // The active sub-archive's folder; empty without an archive or one active.
    std::string GetActiveFolderPath() const;

protected:
    friend class CVarnisArchive;
    CVarnisMeasuringPointConnector() = default;

    CVarnisChannelConnector* Find(const SChannelID& id) const;
    // Into `target` under this GUID: the complete set in force at `start`
    // (stored at `start`), then each set stored after it up to `end`. The
    // target's first failure is returned; 264 when a measuring point's file
    // is damaged (the sets it still held are written).
    EVarnisErrors Export(CVarnisArchive& target, const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end);
    void InitMeasuringPointArray();
    void InitChannelConnectorArray();
    void UpdateMeasuringPointArray();
    void UpdateChannelConnectorArray();
    void RefreshMeasuringPointArray();
    void RefreshChannelConnectorArray();

private:
    struct ChannelConnectorDeleter {
        void operator()(CVarnisChannelConnector* c) const;
    };
    using ChannelConnectorPtr = std::unique_ptr<CVarnisChannelConnector, ChannelConnectorDeleter>;

    // The archive's folder paths in its reading order (unreachable ones empty).
    std::vector<std::string> FolderPaths() const;
    // Runs `scan` under the archive's read locks; nothing when they cannot be taken.
    void UnderReadLock(const std::function<void()>& scan);
    void ScanMeasuringPoints(bool onlyNewWithFile);
    void ScanChannels(bool refresh);
    CVarnisChannelConnector* AddChannelConnector(ChannelConnectorPtr connector);
    void DropMeasuringPoint(CVarnisMeasuringPoint* point);

    GUID m_guid = GetNullGUID();
    CVarnisArchive* m_pArchive = nullptr;
    std::unique_ptr<std::vector<CVarnisMeasuringPoint*>> m_pMeasuringPoints;
    std::unique_ptr<std::vector<CVarnisChannelConnector*>> m_pChannelConnectors;
    std::vector<ChannelConnectorPtr> m_ownedChannelConnectors;
    std::map<uint32_t, CVarnisChannelConnector*> m_mapChannelConnectors;
};

// Text reports of a measuring-point connector.
class CVarnisMeasuringPointConnectorVisitor {
public:
    void VisitAndDumpContent(CVarnisMeasuringPointConnector& connector, std::vector<std::string>& lines);
    void VisitAndDumpContentPerChannel(CVarnisMeasuringPointConnector& connector, const SChannelID& id,
                                       std::vector<std::string>& lines);
    void VisitAndDumpOverview(CVarnisMeasuringPointConnector& connector, std::vector<std::string>& lines);
    // The statistic page's lines: the data range over every channel ("---"
    // for a point without data) in local time, then a blank line.
    void VisitAndPrintStatistic(CVarnisMeasuringPointConnector& connector, std::vector<std::string>& lines);
};
