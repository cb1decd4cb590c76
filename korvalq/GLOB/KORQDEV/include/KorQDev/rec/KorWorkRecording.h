#pragma once
// The work recording: which energies the device records (active energy
// imported and exported, reactive energy inductive and capacitive, apparent
// energy), all summed over the phases, with one averaging time.
#include "KorQDev/rec/DeviceIds.h"

#include "Tamro32/comp/TvCfgComp.h"
#include "Tamro32/comp/TvCfgDataMgr.h"

#include <array>
#include <cstdint>
#include <string>

namespace kordev {
struct WorkPageFields;
inline constexpr unsigned kWorkNameId = 18836;
inline constexpr int kEnergyKinds = 5;

struct EnergyKind {
    const char* key;
    int quantity;
    uint16_t group;
    uint8_t subIndex;
    unsigned printLabel;
};
// In their fixed order: the order of the switches, keys, channels, lines.
inline constexpr EnergyKind kEnergyKindTable[kEnergyKinds] = {
    {"EPI", 6018, 440, 0, 18926}, {"EPE", 6019, 440, 1, 18927}, {"EQI", 6020, 441, 1, 18928},
    {"EQC", 6021, 441, 0, 18929}, {"ES", 6022, 442, 0, 18930}};
} // namespace kordev

struct KorWorkRecordingValues {
    int32_t Timebase = 27;
    std::array<int, kordev::kEnergyKinds> RecordingMode{}; // 1: recorded
};

class KorCfgWorkRecordingDataStorage : public TvCfgDataStorage, public KorWorkRecordingValues {
public:
    void CopyFrom(const TvCfgDataStorage* from) override;
    std::unique_ptr<TvCfgDataStorage> MakeEmpty() const override;
};

class KorCfgWorkRecording : public TvCfgDataMgr {
public:
    explicit KorCfgWorkRecording(TvCfgComp* owner);
    uint16_t Id() const override { return 18821; }
    std::unique_ptr<XCfgDlg> MakeDialog(int modal) override;
    std::unique_ptr<TvCfgDataStorage> MakeCfgDataStorage() override;
    void ExchangeDialogData(bool save, kordev::WorkPageFields& fields);
    KorCfgWorkRecordingDataStorage* Values() const
    {
        return static_cast<KorCfgWorkRecordingDataStorage*>(GetStorage());
    }
};

class KorWorkRecording : public TvCfgComp {
public:
    // Named "KorWorkRecording", index 0, until the device sets them.
    explicit KorWorkRecording(XCfgManager* manager);

    void SetIndex(int index) { m_nIndex = index; }
    int GetIndex() const { return m_nIndex; }

    // The section "KorWorkRecordingArbeit" of the device configuration file;
    // Export gives 0 at the first write that fails.
    void Import(const std::string& path) override;
    int Export(const std::string& path) override;
    std::unique_ptr<TvCfgDataMgr> MakeCfgData() override;
    void GetPrintLines(LinePrinter* printer) override;

    // The work keys of section "ContinuousRecording" of the device parameter
    // file; write failures are not reported.
    void MakeASCIIParams(const std::string& path);
    void ReadASCIIParams(const std::string& path);

    // One channel per recorded energy; nothing without a maker.
    void AddChannels(kordev::ChannelList* list, const kordev::ChannelMaker& maker);
    void AddChannel(const kordev::ChannelMaker& maker, kordev::ChannelList* list, uint16_t group, uint8_t subIndex,
                    const uint8_t& flags, const std::string& extraText, double min, double max, long averagingTime,
                    std::unique_ptr<tamro::TvQuantity> quantity);

    const KorWorkRecordingValues& Values() const;
    KorCfgWorkRecordingDataStorage* Storage();

private:
    int m_nIndex = 0;
};
