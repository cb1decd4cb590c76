/*
 * Keeps the network connection settings of a device and moves them between the storage, the dialog
 * page, the configuration file, a parameter file and the printout. KorPrConnection is the
 * component; its KorCfgPrConnection owns the storage and makes the dialog. Converter voltages are
 * stored in V and currents in A, and the dialog and printout scale them where they show kV or kA.
 * The two file formats use different codes for the network type, so each has its own mapping.
 */
#include "KorQDev/net/KorPrConnection.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/net/KorCfPrConDlg.h"
#include "KorQDev/common/TimeBase.h"
#include "KorQDev/rec/KorDistortionRecording.h"

#include "Tamro32/ini/IniValues.h"
#include "Tamro32/value/NumString.h"

#include "Util/Line.h"
#include "Util/LinePrinter.h"

namespace {

constexpr const char* kSection = "KorPrConnection";
constexpr const char* kParamSection = "NetworkParameter";

// Network type <-> the device configuration file's code.
int NetModeToFileCode(int netMode)
{
    switch (netMode) {
    case kordev::kNetSinglePhase:
        return 0;
    case kordev::kNetThreeWire:
        return 1;
    default:
        return 3;
    }
}

// Reading accepts more codes than writing produces: 2 is read as three-wire and goes out again as
// 1, and 4 is read as four-wire and goes out as 3.
int NetModeFromFileCode(int code)
{
    switch (code) {
    case 0:
        return kordev::kNetSinglePhase;
    case 1:
    case 2:
        return kordev::kNetThreeWire;
    case 3:
    case 4:
        return kordev::kNetFourWire;
    default:
        return 0;
    }
}

// Only the exact text "No" gives 0; any other text, such as "no", gives 1. A missing key counts as
// "No".
int ReadYesNo(const char* path, const char* key)
{
    std::string text;
    tamro::import(path, kSection, key, text, "No");
    return text == "No" ? 0 : 1;
}

// Only a flag of exactly 1 is written as "Yes".
const char* YesNo(int flag)
{
    return flag == 1 ? "Yes" : "No";
}

void Print(LinePrinter* printer, const std::string& text)
{
    Line line(text.c_str(), LineAttribute{});
    printer->AddLine(line);
}

std::string Number(double value)
{
    return tamro::CNumString(value);
}

} // namespace

// Copies just the KorPrConnectionValues part and leaves the rest of the storage object as it is.
// The cast is unchecked, so the source must be a storage of this same type and not null.
void KorCfgPrConnectionDataStorage::CopyFrom(const TvCfgDataStorage* from)
{
    static_cast<KorPrConnectionValues&>(*this) = *static_cast<const KorCfgPrConnectionDataStorage*>(from);
}

std::unique_ptr<TvCfgDataStorage> KorCfgPrConnectionDataStorage::MakeEmpty() const
{
    return std::make_unique<KorCfgPrConnectionDataStorage>();
}

KorCfgPrConnection::KorCfgPrConnection(TvCfgComp* owner) : TvCfgDataMgr(10130, "KorCfgPrConnection", owner) {}

std::unique_ptr<XCfgDlg> KorCfgPrConnection::MakeDialog(int modal)
{
    return std::make_unique<KorCfPrConDlg>(modal, this, GetOwner()->GetManager());
}

namespace {

// The first two thresholds of the frequency distortion recording's row 0
// follow a new network frequency (code 1: 50 Hz, else 60 Hz).
void AdjustFrequencyTriggers(TvCfgComp* comp, int frequency)
{
    // Each step of the lookup may come up empty: no event container, no name text, no recording of
    // that type or no storage. The thresholds are then left alone.
    TvCfgComp* events = kordev::FindComp(comp, kordev::kEventContainerNameId);
    const std::string name = kordev::LoadString(18826);
    auto* rec = events && !name.empty() ? dynamic_cast<KorDistortionRecording*>(events->GetComp(name)) : nullptr;
    auto* s = rec ? rec->Storage() : nullptr;
    if (!s)
        return;
    // The thresholds lie 0.5 above and below the nominal frequency, so 50 Hz gives 50.5 and 49.5.
    const bool fifty = frequency == kordev::kFrequency50Hz;
    s->TriggerValue[0][0] = fifty ? 50.5 : 60.5;
    s->TriggerValue[0][1] = fifty ? 49.5 : 59.5;
}

} // namespace

// Loads the page fields from the storage or saves them into it. It does no checking of its own;
// DoDataExchange of the dialog has checked or reset the fields before it saves.
void KorCfgPrConnection::ExchangeDialogData(bool save, kordev::PrConPageFields& f)
{
    auto* s = Values();
    if (!s)
        return;
    if (!save) {
        // The stored code starts at 1 and the radio index at 0, so code 1, 50 Hz, selects the
        // first button.
        f.frequency = s->Frequency - 1;
        f.netType = s->NetMode;
        f.nominal = Number(s->NominalVoltage);
        f.voltageCheck = s->ConvU != 0;
        // Stored in V and shown in kV: 10000 shows as 10, and saving multiplies by 1000 again.
        f.voltPrim = Number(s->ConvVoltagePrimary / 1000);
        f.voltSec = Number(s->ConvVoltageSecondary / 1000);
        f.currentOption = s->ConvI != 0 ? 1 : 0;
        f.currPrim = Number(s->ConvCurrentPrimary);
        f.currSec = Number(s->ConvCurrentSecondary);
        return;
    }
    // Must run before the new frequency is stored, or the change could no longer be seen. With an
    // unchanged frequency the thresholds keep whatever values they have.
    if (s->Frequency != f.frequency + 1)
        AdjustFrequencyTriggers(GetOwner(), f.frequency + 1);
    s->Frequency = f.frequency + 1;
    s->NetMode = f.netType;
    s->NominalVoltage = kordev::TextToDouble(f.nominal);
    s->ConvU = f.voltageCheck ? 1 : 0;
    s->ConvVoltagePrimary = kordev::TextToDouble(f.voltPrim) * 1000;
    s->ConvVoltageSecondary = kordev::TextToDouble(f.voltSec) * 1000;
    s->ConvI = f.currentOption == 1 ? 1 : 0;
    s->ConvCurrentPrimary = kordev::TextToDouble(f.currPrim);
    s->ConvCurrentSecondary = kordev::TextToDouble(f.currSec);
}

std::unique_ptr<TvCfgDataStorage> KorCfgPrConnection::MakeCfgDataStorage()
{
    return std::make_unique<KorCfgPrConnectionDataStorage>();
}

KorPrConnection::KorPrConnection(XCfgManager* manager) : TvCfgComp(manager)
{
    SetName("KorPrConnection");
}

std::unique_ptr<TvCfgDataMgr> KorPrConnection::MakeCfgData()
{
    return std::make_unique<KorCfgPrConnection>(this);
}

// For reading: without configuration data it returns one shared set of defaults, so the caller
// needs no null check. Storage, which is for writing, returns null in that case.
const KorCfgPrConnectionDataStorage& KorPrConnection::Values() const
{
    static const KorCfgPrConnectionDataStorage defaults;
    auto* data = dynamic_cast<KorCfgPrConnection*>(m_pCfgData.get());
    return data && data->Values() ? *data->Values() : defaults;
}

KorCfgPrConnectionDataStorage* KorPrConnection::Storage()
{
    auto* data = dynamic_cast<KorCfgPrConnection*>(m_pCfgData.get());
    return data ? data->Values() : nullptr;
}

void KorPrConnection::Import(const std::string& path)
{
    if (auto* s = Storage()) {
        const char* p = path.c_str();
        // Read through a 16-bit variable, the same width that Export writes, and then widened into
        // the storage.
        uint16_t frequency = 1;
        tamro::import(p, kSection, "Frequency", frequency, 1);
        s->Frequency = frequency;
        int code = 3;
        tamro::import(p, kSection, "NetMode", code, 3);
        s->NetMode = NetModeFromFileCode(code);
        // The defaults describe a plain 230 V network, with ratios of 1000 to 100 V and 1000 to 1
        // A prepared but both conversions off.
        tamro::import(p, kSection, "NominalVoltage", s->NominalVoltage, 230.0);
        s->ConvU = ReadYesNo(p, "ConvU");
        tamro::import(p, kSection, "ConvVoltagePrimary", s->ConvVoltagePrimary, 1000.0);
        tamro::import(p, kSection, "ConvVoltageSecondary", s->ConvVoltageSecondary, 100.0);
        s->ConvI = ReadYesNo(p, "ConvI");
        tamro::import(p, kSection, "ConvCurrentPrimary", s->ConvCurrentPrimary, 1000.0);
        tamro::import(p, kSection, "ConvCurrentSecondary", s->ConvCurrentSecondary, 1.0);
    }
    // The base class import runs even when there is no storage to fill.
    TvCfgComp::Import(path);
}

int KorPrConnection::Export(const std::string& path)
{
    if (const auto* s = Storage()) {
        const char* p = path.c_str();
        // The chain stops at the first value that cannot be written. Export then returns 0 without
        // calling the base class, and the values already written stay in the file.
        const bool ok = tamro::ExportValue(p, kSection, "Frequency", static_cast<uint16_t>(s->Frequency)) &&
                        tamro::ExportValue(p, kSection, "NetMode", NetModeToFileCode(s->NetMode)) &&
                        tamro::ExportValue(p, kSection, "NominalVoltage", s->NominalVoltage) &&
                        tamro::ExportValue(p, kSection, "ConvU", YesNo(s->ConvU)) &&
                        tamro::ExportValue(p, kSection, "ConvVoltagePrimary", s->ConvVoltagePrimary) &&
                        tamro::ExportValue(p, kSection, "ConvVoltageSecondary", s->ConvVoltageSecondary) &&
                        tamro::ExportValue(p, kSection, "ConvI", YesNo(s->ConvI)) &&
                        tamro::ExportValue(p, kSection, "ConvCurrentPrimary", s->ConvCurrentPrimary) &&
                        tamro::ExportValue(p, kSection, "ConvCurrentSecondary", s->ConvCurrentSecondary);
        if (!ok)
            return 0;
    }
    return TvCfgComp::Export(path);
}

// Writes the parameter file that ReadASCIIParams reads back. Its coding differs from the
// configuration file: types are 1 to 3, the frequency is in Hz and the conversion flags are
// numbers.
void KorPrConnection::MakeASCIIParams(const std::string& path)
{
    const auto* s = Storage();
    if (!s)
        return;
    const char* p = path.c_str();
    // An unknown network type (read from a configuration file) goes out as
    // four-wire, as the configuration file writes it; an unknown frequency
    // code as 50 Hz.
    const uint16_t type = s->NetMode == kordev::kNetSinglePhase ? 1 : s->NetMode == kordev::kNetThreeWire ? 2 : 3;
    tamro::ExportValue(p, kParamSection, "Type", type);
    tamro::ExportValue(p, kParamSection, "Frequency", static_cast<uint16_t>(s->Frequency == 2 ? 60 : 50));
    tamro::ExportValue(p, kParamSection, "WithConvU", static_cast<uint16_t>(s->ConvU));
    tamro::ExportValue(p, kParamSection, "ConvUPrim", Number(s->ConvVoltagePrimary));
    tamro::ExportValue(p, kParamSection, "ConvUSec", Number(s->ConvVoltageSecondary));
    tamro::ExportValue(p, kParamSection, "NomVolt", s->NominalVoltage);
    tamro::ExportValue(p, kParamSection, "WithConvI", static_cast<uint16_t>(s->ConvI));
    tamro::ExportValue(p, kParamSection, "ConvIPrim", Number(s->ConvCurrentPrimary));
    tamro::ExportValue(p, kParamSection, "ConvISec", Number(s->ConvCurrentSecondary));
}

// A missing key gives the default, not the value held before: no "Type" means single-phase, no
// "Frequency" means 50 Hz.
void KorPrConnection::ReadASCIIParams(const std::string& path)
{
    auto* s = Storage();
    if (!s)
        return;
    const char* p = path.c_str();
    int type = 1;
    tamro::import(p, kParamSection, "Type", type, 1);
    // A type outside 1 to 3 leaves the stored one unchanged, and so does a frequency other than 50
    // or 60 below.
    if (type >= 1 && type <= 3)
        s->NetMode = type == 1 ? kordev::kNetSinglePhase : type == 2 ? kordev::kNetThreeWire : kordev::kNetFourWire;
    int frequency = 50;
    tamro::import(p, kParamSection, "Frequency", frequency, 50);
    if (frequency == 50 || frequency == 60)
        s->Frequency = frequency == 50 ? 1 : 2;
    tamro::import(p, kParamSection, "WithConvU", s->ConvU, 0);
    tamro::import(p, kParamSection, "ConvUPrim", s->ConvVoltagePrimary, 1000.0);
    tamro::import(p, kParamSection, "ConvUSec", s->ConvVoltageSecondary, 100.0);
    tamro::import(p, kParamSection, "NomVolt", s->NominalVoltage, 230.0);
    tamro::import(p, kParamSection, "WithConvI", s->ConvI, 0);
    tamro::import(p, kParamSection, "ConvIPrim", s->ConvCurrentPrimary, 1000.0);
    tamro::import(p, kParamSection, "ConvISec", s->ConvCurrentSecondary, 1.0);
}

// With voltage conversion on, the primary voltage becomes the nominal voltage; both are in V, so a
// 10000 V primary gives a nominal 10000. This overwrites the stored value, and nothing here
// restores the earlier one.
void KorPrConnection::PrepareConvertion()
{
    if (auto* s = Storage(); s && s->ConvU != 0)
        s->NominalVoltage = s->ConvVoltagePrimary;
}

// Prints one line per setting, a label from the string resources followed by the value. Ratio
// lines appear only for a conversion that is switched on.
void KorPrConnection::GetPrintLines(LinePrinter* printer)
{
    const auto* s = Storage();
    if (!s || !printer)
        return;
    using kordev::LoadString;
    Print(printer, LoadString(18881));
    // Stays empty for an unknown type, so the line then shows the label alone; an unknown
    // frequency code is treated likewise.
    std::string netType;
    if (s->NetMode == kordev::kNetSinglePhase)
        netType = "Einphasennetz";
    else if (s->NetMode == kordev::kNetThreeWire)
        netType = LoadString(18860);
    else if (s->NetMode == kordev::kNetFourWire)
        netType = LoadString(18861);
    Print(printer, LoadString(18886) + netType);
    Print(printer, LoadString(18887) + (s->Frequency == 1 ? "50 Hz" : s->Frequency == 2 ? "60 Hz" : ""));
    const std::string yes = LoadString(18862), no = LoadString(18863);
    Print(printer, LoadString(18888) + (s->ConvU ? yes : no));
    // Either the converter voltages or the nominal voltage is printed, not both.
    if (s->ConvU) {
        Print(printer, LoadString(18889) + Number(s->ConvVoltagePrimary / 1000) + " kV");
        Print(printer, LoadString(18891) + Number(s->ConvVoltageSecondary / 1000) + " kV");
    } else {
        Print(printer, LoadString(18892) + Number(s->NominalVoltage) + " V");
    }
    Print(printer, LoadString(18893) + (s->ConvI ? yes : no));
    if (s->ConvI) {
        // The primary current is printed in kA, so 1000 A appear as 1 kA, while the dialog shows
        // the same value in A.
        Print(printer, LoadString(18894) + Number(s->ConvCurrentPrimary / 1000) + " kA");
        Print(printer, LoadString(18895) + Number(s->ConvCurrentSecondary) + " A");
    }
}
