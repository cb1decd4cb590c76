/*
 * Keeps, exports and imports the settings of one distortion recording, which are modes, time base,
 * thresholds, unit factors and hysteresis, and builds measuring channels from them. The index
 * given to SetIndex decides the defaults, units, ranges and channel groups. The data manager
 * creates the storage and passes its values to and from the dialog page, while the component works
 * on the same storage for export, import and channels. Voltage thresholds are kept as percent and
 * converted only in Export and Import. For harmonic kinds the order thresholds belong to a
 * DistHarmonic child.
 */
#include "KorQDev/rec/KorDistortionRecording.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/rec/DistHarmonic.h"
#include "KorQDev/rec/KorDistortionRecordingDlg.h"
#include "rec/DistortionKinds.h"
#include "rec/RecordingEnv.h"
#include "rec/RecordingRows.h"

#include "Tamro32/ini/IniValues.h"

#include <cmath>
#include <cstdio>
#include <optional>

using namespace kordev;

namespace {

// Builds keys such as TriggerValue0_3 for row 0 and threshold 3. Export and Import must form them
// alike, or saved values would not be found again.
std::string RowKey(const char* name, int row, int threshold)
{
    char key[32];
    std::snprintf(key, sizeof key, "%s%d_%d", name, row, threshold);
    return key;
}

// A transformer with a secondary of 0 counts as none.
double Ratio(double primary, double secondary)
{
    return secondary != 0 ? primary / secondary : 1.0;
}

} // namespace

// --- storage and data manager ---

RowThresholds KorDistortionRecordingValues::Ones()
{
    RowThresholds ones;
    for (auto& row : ones)
        row.fill(1.0);
    return ones;
}

// Assigns only the KorDistortionRecordingValues part and leaves the base class state of this
// object alone. The cast is unchecked, so the caller must pass a storage of this same class.
void KorCfgDistortionRecordingDataStorage::CopyFrom(const TvCfgDataStorage* from)
{
    static_cast<KorDistortionRecordingValues&>(*this) =
        *static_cast<const KorCfgDistortionRecordingDataStorage*>(from);
}

std::unique_ptr<TvCfgDataStorage> KorCfgDistortionRecordingDataStorage::MakeEmpty() const
{
    return std::make_unique<KorCfgDistortionRecordingDataStorage>();
}

// Sets only what a kind needs beyond the constructed values; an unknown index changes nothing. The
// voltage limits are percentages, such as 110, whereas the frequency limits 50.5 and 49.5 are set
// for row 0 only.
void KorCfgDistortionRecordingDataStorage::SetDefaults(int index)
{
    using Row = std::array<double, kDistThresholds>;
    const auto everyRow = [&](const Row& row) { TriggerValue.fill(row); };
    switch (index) {
    case kDistVoltage:
        Timebase = 1;
        RecordingMode = {1, 1, 1, 0};
        for (int r = 0; r < 3; ++r) {
            TriggerValue[r] = {110, 104, 96, 90, 1};
            TriggerHysteresis[r] = 2.0;
        }
        break;
    case kDistCurrent:
        Timebase = 1;
        break;
    case kDistFrequency:
        Timebase = 19;
        TriggerValue[0] = {50.5, 49.5, 0, 0, 0};
        break;
    case kDistActivePower:
    case kDistReactivePower:
    case kDistApparentPower:
    case kDistHarmonicU:
    case kDistHarmonicI:
        Timebase = 15;
        break;
    case kDistPowerFactor:
        Timebase = 15;
        everyRow({0.9, 0.8, 0, 0, 0});
        break;
    case kDistSymmetry:
        Timebase = 15;
        everyRow({2, 4, 6, 8, 10});
        break;
    case kDistThd:
        Timebase = 26;
        everyRow({8, 0, 0, 0, 0});
        break;
    default:
        break;
    }
}

KorCfgDistortionRecording::KorCfgDistortionRecording(TvCfgComp* owner)
    : TvCfgDataMgr(18821, "KorCfgDistortionRecording", owner)
{
}

std::unique_ptr<XCfgDlg> KorCfgDistortionRecording::MakeDialog(int modal)
{
    return std::make_unique<KorDistortionRecordingDlg>(modal, this, GetOwner()->GetManager());
}

std::unique_ptr<TvCfgDataStorage> KorCfgDistortionRecording::MakeCfgDataStorage()
{
    auto storage = std::make_unique<KorCfgDistortionRecordingDataStorage>();
    // The defaults depend on the owner's index at this moment, so SetIndex has to come before the
    // storage is made. With another type of owner the constructed values remain.
    if (auto* rec = dynamic_cast<KorDistortionRecording*>(GetOwner()))
        storage->SetDefaults(rec->GetIndex());
    return storage;
}

void KorCfgDistortionRecording::ExchangeDialogData(bool save, DistortionPageFields& f)
{
    auto* s = Values();
    auto* rec = dynamic_cast<KorDistortionRecording*>(GetOwner());
    if (!s || !rec)
        return;
    // The order thresholds live in the DistHarmonic child. For other kinds, or without such a
    // child, h is null and the harmonic values are left untouched in both directions.
    auto* harmonic = IsDistHarmonicRecording(rec->GetIndex()) ? rec->Harmonic() : nullptr;
    auto* h = harmonic ? harmonic->Storage() : nullptr;
    if (!save) {
        // Range, index and network data only go to the page; the save branch does not write them
        // back.
        std::string unit;
        rec->GetRange(unit, f.rangeMin, f.rangeMax);
        const RecordingEnv env = ReadRecordingEnv(rec);
        f.index = rec->GetIndex();
        f.networkType = env.net.NetMode;
        f.frequency = env.net.Frequency;
        f.timebase = s->Timebase;
        f.modes = s->RecordingMode;
        f.thresholds = s->TriggerValue;
        f.factors = s->UnitFactor;
        f.hysteresis = s->TriggerHysteresis;
        if (h) {
            f.harmonics = h->HarmonicSelection;
            f.harmonicValues = h->HarmonicValue;
            f.harmonicFactors = h->HarmonicUnitFactor;
        }
        return;
    }
    s->Timebase = f.timebase;
    s->RecordingMode = f.modes;
    s->TriggerValue = f.thresholds;
    s->UnitFactor = f.factors;
    s->TriggerHysteresis = f.hysteresis;
    if (h) {
        h->HarmonicSelection = f.harmonics;
        h->HarmonicValue = f.harmonicValues;
        h->HarmonicUnitFactor = f.harmonicFactors;
    }
}

// --- component ---

KorDistortionRecording::KorDistortionRecording(XCfgManager* manager) : TvCfgCtr(manager)
{
    SetName("KorDistortionRecording");
}

void KorDistortionRecording::SetIndex(int index)
{
    m_nIndex = index;
    const DistortionKind* k = FindDistortionKind(index);
    m_strSuffix = k ? k->suffix : "";
}

std::unique_ptr<TvCfgDataMgr> KorDistortionRecording::MakeCfgData()
{
    return std::make_unique<KorCfgDistortionRecording>(this);
}

const KorDistortionRecordingValues& KorDistortionRecording::Values() const
{
    // Shared constructed values for a component that has no data, so that the returned reference
    // is valid in that case too.
    static const KorDistortionRecordingValues constructed;
    auto* data = dynamic_cast<KorCfgDistortionRecording*>(m_pCfgData.get());
    return data && data->Values() ? *data->Values() : constructed;
}

KorCfgDistortionRecordingDataStorage* KorDistortionRecording::Storage()
{
    auto* data = dynamic_cast<KorCfgDistortionRecording*>(m_pCfgData.get());
    return data ? data->Values() : nullptr;
}

DistHarmonic* KorDistortionRecording::Harmonic()
{
    const unsigned id = m_nIndex == kDistHarmonicU ? kHarmonicUNameId : kHarmonicINameId;
    if (!IsDistHarmonicRecording(m_nIndex))
        return nullptr;
    for (const auto& child : GetChildren())
        if (auto* h = dynamic_cast<DistHarmonic*>(child.get()); h && HasDisplayName(h, id))
            return h;
    return nullptr;
}

std::string KorDistortionRecording::GetQuantityKey(std::string& unit, int& thresholds) const
{
    const DistortionKind* k = FindDistortionKind(m_nIndex);
    unit = k ? k->unit : "";
    thresholds = k ? k->thresholds : 0;
    return k ? k->key : "";
}

void KorDistortionRecording::GetPhaseNames(int networkType, std::string& n1, std::string& n2, std::string& n3,
                                           std::string& n4) const
{
    const DistortionKind* k = FindDistortionKind(m_nIndex);
    // Names are looked up by the twin, the index of the continuous recording of the same quantity,
    // and the row modes are passed along too.
    const Names n = k ? PhaseNames(k->twin, networkType, Values().RecordingMode) : Names{};
    n1 = n[0];
    n2 = n[1];
    n3 = n[2];
    n4 = n[3];
}

bool KorDistortionRecording::IsVoltageByName() const
{
    return HasDisplayName(this, 18824);
}

bool KorDistortionRecording::IsHarmonicByName() const
{
    return HasDisplayName(this, 18833) || HasDisplayName(this, 18834);
}

// Writes the values before the base class exports and stops at the first failed write: ok ends
// both loops, and 0 is returned without calling TvCfgCtr::Export. Without storage only the base
// export runs.
int KorDistortionRecording::Export(const std::string& path)
{
    if (const auto* s = Storage()) {
        const char* p = path.c_str();
        const std::string section = Section();
        const char* sec = section.c_str();
        const bool voltage = IsVoltageByName();
        const auto write = [&](const std::string& key, double value) {
            return tamro::ExportValue(p, sec, key.c_str(), value) != 0;
        };
        bool ok = tamro::ExportValue(p, sec, "RecordingMode", s->RecordingMode.data(), kDistRows) &&
                  tamro::ExportValue(p, sec, "Timebase", static_cast<uint16_t>(s->Timebase));
        if (ok && !IsHarmonicByName()) {
            // Only voltage needs the conversion; for other kinds the optional stays empty and
            // thresholds are written as stored.
            const std::optional<NominalVoltage> unom =
                voltage ? std::optional<NominalVoltage>(std::in_place, ReadRecordingEnv(this).net.NominalVoltage,
                                                        "Export")
                        : std::nullopt;
            for (int i = 0; ok && i < kDistRows; ++i) {
                for (int j = 0; ok && j < kDistThresholds; ++j) {
                    const double value = s->TriggerValue[i][j];
                    ok = write(RowKey("TriggerValue", i, j), unom ? unom->ToVolts(value) : value) &&
                         write(RowKey("UnitFactor", i, j), s->UnitFactor[i][j]);
                }
                if (ok && voltage)
                    ok = write("TriggerHysteresis" + std::to_string(i), s->TriggerHysteresis[i]);
            }
        }
        if (!ok)
            return 0;
    }
    return TvCfgCtr::Export(path);
}

void KorDistortionRecording::Import(const std::string& path)
{
    if (auto* s = Storage()) {
        const char* p = path.c_str();
        const std::string section = Section();
        const char* sec = section.c_str();
        tamro::import(p, sec, "RecordingMode", s->RecordingMode.data(), kDistRows, 0);
        // A file without a time base gets 13. Export writes the number as uint16_t, so it is read
        // into a variable of that type before it goes to the storage.
        uint16_t timebase = 13;
        tamro::import(p, sec, "Timebase", timebase, 13);
        s->Timebase = timebase;
        if (!IsHarmonicByName()) {
            const bool voltage = IsVoltageByName();
            // The file holds converted voltages, so the percentages depend on the nominal voltage
            // the network has at import, not on the one at export.
            const std::optional<NominalVoltage> unom =
                voltage ? std::optional<NominalVoltage>(std::in_place, ReadRecordingEnv(this).net.NominalVoltage,
                                                        "Import")
                        : std::nullopt;
            for (int i = 0; i < kDistRows; ++i) {
                for (int j = 0; j < kDistThresholds; ++j) {
                    double value = 0.0, factor = 0.0;
                    tamro::import(p, sec, RowKey("TriggerValue", i, j).c_str(), value, 0.0);
                    s->TriggerValue[i][j] = unom ? unom->ToPercent(value) : value;
                    tamro::import(p, sec, RowKey("UnitFactor", i, j).c_str(), factor, 0.0);
                    // A missing or zero factor would divide every shown value by 0.
                    s->UnitFactor[i][j] = voltage || factor == 0.0 ? 1.0 : factor;
                }
                if (voltage) {
                    const std::string key = "TriggerHysteresis" + std::to_string(i);
                    tamro::import(p, sec, key.c_str(), s->TriggerHysteresis[i], 0.0);
                }
            }
        }
    }
    TvCfgCtr::Import(path);
}

// Gives the unit and limits of the current kind, worked out from the network's settings and
// transformers. An unknown index yields an empty unit and 0 for both limits.
void KorDistortionRecording::GetRange(std::string& unit, double& min, double& max)
{
    const DistortionKind* k = FindDistortionKind(m_nIndex);
    const auto& net = ReadRecordingEnv(this).net;
    const double factor = net.NetMode == kNetFourWire ? std::sqrt(3.0) : 1.0;
    const double uMax = net.ConvU != 0 ? 280 * Ratio(net.ConvVoltagePrimary, net.ConvVoltageSecondary) / factor
                                       : 280 * factor;
    // With a current transformer of 100 to 5 the ratio is 20, so the limit rises from 6 to 120.
    const double iMax = net.ConvI != 0 ? 6 * Ratio(net.ConvCurrentPrimary, net.ConvCurrentSecondary) : 6;
    unit = k ? k->unit : "";
    min = 0;
    max = 0;
    switch (m_nIndex) {
    case kDistVoltage:
        max = uMax;
        break;
    case kDistCurrent:
    case kDistHarmonicI:
        max = iMax;
        break;
    case kDistFrequency:
        max = 40.0 * (net.Frequency == kFrequency50Hz ? 50 : 60);
        break;
    case kDistActivePower:
    case kDistReactivePower:
        // Active and reactive power can flow either way, so their range is symmetric about 0;
        // apparent power starts at 0.
        min = -uMax * iMax;
        max = uMax * iMax;
        break;
    case kDistApparentPower:
        max = uMax * iMax;
        break;
    case kDistPowerFactor:
        min = -1;
        max = 1;
        break;
    case kDistSymmetry:
    case kDistHarmonicU:
    case kDistThd:
        max = 100;
        break;
    default:
        break;
    }
}

void KorDistortionRecording::AddChannel(const ChannelMaker& maker, ChannelList* list, uint16_t group,
                                        uint8_t subIndex, const uint8_t& flags, const std::string& extraText,
                                        double min, double max, long averagingTime)
{
    const DistortionKind* k = FindDistortionKind(m_nIndex);
    if (!k)
        return;
    // A new quantity is made on each call because its ownership moves into AppendChannel.
    auto quantity = std::make_unique<tamro::TvQuantity>(k->quantity, m_nIndex == kDistPowerFactor ? 1 : 0);
    AppendChannel(maker, list, std::move(quantity), group, subIndex, flags, extraText, min, max, averagingTime);
}

void KorDistortionRecording::AddChannels(ChannelList* list, const ChannelMaker& maker)
{
    const auto* s = Storage();
    const DistortionKind* k = FindDistortionKind(m_nIndex);
    if (!maker || !s || !k)
        return;
    const RecordingEnv env = ReadRecordingEnv(this);
    const int nt = env.net.NetMode;
    // Relies on the indices from active power to power factor forming one run.
    const bool power = m_nIndex >= kDistActivePower && m_nIndex <= kDistPowerFactor;
    const int powerBit = power && env.powerMode == 1 ? 1 : 0;
    std::string unit;
    double min = 0, max = 0;
    GetRange(unit, min, max);
    const long time = env.AveragingTime(s->Timebase);
    Names n = PhaseNames(k->twin, nt, s->RecordingMode);
    // Only plain phase names get the suffix: L1 becomes L1-N, while L12 stays as it is.
    for (auto& name : n)
        if (name == "L1" || name == "L2" || name == "L3")
            name += "-N";
    // Each selected item gives two channels, which differ only in the variant put into the flag
    // byte.
    const auto pair = [&](uint16_t group, int sub, const std::string& text) {
        for (int variant = 0; variant < 2; ++variant)
            AddChannel(maker, list, group, static_cast<uint8_t>(sub), MakeFlagByte(variant, nt, powerBit, 0), text,
                       min, max, time);
    };
    const auto on = [&](int r) { return s->RecordingMode[r] != 0; };
    switch (m_nIndex) {
    case kDistFrequency:
        if (on(0))
            pair(k->group, 0, "");
        break;
    case kDistSymmetry:
        for (int r = 0; r < 2; ++r)
            if (on(r))
                pair(static_cast<uint16_t>(k->group + r), 0, "");
        break;
    case kDistHarmonicU:
    case kDistHarmonicI: {
        // Row and order are coded separately: row 1 and order 5 give group + 1 and sub index 5.
        // Orders count from 1 but selections from 0, and without the child no channel is added.
        const DistHarmonic* h = Harmonic();
        for (int r = 0; r < 3 && h; ++r)
            if (on(r) && !n[r].empty())
                for (int order = 1; order <= kDistOrders; ++order)
                    if (h->IsHarmonicSelected(order - 1) != 0)
                        pair(static_cast<uint16_t>(k->group + r), order, "");
        break;
    }
    default: {
        // Here all rows share one group and the row is the sub index, with its name as text. Only
        // the power kinds have row 3, the sum. A row without a name is skipped even if its mode is
        // on.
        const int rows = power ? 4 : 3;
        for (int r = 0; r < rows; ++r)
            if (on(r) && !n[r].empty())
                pair(k->group, r, n[r]);
        break;
    }
    }
}
