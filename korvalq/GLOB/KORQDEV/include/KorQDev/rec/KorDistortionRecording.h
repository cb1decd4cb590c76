#pragma once
// A distortion (event) recording: the trigger thresholds of one measured
// quantity. Per row (a phase, the sum or a sub-quantity) a switch, up to five
// thresholds with their display unit factors and a hysteresis, and one time
// base for the event values. Eleven of them, told apart by their index
// (16 to 26), sit in the event container; the harmonic ones (24, 25) hold a
// DistHarmonic child with the triggers per harmonic order.
#include "KorQDev/rec/DeviceIds.h"

#include "Tamro32/comp/TvCfgComp.h"
#include "Tamro32/comp/TvCfgDataMgr.h"

#include <array>
#include <cstdint>
#include <string>

namespace kordev {
struct DistortionPageFields;
inline constexpr unsigned kEventContainerNameId = 18822;
inline constexpr int kDistRows = 4, kDistThresholds = 5;
inline constexpr int kDistVoltage = 16, kDistCurrent = 17, kDistFrequency = 18, kDistActivePower = 19,
                     kDistReactivePower = 20, kDistApparentPower = 21, kDistPowerFactor = 22, kDistSymmetry = 23,
                     kDistHarmonicU = 24, kDistHarmonicI = 25, kDistThd = 26;
// The recording indices in the order the device makes them.
inline constexpr int kDistortionIndices[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};

// The display name (string id) of each recording, by index; 0 for none.
unsigned DistortionNameId(int index);
bool IsDistHarmonicRecording(int index);

using RowThresholds = std::array<std::array<double, kDistThresholds>, kDistRows>;
} // namespace kordev

// The values; a constructed storage holds these.
struct KorDistortionRecordingValues {
    uint32_t Timebase = 15;
    std::array<int, kordev::kDistRows> RecordingMode{};
    kordev::RowThresholds TriggerValue{};  // voltage: percent of Unom
    kordev::RowThresholds UnitFactor = Ones();
    std::array<double, kordev::kDistRows> TriggerHysteresis{}; // percent of Unom

    static kordev::RowThresholds Ones();
};

class KorCfgDistortionRecordingDataStorage : public TvCfgDataStorage, public KorDistortionRecordingValues {
public:
    void CopyFrom(const TvCfgDataStorage* from) override;
    std::unique_ptr<TvCfgDataStorage> MakeEmpty() const override;
    // The defaults of a new storage of that index over the values.
    void SetDefaults(int index);
};

class KorCfgDistortionRecording : public TvCfgDataMgr {
public:
    explicit KorCfgDistortionRecording(TvCfgComp* owner);
    uint16_t Id() const override { return 18821; }
    std::unique_ptr<XCfgDlg> MakeDialog(int modal) override;
    std::unique_ptr<TvCfgDataStorage> MakeCfgDataStorage() override;
    // Moves the values (and the harmonic child's) between the storage and
    // the page's fields.
    void ExchangeDialogData(bool save, kordev::DistortionPageFields& fields);
    KorCfgDistortionRecordingDataStorage* Values() const
    {
        return static_cast<KorCfgDistortionRecordingDataStorage*>(GetStorage());
    }
};

class DistHarmonic;

class KorDistortionRecording : public TvCfgCtr {
public:
    // Named "KorDistortionRecording", index 0, until the device sets them.
    explicit KorDistortionRecording(XCfgManager* manager);

    // The index and with it the section suffix; before the tree is
    // initialised.
    void SetIndex(int index);
    int GetIndex() const { return m_nIndex; }
    std::string GetSectionSuffix() const { return m_strSuffix; }
    std::string Section() const { return "KorDistortionRecording" + m_strSuffix; }

    // The section of the device configuration file, then the child's keys;
    // Export gives 0 at the first write that fails.
    void Import(const std::string& path) override;
    int Export(const std::string& path) override;
    std::unique_ptr<TvCfgDataMgr> MakeCfgData() override;
    void GetPrintLines(LinePrinter* printer) override;

    // The recording's keys of section "EventRecording" of the device
    // parameter file; write failures are not reported.
    void MakeASCIIParams(const std::string& path);
    void ReadASCIIParams(const std::string& path);

    // Two channels (variant bit 0, then 1) per triggering row, or per row and
    // selected order; nothing without a maker.
    void AddChannels(kordev::ChannelList* list, const kordev::ChannelMaker& maker);
    void AddChannel(const kordev::ChannelMaker& maker, kordev::ChannelList* list, uint16_t group, uint8_t subIndex,
                    const uint8_t& flags, const std::string& extraText, double min, double max, long averagingTime);

    // The key word ("" for no index), its unit and the thresholds sent.
    std::string GetQuantityKey(std::string& unit, int& thresholds) const;
    // The four row names of the device parameter file for that network type
    // ("" leaves a row out).
    void GetPhaseNames(int networkType, std::string& n1, std::string& n2, std::string& n3, std::string& n4) const;
    // The measuring range of the quantity and its unit.
    void GetRange(std::string& unit, double& min, double& max);

    // The harmonic child (null for the other recordings).
    DistHarmonic* Harmonic();

    // The stored values (a constructed storage's without data).
    const KorDistortionRecordingValues& Values() const;
    KorCfgDistortionRecordingDataStorage* Storage();

private:
    bool IsVoltageByName() const;
    bool IsHarmonicByName() const;

    int m_nIndex = 0;
    std::string m_strSuffix;
};
