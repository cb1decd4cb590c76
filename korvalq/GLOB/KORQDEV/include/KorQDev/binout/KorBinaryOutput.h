#pragma once
// The two binary outputs: off, device active, a pulse per amount of energy,
// the power direction, a cos phi threshold or a voltage dip. The output
// number (1 or 2) picks the sections of the device files and one default.
#include "Tamro32/comp/TvCfgComp.h"
#include "Tamro32/comp/TvCfgDataMgr.h"

#include <string>

namespace kordev {
struct BinOutPageFields;
inline constexpr unsigned kBinaryOutputNameId = 18815;
// The output modes.
inline constexpr int kBinOff = 0, kBinActive = 1, kBinActiveImport = 2, kBinActiveExport = 3,
                     kBinReactiveImport = 4, kBinReactiveExport = 5, kBinApparent = 6, kBinDirection = 7,
                     kBinCosPhi = 8, kBinVoltageDip = 9;
// The text of a mode (page list and print lines); empty for another value.
std::string BinaryModeText(int mode);
// What the page and the print lines name a mode by: its text, or its
// number for another value.
std::string BinaryModeLabel(int mode);
// Which of the three numbers a mode uses.
enum class BinValue { None, Energy, CosPhi, VoltageDip };
BinValue BinaryModeValue(int mode);
} // namespace kordev

// The values, defaults of a new storage (before its output number is set).
struct KorBinaryOutputValues {
    int BinaryOpMode = kordev::kBinActive;
    double Power = 0.0;           // energy per pulse, modes 2 to 6
    double cosphi = 0.85;         // mode 8
    double VoltageInPercent = 90.0; // mode 9
};

class KorCfgBinaryOutputDataStorage : public TvCfgDataStorage, public KorBinaryOutputValues {
public:
    void CopyFrom(const TvCfgDataStorage* from) override;
    std::unique_ptr<TvCfgDataStorage> MakeEmpty() const override;
};

class KorCfgBinaryOutput : public TvCfgDataMgr {
public:
    explicit KorCfgBinaryOutput(TvCfgComp* owner);
    uint16_t Id() const override { return static_cast<uint16_t>(kordev::kBinaryOutputNameId); }
    std::unique_ptr<XCfgDlg> MakeDialog(int modal) override;
    // Mode 1 for output 1, 9 for any other.
    std::unique_ptr<TvCfgDataStorage> MakeCfgDataStorage() override;
    // Moves the values between the storage and the page's fields.
    void ExchangeDialogData(bool save, kordev::BinOutPageFields& fields);
    KorCfgBinaryOutputDataStorage* Values() const
    {
        return static_cast<KorCfgBinaryOutputDataStorage*>(GetStorage());
    }
};

class KorBinaryOutput : public TvCfgComp {
public:
    // Named "KorBinaryOutput" until the device names it.
    explicit KorBinaryOutput(XCfgManager* manager);

    // The section "KorBinaryOutput<n>" of the device configuration file.
    void Import(const std::string& path) override;
    // 0 at the first write that fails.
    int Export(const std::string& path) override;
    std::unique_ptr<TvCfgDataMgr> MakeCfgData() override;
    void GetPrintLines(LinePrinter* printer) override;

    void SetNumber(int number) { m_nNumber = number; }
    int GetNumber() const { return m_nNumber; }

    // The section "BinaryOutput1" (output 1) or "BinaryOutput2" (any other)
    // of the device parameter file; write failures are not reported.
    void MakeASCIIParams(const std::string& path);
    void ReadASCIIParams(const std::string& path);

    // The stored values (a new storage's without data).
    const KorBinaryOutputValues& Values() const;

private:
    KorCfgBinaryOutputDataStorage* Storage();
    std::string Section() const;
    const char* ParamSection() const;

    int m_nNumber = 0;
};
