#pragma once
// A continuous recording: one measured quantity of the device, averaged over
// a time base, with a recording mode per row (the phases or the sum) and,
// for the harmonic quantities, a choice of the orders 1 to 40. Thirteen of
// them, told apart by their index, sit in the continuous-measurement
// container.
#include "KorQDev/rec/DeviceIds.h"

#include "Tamro32/comp/TvCfgComp.h"
#include "Tamro32/comp/TvCfgDataMgr.h"

#include <array>
#include <cstdint>
#include <string>

namespace kordev {
struct ContinuousPageFields;
inline constexpr unsigned kContinuousContainerNameId = 18821;
inline constexpr int kRecordingRows = 4, kHarmonicOrders = 40;
inline constexpr int kRecVoltage = 1, kRecCurrent = 3, kRecFrequency = 4, kRecActivePower = 5,
                     kRecReactivePower = 6, kRecApparentPower = 7, kRecPowerFactor = 8, kRecSymmetry = 9,
                     kRecFlickerShort = 10, kRecFlickerLong = 11, kRecHarmonicU = 12, kRecHarmonicI = 13,
                     kRecThd = 14;
// The recording indices in the order the device makes them.
inline constexpr int kContinuousIndices[] = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
// Row modes.
inline constexpr int kModeOff = 0, kModeOn = 1, kModeMinMax = 2;

bool IsHarmonicRecording(int index);
bool IsFlickerRecording(int index);
} // namespace kordev

// The values; a constructed storage holds these.
struct KorContinuousRecordingValues {
    uint32_t Timebase = 24;
    std::array<int, kordev::kRecordingRows> RecordingMode{};
    std::array<int, kordev::kHarmonicOrders> Harmonics{}; // entry k: order k + 1
};

class KorCfgContinuousRecordingDataStorage : public TvCfgDataStorage, public KorContinuousRecordingValues {
public:
    void CopyFrom(const TvCfgDataStorage* from) override;
    std::unique_ptr<TvCfgDataStorage> MakeEmpty() const override;
    // The defaults of a new storage of that index over the values.
    void SetDefaults(int index);
};

class KorCfgContinuousRecording : public TvCfgDataMgr {
public:
    explicit KorCfgContinuousRecording(TvCfgComp* owner);
    uint16_t Id() const override { return static_cast<uint16_t>(kordev::kContinuousContainerNameId); }
    std::unique_ptr<XCfgDlg> MakeDialog(int modal) override;
    std::unique_ptr<TvCfgDataStorage> MakeCfgDataStorage() override;
    // Moves the values between the storage and the page's fields.
    void ExchangeDialogData(bool save, kordev::ContinuousPageFields& fields);
    KorCfgContinuousRecordingDataStorage* Values() const
    {
        return static_cast<KorCfgContinuousRecordingDataStorage*>(GetStorage());
    }
};

class KorContinuousRecording : public TvCfgComp {
public:
    // Named "KorContinuousRecording", index 0, until the device sets them.
    explicit KorContinuousRecording(XCfgManager* manager);

    // The index and with it the section suffix; before the tree is
    // initialised.
    void SetIndex(int index);
    int GetIndex() const { return m_nIndex; }
    const std::string& GetSectionSuffix() const { return m_strSuffix; }

    // The section "KorContinuousRecording" + suffix of the device
    // configuration file; Export gives 0 at the first write that fails.
    void Import(const std::string& path) override;
    int Export(const std::string& path) override;
    std::unique_ptr<TvCfgDataMgr> MakeCfgData() override;
    void GetPrintLines(LinePrinter* printer) override;

    // The recording's keys of section "ContinuousRecording" of the device
    // parameter file; write failures are not reported.
    void MakeASCIIParams(const std::string& path);
    void ReadASCIIParams(const std::string& path);

    // Appends the recording's channels; nothing without a maker.
    void AddChannels(kordev::ChannelList* list, const kordev::ChannelMaker& maker);
    void AddChannel(const kordev::ChannelMaker& maker, kordev::ChannelList* list, uint16_t group, uint8_t subIndex,
                    const uint8_t& flags, std::string extraText, double min, double max, long averagingTime);
    // The measuring range of the quantity and the key word.
    void GetRange(std::string& keyWord, double& min, double& max);

    // The key word that heads the recording's keys ("" for no index).
    std::string GetQuantityKey() const;
    // The four row names of the device parameter file for that network type.
    void GetPhaseNames(int networkType, std::string& n1, std::string& n2, std::string& n3, std::string& n4) const;

    // The stored values (a constructed storage's without data).
    const KorContinuousRecordingValues& Values() const;
    KorCfgContinuousRecordingDataStorage* Storage();

private:
    std::string Section() const { return "KorContinuousRecording" + m_strSuffix; }
    void ReadSymmetryParams(const char* path, const std::string& key, int frequency);

    int m_nIndex = 0;
    std::string m_strSuffix;
};
