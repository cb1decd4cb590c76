#pragma once
// The network parameters: frequency, network type, nominal voltage and the
// voltage and current transformers. Every other part of the device reads
// the network through this component's getters.
#include "Tamro32/comp/TvCfgComp.h"
#include "Tamro32/comp/TvCfgDataMgr.h"

#include <string>

namespace kordev {
struct PrConPageFields;
inline constexpr unsigned kNetworkNameId = 18812;
inline constexpr int kNetSinglePhase = 1, kNetThreeWire = 3, kNetFourWire = 4;
} // namespace kordev

// The values, defaults of a new storage.
struct KorPrConnectionValues {
    int Frequency = 1; // 1: 50 Hz, 2: 60 Hz
    int NetMode = kordev::kNetThreeWire;
    double NominalVoltage = 10000.0; // V
    int ConvU = 1;
    double ConvVoltagePrimary = 10000.0; // V
    double ConvVoltageSecondary = 280.0; // V
    int ConvI = 0;
    double ConvCurrentPrimary = 1000.0; // A
    double ConvCurrentSecondary = 1.0;  // A
};

class KorCfgPrConnectionDataStorage : public TvCfgDataStorage, public KorPrConnectionValues {
public:
    void CopyFrom(const TvCfgDataStorage* from) override;
    std::unique_ptr<TvCfgDataStorage> MakeEmpty() const override;
};

class KorCfgPrConnection : public TvCfgDataMgr {
public:
    explicit KorCfgPrConnection(TvCfgComp* owner);
    uint16_t Id() const override { return static_cast<uint16_t>(kordev::kNetworkNameId); }
    std::unique_ptr<XCfgDlg> MakeDialog(int modal) override;
    std::unique_ptr<TvCfgDataStorage> MakeCfgDataStorage() override;
    // Moves the values between the storage and the page's fields.
    void ExchangeDialogData(bool save, kordev::PrConPageFields& fields);
    KorCfgPrConnectionDataStorage* Values() const
    {
        return static_cast<KorCfgPrConnectionDataStorage*>(GetStorage());
    }
};

class KorPrConnection : public TvCfgComp {
public:
    // Named "KorPrConnection" until the device names it.
    explicit KorPrConnection(XCfgManager* manager);

    // The section "KorPrConnection" of the device configuration file.
    void Import(const std::string& path) override;
    // 0 at the first write that fails.
    int Export(const std::string& path) override;
    std::unique_ptr<TvCfgDataMgr> MakeCfgData() override;
    void GetPrintLines(LinePrinter* printer) override;

    // The section "NetworkParameter" of the device parameter file; write
    // failures are not reported.
    void MakeASCIIParams(const std::string& path);
    void ReadASCIIParams(const std::string& path);
    // With a voltage transformer the nominal voltage becomes its primary.
    void PrepareConvertion();

    // The stored values, unconverted (a new storage's without data).
    int GetFrequency() const { return Values().Frequency; }
    int GetNetMode() const { return Values().NetMode; }
    double GetNominalVoltage() const { return Values().NominalVoltage; }
    int GetConvU() const { return Values().ConvU; }
    int GetConvI() const { return Values().ConvI; }
    double GetConvVoltagePrimary() const { return Values().ConvVoltagePrimary; }
    double GetConvVoltageSecondary() const { return Values().ConvVoltageSecondary; }
    double GetConvCurrentPrimary() const { return Values().ConvCurrentPrimary; }
    double GetConvCurrentSecondary() const { return Values().ConvCurrentSecondary; }

private:
    const KorCfgPrConnectionDataStorage& Values() const;
    KorCfgPrConnectionDataStorage* Storage();
};
