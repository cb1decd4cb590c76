/*
 * Keeps one binary output's mode and its three numbers, and moves them between the storage, the
 * dialog page, two ini layouts and the printout. BinaryModeValue is the shared rule that tells
 * which number a mode uses; the dialog, the parameter file and the printout go by it. Import and
 * Export carry all three numbers, while MakeASCIIParams and ReadASCIIParams carry just the one in
 * use. Storage may return null, and its callers then leave the values alone; Values falls back to
 * defaults instead.
 */
#include "KorQDev/binout/KorBinaryOutput.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/binout/KorBinOutDlg.h"
#include "KorQDev/net/KorCfPrConDlg.h"

#include "common/KorPrint.h"

#include "Tamro32/ini/IniValues.h"
#include "Tamro32/value/NumString.h"

namespace kordev {

namespace {

// Indexed by the mode itself, 0 to 9, so the order has to follow the mode constants: mode 3 takes
// 18868, mode 4 takes 18921. A further mode needs an entry here before BinaryModeText lets it
// through.
constexpr unsigned kModeTextIds[] = {18864, 18866, 18867, 18868, 18921, 18922, 18923, 18869, 18870, 18871};

// The stored number the mode uses; null for a mode without a value.
template <class Values>
auto ValueOf(Values& v, int mode) -> decltype(&v.Power)
{
    switch (BinaryModeValue(mode)) {
    case BinValue::Energy:
        return &v.Power;
    case BinValue::CosPhi:
        return &v.cosphi;
    case BinValue::VoltageDip:
        return &v.VoltageInPercent;
    default:
        return nullptr;
    }
}

// The label of the second print line; 0 for a mode without one.
unsigned ValueLabelId(int mode)
{
    // GetPrintLines reads through ValueOf without a null test when the label is not 0, so a mode
    // may have a label here only if BinaryModeValue gives it a value.
    switch (mode) {
    case kBinActiveImport:
    case kBinActiveExport:
        return 18897;
    case kBinReactiveImport:
    case kBinReactiveExport:
        return 18925;
    case kBinApparent:
        return 18924;
    case kBinCosPhi:
    case kBinVoltageDip:
        return 18898;
    default:
        return 0;
    }
}

std::string Number(double value)
{
    return tamro::CNumString(value);
}

} // namespace

BinValue BinaryModeValue(int mode)
{
    // A range test: whatever constant lies between kBinActiveImport and kBinApparent counts as an
    // energy mode, so the order of the constants matters.
    if (mode >= kBinActiveImport && mode <= kBinApparent)
        return BinValue::Energy;
    if (mode == kBinCosPhi)
        return BinValue::CosPhi;
    if (mode == kBinVoltageDip)
        return BinValue::VoltageDip;
    return BinValue::None;
}

std::string BinaryModeText(int mode)
{
    if (mode < kBinOff || mode > kBinVoltageDip)
        return {};
    return LoadString(kModeTextIds[mode]);
}

std::string BinaryModeLabel(int mode)
{
    // An out-of-range mode has no text id, so 12 comes out as "12" instead of the empty text
    // BinaryModeText would give.
    return mode >= kBinOff && mode <= kBinVoltageDip ? BinaryModeText(mode) : std::to_string(mode);
}

} // namespace kordev

using namespace kordev;

void KorCfgBinaryOutputDataStorage::CopyFrom(const TvCfgDataStorage* from)
{
    // Copies the values part alone and leaves the base class part as it is. The cast is unchecked:
    // from must be a KorCfgBinaryOutputDataStorage and not null.
    static_cast<KorBinaryOutputValues&>(*this) = *static_cast<const KorCfgBinaryOutputDataStorage*>(from);
}

std::unique_ptr<TvCfgDataStorage> KorCfgBinaryOutputDataStorage::MakeEmpty() const
{
    return std::make_unique<KorCfgBinaryOutputDataStorage>();
}

KorCfgBinaryOutput::KorCfgBinaryOutput(TvCfgComp* owner)
    : TvCfgDataMgr(kBinaryOutputNameId, "KorCfgBinaryOutput", owner)
{
}

std::unique_ptr<XCfgDlg> KorCfgBinaryOutput::MakeDialog(int modal)
{
    return std::make_unique<KorBinOutDlg>(modal, this, GetOwner()->GetManager());
}

std::unique_ptr<TvCfgDataStorage> KorCfgBinaryOutput::MakeCfgDataStorage()
{
    auto storage = std::make_unique<KorCfgBinaryOutputDataStorage>();
    const auto* output = dynamic_cast<const KorBinaryOutput*>(GetOwner());
    // Output 1 starts with kBinActive; another number, or an owner that is no KorBinaryOutput,
    // starts with kBinVoltageDip. The number therefore has to be set before the storage is made.
    storage->BinaryOpMode = output && output->GetNumber() == 1 ? kBinActive : kBinVoltageDip;
    return storage;
}

void KorCfgBinaryOutput::ExchangeDialogData(bool save, BinOutPageFields& f)
{
    auto* s = Values();
    if (!s)
        return;
    if (!save) {
        const auto* output = dynamic_cast<const KorBinaryOutput*>(GetOwner());
        f.number = output ? output->GetNumber() : 0;
        f.mode = s->BinaryOpMode;
        f.energy = Number(s->Power);
        f.cosphi = Number(s->cosphi);
        f.dip = Number(s->VoltageInPercent);
        return;
    }
    // The output number is for display and is not written back. All three texts are converted,
    // also those the mode does not use, so a later change of mode finds them.
    s->BinaryOpMode = f.mode;
    s->Power = TextToDouble(f.energy);
    s->cosphi = TextToDouble(f.cosphi);
    s->VoltageInPercent = TextToDouble(f.dip);
}

KorBinaryOutput::KorBinaryOutput(XCfgManager* manager) : TvCfgComp(manager)
{
    SetName("KorBinaryOutput");
}

std::unique_ptr<TvCfgDataMgr> KorBinaryOutput::MakeCfgData()
{
    return std::make_unique<KorCfgBinaryOutput>(this);
}

const KorBinaryOutputValues& KorBinaryOutput::Values() const
{
    static const KorBinaryOutputValues defaults;
    auto* data = dynamic_cast<KorCfgBinaryOutput*>(m_pCfgData.get());
    return data && data->Values() ? *data->Values() : defaults;
}

KorCfgBinaryOutputDataStorage* KorBinaryOutput::Storage()
{
    auto* data = dynamic_cast<KorCfgBinaryOutput*>(m_pCfgData.get());
    return data ? data->Values() : nullptr;
}

std::string KorBinaryOutput::Section() const
{
    return "KorBinaryOutput" + std::to_string(m_nNumber);
}

const char* KorBinaryOutput::ParamSection() const
{
    return m_nNumber == 1 ? "BinaryOutput1" : "BinaryOutput2";
}

void KorBinaryOutput::Import(const std::string& path)
{
    if (auto* s = Storage()) {
        const char* p = path.c_str();
        const std::string section = Section();
        const char* sec = section.c_str();
        uint16_t mode = 1;
        tamro::import(p, sec, "BinaryOpMode", mode, 1);
        // Taken over without a range check; ListedModes and BinaryModeLabel can handle a number
        // such as 12.
        s->BinaryOpMode = mode;
        tamro::import(p, sec, "Power", s->Power, 0.0);
        tamro::import(p, sec, "cosphi", s->cosphi, 1.0);
        tamro::import(p, sec, "VoltageInPercent", s->VoltageInPercent, 90.0);
    }
    TvCfgComp::Import(path);
}

int KorBinaryOutput::Export(const std::string& path)
{
    if (const auto* s = Storage()) {
        const char* p = path.c_str();
        const std::string section = Section();
        const char* sec = section.c_str();
        // The chain stops at the first failed write; the later keys are then not written, and the
        // base class export does not run.
        const bool ok = tamro::ExportValue(p, sec, "BinaryOpMode", static_cast<uint16_t>(s->BinaryOpMode)) &&
                        tamro::ExportValue(p, sec, "Power", s->Power) &&
                        tamro::ExportValue(p, sec, "cosphi", s->cosphi) &&
                        tamro::ExportValue(p, sec, "VoltageInPercent", s->VoltageInPercent);
        if (!ok)
            return 0;
    }
    return TvCfgComp::Export(path);
}

void KorBinaryOutput::MakeASCIIParams(const std::string& path)
{
    auto* s = Storage();
    if (!s)
        return;
    const char* p = path.c_str();
    tamro::ExportValue(p, ParamSection(), "Mode", static_cast<uint16_t>(s->BinaryOpMode));
    if (const double* value = ValueOf(*s, s->BinaryOpMode))
        tamro::ExportValue(p, ParamSection(), "Value", Number(*value));
}

void KorBinaryOutput::ReadASCIIParams(const std::string& path)
{
    auto* s = Storage();
    if (!s)
        return;
    const char* p = path.c_str();
    uint16_t mode = 0;
    tamro::import(p, ParamSection(), "Mode", mode, 0);
    // The mode comes first because it picks the field that Value goes into; the other two numbers
    // keep what they held.
    s->BinaryOpMode = mode;
    if (double* value = ValueOf(*s, mode)) {
        const double def = mode == kBinCosPhi ? 1.0 : mode == kBinVoltageDip ? 90.0 : 0.0;
        tamro::import(p, ParamSection(), "Value", *value, def);
    }
}

void KorBinaryOutput::GetPrintLines(LinePrinter* printer)
{
    const auto* s = Storage();
    if (!s || !printer)
        return;
    const int mode = s->BinaryOpMode;
    PrintLine(printer, FormatText(LoadString(18882), 1024, m_nNumber));
    // A mode the device does not know shows its number.
    std::string text = BinaryModeLabel(mode);
    // CosPhi and VoltageDip share label 18898, so the percent sign has to go with the mode text.
    if (mode == kBinVoltageDip)
        text += " (%)";
    PrintLine(printer, LoadString(18896) + text);
    if (const unsigned label = ValueLabelId(mode))
        PrintLine(printer, LoadString(label) + Number(*ValueOf(*s, mode)));
}
