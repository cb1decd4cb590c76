#pragma once
// The device: the root of the component tree of one recorder, its
// connection configuration and command interface, the schedule of the
// automatic data transfer, and its active channel list with the groups,
// into which the connection's received values go.
#include "KorQDev/comm/CommCmdInterface.h"
#include "KorQDev/comm/ConnectionCfg.h"
#include "KorQDev/conn/KorDevConnection.h"
#include "KorQDev/device/ActiveChannels.h"

#include "Tamro32/channel/TvChannel.h"
#include "Tamro32/dev/TvDevice.h"
#include "Tamro32/update/GvUpdate.h"

#include "Util/StackCS.h"
#include "Varnis/PQMSecTimeSpan.h"
#include "Varnis/PQUTCTimeStamp.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KorQStatusPublisher;
class LinePrinter;
class MeasValReceiver;

namespace kordev {
inline constexpr unsigned kDeviceNameId = 18800, kBasicContainerNameId = 18823,
                          kDistortionContainerNameId = 18822;
// The names of the continuous recordings in the order of their indices
// (kContinuousIndices), and of the distortion recordings (indices 16 to 26).
inline constexpr unsigned kContinuousRecordingNameIds[] = {18824, 18825, 18826, 18827, 18828, 18829, 18830,
                                                           18831, 18832, 18931, 18833, 18834, 18835};
inline constexpr unsigned kDistortionRecordingNameIds[] = {18824, 18825, 18826, 18827, 18828, 18829,
                                                           18830, 18831, 18833, 18834, 18835};
// The hidden switch of the program's arguments that dumps received values.
inline constexpr const char* kDumpSwitch = "/ZeigMirAlleRohwerteUndSchreibSieInsProtokol";

// The document that shows a device.
class DeviceDocument {
public:
    virtual ~DeviceDocument() = default;
    virtual std::string GetTitle() const = 0;
};

// The channel groups by their 16-bit key; the groups list channels of the
// active list without owning them.
using ChannelGroupMap = std::map<uint16_t, std::unique_ptr<tamro::TvChnGroup>>;

// The program's arguments in which the dump switch is looked for; until
// set, the process's own command line.
void SetProgramArguments(std::vector<std::string> arguments);

// The modal send-firmware dialog of the communication layer; none: nothing.
using SendFirmwareHook = std::function<void(KorDevice&)>;
void SetSendFirmwareHook(SendFirmwareHook hook);
} // namespace kordev

// The automatic data transfer's settings, copied whole.
struct SDataTransferInfo {
    CPQUTCTimeStamp Start = CPQUTCTimeStamp::CreateUTCTimeStamp1970(); // no transfer before it (UTC)
    CPQMSecTimeSpan Interval{60, 0}; // at least this long between transfers
    int32_t RingBufferSize = 0;      // kept for the host
};

// A new channel of that quantity (taken over), range and id, without a
// value buffer.
std::unique_ptr<tamro::TvChannel> fnCreateChannel(tamro::TvQuantity* quantity, tamro::TvRange range,
                                                  tamro::SChannelIDNetworkType& id);

class KorDevice : public TvDevice, public tamro::GvObject, public kordev::DeviceDescription {
public:
    // Builds the tree and initialises it; `manager` may be null.
    explicit KorDevice(XCfgManager* manager = nullptr);
    ~KorDevice() override;

    std::unique_ptr<TvCfgDataMgr> MakeCfgData() override;
    // The tree's Configure, then the channels go (made anew when needed).
    void Configure(const std::string& title, int open) override;
    int HasConfigData() override { return 0; }
    double GetNominalVoltage() override;
    // 50 for code 1, 60 for code 2, else 0.
    int GetNominalFrequency() override;

    // The active channel list, made when missing (under the lock).
    TvChannelList* GetActiveChannelList() override;
    // Deletes the channels, the list and the channel groups (under the lock).
    void DeleteChannelList();
    // The channel groups, made from the active list when missing.
    kordev::ChannelGroupMap* GetChannelList();
    // 0 without a list.
    long GetChnCount();
    // Feeds the connection's received values into the channels, then every
    // channel reports; the first error, else 0. No buffer handed over: 0.
    EVarnisErrors UpdateReceivedValues();
    // Every channel reports the end of the batch; 0 without a list.
    EVarnisErrors UpdateReceivedValuesFinished();
    KorQStatusPublisher* GetStatusPublisher() const { return m_pStatusPublisher.get(); }

    // Commands.
    bool CanExecuteCommand(CommCmdTp command);
    uint32_t ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer);
    uint32_t GetLastStatus(KorQStatus** status);
    CCommCmdInterface* GetCommCmdInterface() const { return m_pCommCmd.get(); }
    void MakeCommCmdInterface();
    std::string GetPassword() const { return m_strPassword; }

    // Connection configuration.
    CConnectionCfg* GetConnectionCfg() const { return m_pConnectionCfg; }
    CKorQDevConnection* GetConnection(bool create);
    std::string GetDescription() override;
    std::string GetPortDescription();
    void SetConnectionCfgToPar();
    void SetConnectionCfgToNormal();
    // The connection dialog; true when it ended with OK.
    bool ConfigureConnection(int fullParameterisation, int profibus);
    // The device-side connection settings' modal dialog; its result.
    int ConfigureDeviceConnection();
    uint32_t GetBaudrate();
    int IsNoConnection() const { return IsKind(kordev::ConnectionKind::None); }
    int IsFixedConnection() const { return IsKind(kordev::ConnectionKind::FixedSerial); }
    int IsModemConnection() const { return IsKind(kordev::ConnectionKind::Modem); }
    int IsRedirConnection() const { return IsKind(kordev::ConnectionKind::Redirector); }
    int IsSerialConnection() const { return IsKind(kordev::ConnectionKind::Serial); }
    int IsProfibusConnection() const { return IsKind(kordev::ConnectionKind::Profibus); }
    // 1 PROFIBUS, 2 serial, 3 modem, else 0.
    int GetImageIndex() const;
    bool DeviceInfoSupported() const { return m_pConnectionCfg && !IsProfibusConnection(); }
    int IsRestartSupported() const { return DeviceInfoSupported(); }
    int IsSetTimeSupported() const { return DeviceInfoSupported(); }

    // Automatic operation, for a host.
    void TransferData(void* archive, const GUID& measuringPoint);
    void CancelDataTransfer();
    void OpenConnection();
    void CloseConnection();
    void SetOOBTimeSync() { m_bOOBTimeSync.store(true); }
    void SetDataTransferInfo(const SDataTransferInfo& info) { m_TransferInfo = info; }
    void GetDataTransferInfo(SDataTransferInfo& info) const { info = m_TransferInfo; }
    bool GetTimeSyncEnabled() const { return m_bTimeSyncEnabled; }
    unsigned GetTimeSyncInterval() const { return m_nTimeSyncInterval; }
    bool GetTimeSyncNoConnection() const { return m_bTimeSyncNoConnection; }
    bool SetTimeSync(bool enabled, unsigned interval, bool noConnection);
    // Subscribes the device to the connection's received values (once per
    // connection); on PROFIBUS also starts its automatic mode.
    void CreateSubscribers();

    // The device configuration file; ".kqd" is appended to a path that does
    // not end with exactly that. Import appends string 18995 to the status
    // window and throws CFileException (fileNotFound) when the file is
    // missing, leaving the device as it was.
    void Import(const std::string& path) override;
    // In one write: the connection's section, "DataTransfer", "TimeSync",
    // then the tree's; sections and keys of others stay. A new file is
    // readable by its owner only. 1 on success; 0 when a value could not be
    // written (the file then stays as it was).
    int Export(const std::string& path) override;

    // The device parameter file (sections "NetworkParameter" to
    // "EventRecording") and the connection-settings file ("Settings"), each
    // in one write; nothing reported.
    void MakeASCIIParams(const std::string& path);
    void ReadASCIIParams(const std::string& path);
    void MakeCommParams(const std::string& path);
    void ReadCommParams(const std::string& path);
    // The parameters' print lines: the connection, the network, the binary
    // outputs, the common settings, then each group of recordings under its
    // heading (the device-side connection settings are left out).
    void GetPrintLinesPar(LinePrinter* printer);

    // Further operations.
    void SetDocument(kordev::DeviceDocument* document) { m_pDocument = document; }
    kordev::DeviceDocument* GetDocument() const { return m_pDocument; }
    std::string GetDocName() const;
    float GetFirmwareVersion() const { return m_fFirmwareVersion.load(); }
    void SetFirmwareVersion(float version) { m_fFirmwareVersion.store(version); }
    void SendFirmware();
    void PrepareKQVConvertion();

    // The received values as text lines in "<temporary dir>/<name>.txt".
    static void DumpReceivedValue(const std::string& name, const CGlbMem& buffer, float firmwareVersion,
                                  int networkType);

protected:
    // Makes the active channel list anew from the recordings.
    void MakeActiveChannelList();
    // Appends `text` and a line feed to the file; nothing when it cannot be
    // opened (a link at the path is not followed).
    static void __DumpLine(const std::string& path, const std::string& text);

private:
    friend class MeasValReceiver;
    void BuildTree();
    // The distortion recordings with their harmonic triggers; their channels.
    void AddDistortionRecordings(TvCfgCtr& container);
    void AddDistortionChannels(TvCfgComp& container, kordev::ChannelList& list);
    void SetConnectionCfg(CConnectionCfg* cfg);
    void ReleaseConnectionCfg();
    // Sections "DataTransfer" and "TimeSync"; Export: 0 at the first failed write.
    void ImportTransferSettings(const std::string& file);
    int ExportTransferSettings(const std::string& file);
    bool IsKind(kordev::ConnectionKind kind) const
    {
        return m_pConnectionCfg && m_pConnectionCfg->GetKind() == kind;
    }
    void DeleteChannelListLocked();
    void BuildChannelGroups();
    // MeasValReceiver's registry: one receiver per connection.
    void ReceiverGone(MeasValReceiver* receiver);
    void DetachReceivers();

    std::atomic<float> m_fFirmwareVersion{10.0f};
    kordev::DeviceDocument* m_pDocument = nullptr;
    CConnectionCfg* m_pConnectionCfg = nullptr; // the connection manager's
    std::unique_ptr<CCommCmdInterface> m_pCommCmd;
    std::string m_strPassword;
    std::unique_ptr<kordev::ActiveChannels> m_pChannels;
    SDataTransferInfo m_TransferInfo;
    bool m_bTimeSyncEnabled = false;
    unsigned m_nTimeSyncInterval = 1440;
    bool m_bTimeSyncNoConnection = true;
    // Monotonic milliseconds of the last successful transfer and clock
    // setting; 0: never.
    uint64_t m_LastTransfer = 0;
    uint64_t m_LastTimeSync = 0;
    std::unique_ptr<KorQStatusPublisher> m_pStatusPublisher;
    CCriticalSection m_Lock;
    std::atomic<bool> m_bOOBTimeSync{false};
    std::unique_ptr<kordev::ChannelGroupMap> m_pGroups;
    kordev::ChannelMaker m_fnCreateChannel;
    std::mutex m_ReceiverLock;
    std::vector<MeasValReceiver*> m_Receivers;
};
