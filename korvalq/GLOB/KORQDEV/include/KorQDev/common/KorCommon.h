#pragma once
// The common measurement settings: flicker and power calculation, when the
// recording starts and ends, the memory mode and the two base times of the
// continuous measurement with MIN/MAX values (time-base codes, see
// TimeBase.h). Recordings and the received values read them through the
// getters.
#include "Tamro32/comp/TvCfgComp.h"
#include "Tamro32/comp/TvCfgDataMgr.h"

#include "Varnis/PQUTCTimeStamp.h"

#include <string>

namespace kordev {
struct CommonPageFields;
inline constexpr unsigned kCommonNameId = 18819;
} // namespace kordev

// The values, defaults of a new storage: start now, end seven days later.
struct KorCommonValues {
    KorCommonValues();
    int FlickerMode = 0;   // 0: Pst/Plt, 1: Ast/Alt
    int PowerMode = 0;     // 0: classic, 1: extended
    int RecordingMode = 0; // 0: at once, 1: from the start, 2: start to stop
    CPQUTCTimeStamp RecordingStart;
    CPQUTCTimeStamp RecordingStop;
    int StorageMode = 0; // 1: overwrite the oldest values
    int TimebaseContinuousUI = 7;
    int TimebaseContinuous = 15;
};

class KorCfgCommonDataStorage : public TvCfgDataStorage, public KorCommonValues {
public:
    void CopyFrom(const TvCfgDataStorage* from) override;
    std::unique_ptr<TvCfgDataStorage> MakeEmpty() const override;
};

class KorCfgCommon : public TvCfgDataMgr {
public:
    explicit KorCfgCommon(TvCfgComp* owner);
    uint16_t Id() const override { return static_cast<uint16_t>(kordev::kCommonNameId); }
    std::unique_ptr<XCfgDlg> MakeDialog(int modal) override;
    std::unique_ptr<TvCfgDataStorage> MakeCfgDataStorage() override;
    // No CheckParams: the page corrects its times itself.
    // Moves the values between the storage and the page's fields; loading
    // also takes the network's frequency code.
    void ExchangeDialogData(bool save, kordev::CommonPageFields& fields);
    KorCfgCommonDataStorage* Values() const { return static_cast<KorCfgCommonDataStorage*>(GetStorage()); }
};

class KorCommon : public TvCfgComp {
public:
    // Named "KorCommon" until the device names it.
    explicit KorCommon(XCfgManager* manager);

    // The section "KorCommon" of the device configuration file.
    void Import(const std::string& path) override;
    // 0 at the first write that fails.
    int Export(const std::string& path) override;
    std::unique_ptr<TvCfgDataMgr> MakeCfgData() override;
    void GetPrintLines(LinePrinter* printer) override;

    // The section "GlobalMeasurement" of the device parameter file, with
    // the time-base table of the network's frequency; write failures are
    // not reported.
    void MakeASCIIParams(const std::string& path);
    void ReadASCIIParams(const std::string& path);

    // The stored values (a new storage's without data).
    int GetFlickerMode() const { return Values().FlickerMode; }
    int GetPowerMode() const { return Values().PowerMode; }
    int GetRecordingMode() const { return Values().RecordingMode; }
    int GetStorageMode() const { return Values().StorageMode; }
    int GetTimebaseContinuousUI() const { return Values().TimebaseContinuousUI; }
    int GetTimebaseContinuous() const { return Values().TimebaseContinuous; }

private:
    const KorCfgCommonDataStorage& Values() const;
    KorCfgCommonDataStorage* Storage();
};

namespace kordev {

// The network parameters' frequency code seen from `comp`'s tree (a new
// storage's when they cannot be found).
int NetworkFrequency(TvCfgComp* comp);

} // namespace kordev
