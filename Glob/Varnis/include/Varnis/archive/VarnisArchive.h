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
#include "Varnis/archive/VarnisInstanceLock.h"
#include "Varnis/channel/HeldChannels.h"
#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"
#include "Varnis/records/ArchiveRecords.h"
#include "Varnis/records/VarnisErrors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CUx_XMLDOMNode;
class CPQTimeZoneInformation;
class CPQUTCTimeStamp;
class CVarnisChannel;
class CVarnisParameterSet;
class CVarnisSample;
class CVarnisSampleArray;
class SProgramInfo;
struct SChannelID;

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
    // and reads it, then removes what killed writers and readers left in its
    // folders (RemoveLitter). 0 without a project file (nothing is created);
    // 278 when the path cannot be made absolute; 266 or 264 for an
    // unreadable file, 264 also for one without a root element of a known
    // version (logged as a damaged file).
    EVarnisErrors Init(const std::string& path);
    // Brings sub-archives and connectors up to date with the disk, under the
    // read locks; nothing when they cannot be taken.
    void Refresh();

    void SetArchiveFileName(const std::string& projectPath);
    int IsModified() const { return m_bModified; }
    void SetModifiedFlag(int modified) { m_bModified = modified; }
    const std::string& GetName() const { return m_strName; }
    // UTF-8; bytes that are not are taken as Windows-1252.
    void SetName(const std::string& name);
    bool IsRoundTripArchive() const { return m_bRoundTripArchive; }
    void SetRoundTripArchive(bool roundTrip) { m_bRoundTripArchive = roundTrip; }
    std::string GetFilePath() const override { return m_strProjectPath; }
    std::string GetArchiveFileName() const { return m_strProjectPath; }
    const std::string& GetLockPath() const { return m_strLockPath; }
    bool WasStopArchivingCalled() const { return m_bStopArchivingCalled; }

    // Writing. The write lock is the project's ".Lock" file, held open (with
    // its exclusive share lock) by one object at a time; it ends with the
    // process that holds it. 503 when this object holds it already or when
    // it cannot be had after the opening retries.
    EVarnisErrors LockForWriting(IVarnisHostWindow* window, uint32_t message, uint32_t unused);
    // Forgets the host window first; 504 when this object held no lock. The
    // lock is given up all the same when the channels held under it could
    // not all be saved, with the first failure's result (see
    // TakeHeldChannelFailure).
    EVarnisErrors RemoveLockForWriting();
    bool IsLockedForWriting() const;
    // Into the active sub-archive, the measuring point and channel made
    // there when new; 6 without one. A sample is stored when this returned
    // 0. Every 256 KiB of samples the sub-archive is checked for room (a
    // switch, or the host told of a full archive). CVarnisException passes.
    EVarnisErrors SaveSamples(const GUID& guid, const SChannelID& id, const CVarnisSampleArray& samples);
    EVarnisErrors SaveSamples(const GUID& guid, const SChannelID& id, const CVarnisSample& sample);
    // One record as its own block; no room check.
    EVarnisErrors SaveMessage(const GUID& guid, const SChannelID& id, const SBinary_BYTE& record);
    EVarnisErrors SaveMessage(const GUID& guid, const SChannelID& id, const SBinary_Text& record);
    // The first failed close of a held channel since the last call, 0 for
    // none: a channel closed by the bound on open files that could not be
    // saved.
    int TakeHeldChannelFailure() { return m_HeldChannels.TakeFailure(); }
    // Held by each call of the C interface and by the working thread for
    // each item: the object (held channels, connectors, measuring points)
    // is used by one thread at a time. A dialog's thread
    // lets go of it while the dialog waits for the user.
    CVarnisInstanceLock& InstanceLock() const { return m_InstanceLock; }

    // Whether the archive can work: sub-archives, an active one, every folder
    // writable, room after the activation rule, and disk space for every
    // sub-archive that is not full. Each finding is shown (or collected, or
    // logged without a UI) and ends the check with 0; 1 when usable.
    int CheckConfiguration();
    // 1 when a test file can be made in every sub-archive folder.
    int CheckArchiveFolderAccess();

    // Reading across the sub-archives.
    // Under the read locks; 6 for an unknown GUID, 503 without the locks,
    // 264 (with the samples of the rest) when a file of the channel is damaged.
    EVarnisErrors GetSamplesForTimeRange(const GUID& guid, const SChannelID& id, const CPQUTCTimeStamp& from,
                                         const CPQUTCTimeStamp& to, CVarnisSampleArray& samples);
    // 278 for an unknown GUID.
    EVarnisErrors GetTimeRange(const GUID& guid, CPQUTCTimeStamp& first, CPQUTCTimeStamp& last);
    EVarnisErrors GetTimeRange(const GUID& guid, const SChannelID& id, CPQUTCTimeStamp& first,
                               CPQUTCTimeStamp& last);
    EVarnisErrors IsEmpty(const GUID& guid, const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to, int& empty);
    EVarnisErrors IsEmpty(const GUID& guid, const SChannelID& id, const CPQUTCTimeStamp& from,
                          const CPQUTCTimeStamp& to, int& empty);
    // 6 for an unknown GUID.
    EVarnisErrors GetArrayChannelsIDs(const GUID& guid, std::vector<SChannelID>& ids);
    // The invalid set for an unknown GUID.
    CVarnisParameterSet GetParameterSet(const GUID& guid, const CPQUTCTimeStamp& time);

    // Exports from..to of the given measuring points (null entries skipped)
    // into the new archive "<folder>/<name>/<name>.PQArch", whose one
    // sub-archive is its own folder ("."); <name> is the folder's name
    // without extension. Each point gets its complete parameter set in
    // force at `from` and the changes up to `to`, then its channels' samples.
    // Under the read locks (503 without them). The first failure ends it and
    // is returned (what was written stays), a caught exception as 262; 278
    // for a folder without a name or one inside this archive's folders.
    EVarnisErrors Export(std::string folder, const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to,
                         const std::vector<CVarnisMeasuringPointConnector*>& connectors);
    // Forgets the measuring point's connector and objects, then removes its
    // folder from every sub-archive by number (a folder holding foreign files
    // is moved aside as "<name>_DELETED"). The first failing sub-archive's
    // code ends it (the later ones are not touched); CVarnisException passes.
    EVarnisErrors RemoveMeasuringPoint(GUID guid);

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
    void RemoveArchiveFolderObjects(std::string path) override;

    // Writes the project file: the root with its attributes and an
    // "Archive" element per sub-archive, replacing the file in one step.
    // 265 when it cannot be written.
    EVarnisErrors WriteProjectFile();

    // Saving and changing the sub-archives.
    // Writes the project file; a project without sub-archives first gets
    // "PQArch01" beside the project file (mode 0, 100 MB). Nothing without a
    // project path. 265 when the file cannot be written (the old one stays).
    EVarnisErrors Save();
    // Binds to `projectPath` (lock path beside it) and saves; the name stays.
    EVarnisErrors SaveAs(std::string projectPath);
    // Forgets every sub-archive and saves the default one in their place.
    EVarnisErrors Reset(const std::string& unused);
    // Flag 0: binds to `path` and reads it (Init); any other flag: Save.
    EVarnisErrors Serialize(int store, const char* path);
    // The host document's form: storing appends the project path as a
    // length-prefixed string (one byte below 255, else 0xFF and 16 bits,
    // else 0xFF 0xFFFF and 32 bits, little-endian) to `archive` and saves;
    // loading takes that string from `archive` at `at` (moved past it) and
    // binds to it (Init). 278 for a string that does not fit the bytes,
    // nothing changed.
    EVarnisErrors Serialize(bool storing, std::vector<uint8_t>& archive, size_t& at);
    // The sub-archive of exactly this path, unchanged, when there is one;
    // else a new one with the next number, mode and size, its folders made.
    // A relative path lies in the project's folder; null (nothing made) for
    // a drive letter, a share, or a relative path of an unbound archive.
    // Nothing is saved.
    CVarnisArchiveFolder* AddArchive(const std::string& path, CVarnisArchiveFolder::PQARCHIVE_MODE mode,
                                     uint32_t megaBytes);
    // 1 when an empty, inactive sub-archive of this project was dropped (its
    // folder stays on disk); 0 otherwise. Nothing is saved.
    int RemoveArchiveFolder(CVarnisArchiveFolder* folder);

    // Write targets. The objects belong to the archive.
    // The channel of the active sub-archive, made there when missing.
    CVarnisChannel* GetActiveChannel(const GUID& guid, const SChannelID& id);
    CVarnisMeasuringPoint* GetActiveMeasuringPoint(const GUID& guid);
    CVarnisMeasuringPoint* GetMeasuringPoint(const GUID& guid, const std::string& rootPath);
    CVarnisChannel* CreateChannel(const GUID& guid, const SChannelID& id);
    // The archive's own message channel (null GUID, 0x8000/0/1) in the active
    // sub-archive; null without sub-archives.
    CVarnisChannel* GetArchiveMessageChannel();
    // Stores `set` valid from `time` in the measuring point of the active
    // sub-archive; 6 without one.
    EVarnisErrors SaveParameterSet(const GUID& guid, const CPQUTCTimeStamp& time, CVarnisParameterSet& set);
    EVarnisErrors SetMeasuringPointName(const GUID& guid, const char* name);
    EVarnisErrors SetParameter(const GUID& guid, const CPQTimeZoneInformation& zone);
    EVarnisErrors SetParameter(const GUID& guid, const SProgramInfo& program);
    // One text entry at the current time in the message channel; false
    // without a channel or when it could not be written.
    virtual bool WriteArchiveMessage(const std::string& text);

    // Activation. 0 nothing to do, 501 switched, 500 full with nothing to
    // switch to, 502 no active sub-archive. Clearing may throw.
    EVarnisErrors CheckArchiveActivation();
    // Makes `next` the active sub-archive in the project file and carries
    // the measuring points' parameter sets of `old` (null: the active one)
    // over to it. 278 when either is not a sub-archive of this archive; 265
    // when the project could not be saved.
    EVarnisErrors SwitchArchiveActivation(CVarnisArchiveFolder* old, CVarnisArchiveFolder* next);

    // Dialogs, through the ones the user-interface library installed
    // (VarnisArchiveDialogs.h): VARNIS_OK after the dialog closed,
    // VARNIS_FAILED when none is installed. `parent` is the host's window or
    // null.
    EVarnisErrors ShowMessages(void* parent);
    // With the measuring point of `guid` selected when the archive has it.
    EVarnisErrors ShowMessages(const GUID& guid, void* parent);
    // The configuration dialog; a non-null name first becomes the archive's
    // name (also when no dialog is installed).
    EVarnisErrors Configure(void* parent, const char* name);
    // The configuration dialog in statistic mode.
    EVarnisErrors ShowStatistic(void* parent);
    EVarnisErrors ManageArchiveData(void* parent);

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
    // Stale read locks and replace temporaries of the project and of every
    // reachable sub-archive.
    void RemoveLitter() const;
    EVarnisErrors ReadArchives(const CUx_XMLDOMNode& root);
    void InsertAllMeasuringPoints();
    // Records the string-table entry `textId` with the number as its insert.
    void RecordArchiveMessage(unsigned textId, long long number);
    // Tries one candidate of the activation rule; true when it was taken.
    bool TryActivationCandidate(CVarnisArchiveFolder* active, size_t index);
    // The project file's status now, so that our own save is not read again.
    void StoreProjectStamp();
    // Tells the host of an activation result other than 0 and 501.
    void NotifyActivation(EVarnisErrors result);
    int CheckConfigurationOrThrow();
    // `folder` is one of this archive's sub-archives (only its address is used).
    bool IsOwnFolder(const CVarnisArchiveFolder* folder) const;
    // `path` lies at or below the project's folder or a sub-archive folder.
    bool IsInsideFolders(const std::string& path);
    EVarnisErrors ExportInto(const std::string& target, const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to,
                             const std::vector<CVarnisMeasuringPointConnector*>& connectors);
    // The held channels while the write lock is held and any may be; else null.
    CVarnisHeldChannels* HeldChannels();
    void CheckRoomBeforeSample();
    int SaveOneSample(CVarnisChannel& channel, const CVarnisSample& sample);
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
    // Channels written under the write lock stay open until it goes.
    CVarnisHeldChannels m_HeldChannels;
    mutable CVarnisInstanceLock m_InstanceLock;
};
