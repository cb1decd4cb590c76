#pragma once
// The harmonic triggers of the harmonic-voltage and harmonic-current
// distortion recordings: which orders 1 to 40 trigger, two thresholds each
// with their display unit factors. A child of its recording without a node
// of its own: the recording's page edits it and the recording calls its
// device-file and print operations.
#include "Tamro32/comp/TvCfgComp.h"
#include "Tamro32/comp/TvCfgDataMgr.h"
#include "Tamro32/comp/TvCfgDlg.h"

#include <array>
#include <string>

namespace kordev {
inline constexpr int kDistOrders = 40;
inline constexpr unsigned kHarmonicUNameId = 18918, kHarmonicINameId = 18919;
using OrderPairs = std::array<std::array<double, 2>, kDistOrders>;
struct DistHarmonicPageFields {
    std::array<int, kDistOrders> selection{};
    OrderPairs values{};
};
} // namespace kordev

// Entry i is order i + 1.
struct KorDistHarmonicValues {
    std::array<int, kordev::kDistOrders> HarmonicSelection{};
    kordev::OrderPairs HarmonicValue{};
    kordev::OrderPairs HarmonicUnitFactor = Ones();

    static kordev::OrderPairs Ones();
};

class KorCfgDistHarmonicDataStorage : public TvCfgDataStorage, public KorDistHarmonicValues {
public:
    void CopyFrom(const TvCfgDataStorage* from) override;
    std::unique_ptr<TvCfgDataStorage> MakeEmpty() const override;
    // The EN 50160 limits of individual harmonic voltages (percent of the
    // fundamental) and twice them; no order selected.
    void SetVoltageDefaults();
};

class KorCfgDistHarmonic : public TvCfgDataMgr {
public:
    explicit KorCfgDistHarmonic(TvCfgComp* owner);
    uint16_t Id() const override { return 3024; }
    std::unique_ptr<XCfgDlg> MakeDialog(int modal) override;
    std::unique_ptr<TvCfgDataStorage> MakeCfgDataStorage() override;
    void ExchangeDialogData(bool save, kordev::DistHarmonicPageFields& fields);
    KorCfgDistHarmonicDataStorage* Values() const
    {
        return static_cast<KorCfgDistHarmonicDataStorage*>(GetStorage());
    }
};

class DistHarmonic : public TvCfgComp {
public:
    // Named "DistHarmonic" until the device names it.
    explicit DistHarmonic(XCfgManager* manager);

    // The keys in the parent's section, then the framework's.
    void Import(const std::string& path) override;
    int Export(const std::string& path) override;
    std::unique_ptr<TvCfgDataMgr> MakeCfgData() override;
    int IsConfigurable() override { return 0; }
    void GetPrintLines(LinePrinter*) override {} // the parent prints them

    int IsHarmonicSelected(int index) const;
    // The orders of section "EventRecording" under key word `key` ("HU", "HI").
    void MakeASCIIParams(const std::string& path, const std::string& key);
    void ReadASCIIParams(const std::string& path, const std::string& key);
    void AddPrintLines(LinePrinter* printer, const std::string& key);

    const KorDistHarmonicValues& Values() const;
    KorCfgDistHarmonicDataStorage* Storage();

private:
    std::string Section() const;
};

// Its page: the template without controls of these values; kept for the
// framework, never shown (the component is not configurable).
class DistHarmonicDlg : public TvCfgDlg {
public:
    DistHarmonicDlg(int modal, KorCfgDistHarmonic* owner);
    kordev::DistHarmonicPageFields& Fields() { return m_fields; }

protected:
    void DoDataExchange(tamro::DataExchange& dx) override;

private:
    kordev::DistHarmonicPageFields m_fields;
};
