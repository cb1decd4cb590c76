/*
 * Manages a continuous recording of one quantity: which rows and harmonic orders are recorded,
 * whether with extremes, and at which time base. SetIndex picks the quantity, and nearly
 * everything else branches on that index, so it has to be set before the storage with its defaults
 * is made. The dialog exchange, Import and Export, and the ASCII pair all work on the same
 * storage. AddChannels finally turns it into device channels, combining the stored modes with
 * network settings read afresh from the recording environment.
 */
#include "KorQDev/rec/KorContinuousRecording.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/rec/KorContinuousRecordingDlg.h"
#include "rec/RecordingEnv.h"
#include "rec/RecordingRows.h"
#include "rec/RecordingText.h"

#include "Tamro32/ini/IniValues.h"

#include <cmath>

namespace kordev {

bool IsHarmonicRecording(int index)
{
    return index == kRecHarmonicU || index == kRecHarmonicI;
}

bool IsFlickerRecording(int index)
{
    return index == kRecFlickerShort || index == kRecFlickerLong;
}

} // namespace kordev

using namespace kordev;

namespace {

constexpr const char* kParamSection = "ContinuousRecording";

struct RecordingKind {
    int index;
    const char* suffix;
    int quantity;
    const char* key;
};

// The indexes have a gap at 2, so they must be searched for and cannot serve as positions in this
// table.
constexpr RecordingKind kKinds[] = {
    {1, "Spannung", 6011, "U"},
    {3, "Strom", 6010, "I"},
    {4, "Frequenz", 6012, "f"},
    {5, "Wirkleistung", 6013, "P"},
    {6, "Blindleistung", 6014, "Q"},
    {7, "Scheinleistung", 6015, "S"},
    {8, "Leistungsfaktor", 6017, "PHI"},
    {9, "Symmetrie Strom und Spannung", 6023, "SYM"},
    {10, "Flicker Kurzzeit", 6024, "FS"},
    {11, "Flicker Langzeit", 6025, "FL"},
    {12, "Oberschwingungsspannung", 6026, "HU"},
    {13, "Oberschwingungsstrom", 6027, "HI"},
    {14, "THD", 6028, "THDU"},
};

const RecordingKind* Kind(int index)
{
    for (const auto& k : kKinds)
        if (k.index == index)
            return &k;
    return nullptr;
}

// The time key: whole seconds of the code's row; none without a row.
void WriteTime(const char* path, const std::string& key, uint32_t code, int frequency)
{
    // The integer division drops fractions of a second: 1500 ms is written as 1.
    if (const TimeBaseEntry* row = FindTimeBaseByCode(frequency, code))
        tamro::ExportValue(path, kParamSection, key.c_str(), static_cast<uint16_t>(row->Milliseconds / 1000));
}

// Reads a time key in seconds into the code (65535, 0 or no row: unchanged).
void ReadTime(const char* path, const std::string& key, uint32_t& code, int frequency)
{
    uint16_t seconds = 0xFFFF;
    tamro::import(path, kParamSection, key.c_str(), seconds, 0xFFFF);
    if (seconds == 0xFFFF)
        return;
    // The file holds seconds and the table milliseconds, so 900 looks for a row of 900000 ms. The
    // rows depend on the mains frequency, which must therefore be the one in use.
    if (const TimeBaseEntry* row = FindTimeBaseByMilliseconds(frequency, uint32_t(seconds) * 1000))
        code = row->Code;
}

// Rounds down to two leading digits, to give the scale an even end. 280 is divided once to 28 and
// stays 280; 484.97 becomes 48.497, is cut to 48 and gives 480. Values up to 100 only lose their
// fraction.
double VoltageMaximum(double value)
{
    // Infinity would never leave the loop below, as dividing it by 10 changes nothing. Zero,
    // negative values and NaN have no usable logarithm and are also returned as they are.
    if (!(value > 0) || !std::isfinite(value))
        return value;
    int n = 0;
    while (std::log10(value) > 2) {
        value /= 10;
        ++n;
    }
    return std::trunc(value) * std::pow(10.0, n);
}

// A transformer with a secondary of 0 counts as none.
double Ratio(double primary, double secondary)
{
    return secondary != 0 ? primary / secondary : 1.0;
}

void Range(int index, const RecordingEnv& env, double& min, double& max)
{
    const auto& net = env.net;
    // A transformer counts for the voltage and current limits only if it is switched on and its
    // secondary is not 0.
    const bool withU = net.ConvU != 0 && net.ConvVoltageSecondary != 0;
    const bool withI = net.ConvI != 0 && net.ConvCurrentSecondary != 0;
    const double u = Ratio(net.ConvVoltagePrimary, net.ConvVoltageSecondary);
    const double i = Ratio(net.ConvCurrentPrimary, net.ConvCurrentSecondary);
    const double factor = net.NetMode == kNetThreeWire ? std::sqrt(3.0) : 1.0;
    // Without a transformer a three-wire network gives 280 * 1.732 = 484.97, rounded to 480. With
    // 20000 V to 100 V it is 200 * 280 / 1.732 = 32332, rounded to 32000.
    const double uMax = VoltageMaximum(withU ? u * 280 / factor : 280 * factor);
    // A transformer of 100 A to 5 A gives 20 * 6 = 120.
    const double iMax = withI ? i * 6 : 6;
    // Any frequency setting other than kFrequency50Hz is treated as 60 Hz.
    const double nominal = net.Frequency == kFrequency50Hz ? 50 : 60;
    // An index without a case below leaves the empty range 0 to 0.
    min = 0;
    max = 0;
    switch (index) {
    case kRecVoltage:
        max = uMax;
        break;
    case kRecCurrent:
        max = iMax;
        break;
    case kRecFrequency:
        // AddChannels does not use this range for its frequency channels; it passes its own narrow
        // band around the nominal value.
        max = 40 * nominal;
        break;
    case kRecActivePower:
    case kRecReactivePower:
        min = -1000 * u * i;
        max = 1000 * u * i;
        break;
    case kRecApparentPower:
        max = 1000 * u * i;
        break;
    case kRecPowerFactor:
        min = -0.8;
        max = 0.8;
        break;
    case kRecSymmetry:
    case kRecFlickerShort:
    case kRecFlickerLong:
    case kRecThd:
        max = 10;
        break;
    case kRecHarmonicU:
        min = 0.01;
        max = 10;
        break;
    case kRecHarmonicI:
        min = 0.001;
        max = i;
        break;
    default:
        break;
    }
}

} // namespace

// --- storage and data manager ---

void KorCfgContinuousRecordingDataStorage::CopyFrom(const TvCfgDataStorage* from)
{
    // Assigns the values part only. The cast is unchecked, so `from` has to be a storage of this
    // type.
    static_cast<KorContinuousRecordingValues&>(*this) =
        *static_cast<const KorCfgContinuousRecordingDataStorage*>(from);
}

std::unique_ptr<TvCfgDataStorage> KorCfgContinuousRecordingDataStorage::MakeEmpty() const
{
    return std::make_unique<KorCfgContinuousRecordingDataStorage>();
}

// An index that is not in the table leaves the values as constructed. The time base is a code that
// WriteTime and ReadTime look up in the time base table, not a number of seconds. Only index 12
// starts with its harmonic orders selected, all of them at once.
void KorCfgContinuousRecordingDataStorage::SetDefaults(int index)
{
    struct Defaults {
        int index;
        uint32_t timebase;
        std::array<int, kRecordingRows> modes;
        int harmonics;
    };
    static constexpr Defaults kDefaults[] = {
        {1, 26, {1, 1, 1, 2}, 0},  {3, 26, {0, 0, 0, 0}, 0},  {4, 19, {1, 0, 0, 0}, 0},  {5, 26, {0, 0, 0, 0}, 0},
        {6, 26, {0, 0, 0, 0}, 0},  {7, 26, {0, 0, 0, 0}, 0},  {8, 26, {0, 0, 0, 0}, 0},  {9, 26, {1, 0, 0, 0}, 0},
        {10, 30, {0, 0, 0, 0}, 0}, {11, 31, {1, 1, 1, 1}, 0}, {12, 26, {1, 1, 1, 1}, 1}, {13, 26, {0, 0, 0, 0}, 0},
        {14, 26, {1, 1, 1, 1}, 0},
    };
    for (const Defaults& d : kDefaults) {
        if (d.index != index)
            continue;
        Timebase = d.timebase;
        RecordingMode = d.modes;
        Harmonics.fill(d.harmonics);
    }
}

KorCfgContinuousRecording::KorCfgContinuousRecording(TvCfgComp* owner)
    : TvCfgDataMgr(kContinuousContainerNameId, "KorCfgContinuousRecording", owner)
{
}

std::unique_ptr<XCfgDlg> KorCfgContinuousRecording::MakeDialog(int modal)
{
    return std::make_unique<KorContinuousRecordingDlg>(modal, this, GetOwner()->GetManager());
}

std::unique_ptr<TvCfgDataStorage> KorCfgContinuousRecording::MakeCfgDataStorage()
{
    auto storage = std::make_unique<KorCfgContinuousRecordingDataStorage>();
    // The defaults follow the index the owner has at this moment; a later SetIndex does not change
    // a storage already made.
    if (auto* rec = dynamic_cast<KorContinuousRecording*>(GetOwner()))
        storage->SetDefaults(rec->GetIndex());
    return storage;
}

// Loading also hands the page its context: index, frequency and network type. These are not
// written back on saving. If the storage or the expected owner is missing, nothing is copied
// either way.
void KorCfgContinuousRecording::ExchangeDialogData(bool save, ContinuousPageFields& f)
{
    auto* s = Values();
    auto* rec = dynamic_cast<KorContinuousRecording*>(GetOwner());
    if (!s || !rec)
        return;
    if (!save) {
        const RecordingEnv env = ReadRecordingEnv(rec);
        f.index = rec->GetIndex();
        f.frequency = env.net.Frequency;
        f.networkType = env.net.NetMode;
        f.timebase = s->Timebase;
        f.modes = s->RecordingMode;
        f.harmonics = s->Harmonics;
        return;
    }
    s->RecordingMode = f.modes;
    s->Harmonics = f.harmonics;
    // The time base of a flicker recording is not taken from the page, so the stored one survives
    // a save.
    if (!IsFlickerRecording(rec->GetIndex()))
        s->Timebase = f.timebase;
}

// --- component ---

KorContinuousRecording::KorContinuousRecording(XCfgManager* manager) : TvCfgComp(manager)
{
    SetName("KorContinuousRecording");
}

// An unknown index is kept but gets an empty suffix and, through GetQuantityKey, an empty key.
// MakeASCIIParams then writes nothing and AddChannel adds nothing.
void KorContinuousRecording::SetIndex(int index)
{
    m_nIndex = index;
    const RecordingKind* k = Kind(index);
    m_strSuffix = k ? k->suffix : "";
}

std::string KorContinuousRecording::GetQuantityKey() const
{
    const RecordingKind* k = Kind(m_nIndex);
    return k ? k->key : "";
}

std::unique_ptr<TvCfgDataMgr> KorContinuousRecording::MakeCfgData()
{
    return std::make_unique<KorCfgContinuousRecording>(this);
}

// Without storage this returns one shared object with constructed values, so callers such as
// GetPhaseNames need no null check. Methods that change values go through Storage() and must test
// its result.
const KorContinuousRecordingValues& KorContinuousRecording::Values() const
{
    static const KorContinuousRecordingValues constructed;
    auto* data = dynamic_cast<KorCfgContinuousRecording*>(m_pCfgData.get());
    return data && data->Values() ? *data->Values() : constructed;
}

KorCfgContinuousRecordingDataStorage* KorContinuousRecording::Storage()
{
    auto* data = dynamic_cast<KorCfgContinuousRecording*>(m_pCfgData.get());
    return data ? data->Values() : nullptr;
}

void KorContinuousRecording::GetPhaseNames(int networkType, std::string& n1, std::string& n2, std::string& n3,
                                           std::string& n4) const
{
    const Names n = PhaseNames(m_nIndex, networkType, Values().RecordingMode);
    n1 = n[0];
    n2 = n[1];
    n3 = n[2];
    n4 = n[3];
}

void KorContinuousRecording::Import(const std::string& path)
{
    if (auto* s = Storage()) {
        const char* p = path.c_str();
        const std::string section = Section();
        // The value is read into 16 bits, the width Export writes, and then widened. A missing key
        // gives 19, not the default SetDefaults chose, which is 26 for index 1.
        uint16_t timebase = 19;
        tamro::import(p, section.c_str(), "Timebase", timebase, 19);
        s->Timebase = timebase;
        tamro::import(p, section.c_str(), "RecordingMode", s->RecordingMode.data(), kRecordingRows, 0);
        // For other recordings the harmonic orders are not in the file, and the stored ones remain
        // as they are.
        if (IsHarmonicRecording(m_nIndex))
            tamro::import(p, section.c_str(), "Harmonics", s->Harmonics.data(), kHarmonicOrders, 0);
    }
    TvCfgComp::Import(path);
}

int KorContinuousRecording::Export(const std::string& path)
{
    if (const auto* s = Storage()) {
        const char* p = path.c_str();
        const std::string section = Section();
        // The && skips the second write once the first has failed. After any failure 0 is returned
        // and the base class export does not run.
        bool ok = tamro::ExportValue(p, section.c_str(), "Timebase", static_cast<uint16_t>(s->Timebase)) &&
                  tamro::ExportValue(p, section.c_str(), "RecordingMode", s->RecordingMode.data(), kRecordingRows);
        if (ok && IsHarmonicRecording(m_nIndex))
            ok = tamro::ExportValue(p, section.c_str(), "Harmonics", s->Harmonics.data(), kHarmonicOrders);
        if (!ok)
            return 0;
    }
    return TvCfgComp::Export(path);
}

void KorContinuousRecording::MakeASCIIParams(const std::string& path)
{
    const auto* s = Storage();
    if (!s)
        return;
    const char* p = path.c_str();
    const std::string key = GetQuantityKey();
    const RecordingEnv env = ReadRecordingEnv(this);
    const int nt = env.net.NetMode;
    const Names names = PhaseNames(m_nIndex, nt, s->RecordingMode);
    const auto minMax = [&](int row) { return s->RecordingMode[row] == kModeMinMax ? "1" : "0"; };
    // Symmetry has no list of rows. It writes one set of keys for voltage and one for current, for
    // example "SYMU", "SYMUMinMaxON" and "SYMUTime", and nothing at all in a single-phase network.
    if (m_nIndex == kRecSymmetry) {
        if (nt == kNetSinglePhase)
            return;
        const char* parts[] = {"U", "I"};
        for (int row = 0; row < 2; ++row) {
            if (names[row] != "ON")
                continue;
            const std::string k = key + parts[row];
            tamro::ExportValue(p, kParamSection, k.c_str(), "ON");
            tamro::ExportValue(p, kParamSection, (k + "MinMaxON").c_str(), minMax(row));
            // Both parts share one stored time base, so if both are on the same time is written
            // twice.
            WriteTime(p, k + "Time", s->Timebase, env.net.Frequency);
        }
        return;
    }
    const std::string rows = JoinNonEmpty(names);
    // No key means an unknown index, no rows that nothing is recorded; either way the file is left
    // as it is.
    if (key.empty() || rows.empty())
        return;
    tamro::ExportValue(p, kParamSection, key.c_str(), rows);
    // A row without a name is not recorded and gets no key. With the key "P" a recorded row L1
    // writes "PMinMaxL1" as 1 or 0. Flicker recordings have no such keys.
    if (!IsFlickerRecording(m_nIndex))
        for (int row = 0; row < kRecordingRows; ++row)
            if (!names[row].empty())
                tamro::ExportValue(p, kParamSection, (key + "MinMax" + names[row]).c_str(), minMax(row));
    WriteTime(p, key + "Time", s->Timebase, env.net.Frequency);
    if (IsHarmonicRecording(m_nIndex)) {
        const std::string orders = SelectedOrders(s->Harmonics, ",");
        if (!orders.empty())
            tamro::ExportValue(p, kParamSection, (key + "Set").c_str(), orders);
    }
}

// ReadASCIIParams must have checked the storage and switched all rows off before this call: the
// pointer is used here untested, and a row is only ever switched on.
void KorContinuousRecording::ReadSymmetryParams(const char* path, const std::string& key, int frequency)
{
    auto* s = Storage();
    const char* parts[] = {"U", "I"};
    for (int row = 0; row < 2; ++row) {
        const std::string k = key + parts[row];
        std::string on;
        tamro::import(path, kParamSection, k.c_str(), on, "");
        if (on == "ON") {
            s->RecordingMode[row] = kModeOn;
            uint16_t minMax = 0;
            tamro::import(path, kParamSection, (k + "MinMaxON").c_str(), minMax, 0);
            if (minMax != 0)
                s->RecordingMode[row] = kModeMinMax;
        }
        // The voltage's time is read whether that row is on or not.
        if (on == "ON" || row == 0)
            ReadTime(path, k + "Time", s->Timebase, frequency);
    }
}

void KorContinuousRecording::ReadASCIIParams(const std::string& path)
{
    auto* s = Storage();
    if (!s)
        return;
    const char* p = path.c_str();
    const std::string key = GetQuantityKey();
    const int frequency = ReadRecordingEnv(this).net.Frequency;
    // Rows the file does not list end up off. The time base is not reset and keeps its value if
    // the file gives no usable one.
    s->RecordingMode.fill(kModeOff);
    if (m_nIndex == kRecSymmetry) {
        ReadSymmetryParams(p, key, frequency);
        return;
    }
    std::string rows;
    tamro::import(p, kParamSection, key.c_str(), rows, "");
    for (const std::string& item : SplitItems(rows)) {
        // RowOfItem gives a negative number for text that is no row; such an item is skipped and
        // the rest are still read.
        const int row = RowOfItem(item);
        if (row < 0)
            continue;
        s->RecordingMode[row] = kModeOn;
        if (IsFlickerRecording(m_nIndex))
            continue;
        uint16_t minMax = 0;
        // The key is built from the item as it stands in the list, so "L1" under "P" looks for
        // "PMinMaxL1", the form MakeASCIIParams writes.
        tamro::import(p, kParamSection, (key + "MinMax" + item).c_str(), minMax, 0);
        if (minMax == 1)
            s->RecordingMode[row] = kModeMinMax;
    }
    ReadTime(p, key + "Time", s->Timebase, frequency);
    if (!IsHarmonicRecording(m_nIndex))
        return;
    std::array<int, kHarmonicOrders> items{};
    const int count = tamro::import(p, kParamSection, (key + "Set").c_str(), items.data(), kHarmonicOrders, 0);
    s->Harmonics.fill(0);
    // The first 0 ends the list, since unfilled items are 0 as well, and numbers beyond
    // kHarmonicOrders are skipped: 3, 5, 0, 7 selects indexes 2 and 4.
    for (int i = 0; i < std::min(count, kHarmonicOrders) && items[i] != 0; ++i)
        if (items[i] >= 1 && items[i] <= kHarmonicOrders)
            s->Harmonics[items[i] - 1] = 1;
}

void KorContinuousRecording::GetRange(std::string& keyWord, double& min, double& max)
{
    Range(m_nIndex, ReadRecordingEnv(this), min, max);
    keyWord = GetQuantityKey();
}

void KorContinuousRecording::AddChannel(const ChannelMaker& maker, ChannelList* list, uint16_t group,
                                        uint8_t subIndex, const uint8_t& flags, std::string extraText, double min,
                                        double max, long averagingTime)
{
    const RecordingKind* k = Kind(m_nIndex);
    if (!k)
        return;
    auto quantity = std::make_unique<tamro::TvQuantity>(k->quantity, m_nIndex == kRecPowerFactor ? 1 : 0);
    // The sub-index leads the text, so sub-index 5 with the text "L1" becomes "5 L1". The text
    // comes in by value, so the caller's string is not changed.
    if (IsHarmonicRecording(m_nIndex))
        extraText = std::to_string(subIndex) + " " + extraText;
    AppendChannel(maker, list, std::move(quantity), group, subIndex, flags, extraText, min, max, averagingTime);
}

// Each case works out group and sub-index numbers and passes them through add to AddChannel and on
// to AppendChannel. Channels are appended with the mean values first and the extremes after them,
// so changing the order of the loops changes the order in the list.
void KorContinuousRecording::AddChannels(ChannelList* list, const ChannelMaker& maker)
{
    const auto* s = Storage();
    if (!maker || !s)
        return;
    const RecordingEnv env = ReadRecordingEnv(this);
    const int nt = env.net.NetMode;
    // The power and flicker bits are set only for recordings they concern; the others get 0 there
    // whatever the environment says. Network type 2 with the flicker bit set gives 4 + 128 = 132.
    const uint8_t flags = MakeFlagByte(0, nt, IsPower(m_nIndex) && env.powerMode == 1,
                                       IsFlickerRecording(m_nIndex) && env.flickerMode == 1);
    double min = 0, max = 0;
    std::string keyWord;
    GetRange(keyWord, min, max);
    const long time = env.AveragingTime(s->Timebase);
    Names n = PhaseNames(m_nIndex, nt, s->RecordingMode);
    // Only the plain phase names are extended, so "L1" becomes "L1-N" and any other name stays as
    // it is.
    if (m_nIndex == kRecVoltage)
        for (int r = 0; r < 3; ++r)
            if (n[r] == "L1" || n[r] == "L2" || n[r] == "L3")
                n[r] += "-N";
    const auto& mode = s->RecordingMode;
    // A row needs both a mode and a name: one for which PhaseNames returns no text adds no channel
    // here even if its mode is on.
    const auto on = [&](int r) { return mode[r] != kModeOff && !n[r].empty(); };
    const auto withMinMax = [&](int r) { return mode[r] == kModeMinMax && !n[r].empty(); };
    const auto add = [&](uint16_t group, int sub, const std::string& text, double lo, double hi) {
        AddChannel(maker, list, group, static_cast<uint8_t>(sub), flags, text, lo, hi, time);
    };
    // Phases (and sum) with their mean values first, then the extremes.
    const auto phases = [&](uint16_t group, int rows, int firstMin, int firstMax) {
        // The row number is the sub-index of the mean value. With three rows the means take 0 to
        // 2, and the offsets 3 and 6 put the extremes at 3 to 5 and 6 to 8, so the second row uses
        // 1, 4 and 7.
        for (int r = 0; r < rows; ++r)
            if (on(r))
                add(group, r, n[r], min, max);
        // The offsets must be at least the number of rows and twice that number, or the blocks
        // overlap; four rows therefore come with 4 and 8.
        for (int r = 0; r < rows; ++r)
            if (withMinMax(r)) {
                add(group, r + firstMin, n[r], min, max);
                add(group, r + firstMax, n[r], min, max);
            }
    };
    switch (m_nIndex) {
    case kRecVoltage:
        phases(400, 3, 3, 6);
        break;
    case kRecCurrent:
        phases(401, 3, 3, 6);
        break;
    case kRecThd:
        phases(430, 3, 3, 6);
        break;
    case kRecFrequency: {
        // The band is the nominal value plus or minus 0.1, 49.9 to 50.1 at 50 Hz, in place of the
        // range from GetRange. Sub-index 0 is the mean value, 1 and 2 are the extremes.
        const double nominal = env.net.Frequency == kFrequency50Hz ? 50 : 60;
        if (mode[0] != kModeOff)
            add(402, 0, "", nominal - 0.1, nominal + 0.1);
        if (mode[0] == kModeMinMax) {
            add(402, 1, "", nominal - 0.1, nominal + 0.1);
            add(402, 2, "", nominal - 0.1, nominal + 0.1);
        }
        break;
    }
    case kRecActivePower:
    case kRecReactivePower:
    case kRecApparentPower:
    case kRecPowerFactor:
        // Counts on the four indexes being consecutive from kRecActivePower: that one gets group
        // 403, and the index two above it 405. The fourth row is the sum, hence the offsets 4 and
        // 8.
        phases(static_cast<uint16_t>(403 + m_nIndex - kRecActivePower), 4, 4, 8);
        break;
    case kRecSymmetry:
        // Voltage and current have a group each, 410 and 411, both with the mean value at
        // sub-index 0 and the extremes at 1 and 2. The stored modes alone decide here; the names
        // are not consulted.
        if (mode[0] != kModeOff)
            add(410, 0, "U", min, max);
        if (mode[1] != kModeOff)
            add(411, 0, "I", min, max);
        for (int r = 0; r < 2; ++r)
            if (mode[r] == kModeMinMax) {
                add(static_cast<uint16_t>(410 + r), 1, r == 0 ? "U" : "I", min, max);
                add(static_cast<uint16_t>(410 + r), 2, r == 0 ? "U" : "I", min, max);
            }
        break;
    case kRecFlickerShort:
    case kRecFlickerLong:
        // Both flicker recordings share group 420: the short one takes sub-indexes 0 to 2, the
        // long one 3 to 5. No extremes are added, even for a row set to kModeMinMax.
        for (int r = 0; r < 3; ++r)
            if (on(r))
                add(420, r + (m_nIndex == kRecFlickerLong ? 3 : 0), n[r], min, max);
        break;
    case kRecHarmonicU:
    case kRecHarmonicI: {
        // Here the row selects the group and the order the sub-index, so the second row of the
        // voltage harmonics is group 501.
        const int base = m_nIndex == kRecHarmonicU ? 500 : 510;
        for (int r = 0; r < 3; ++r)
            if (on(r))
                for (int k = 0; k < kHarmonicOrders; ++k)
                    if (s->Harmonics[k] == 1)
                        add(static_cast<uint16_t>(base + r), k + 1, n[r], min, max);
        // The extremes use the same groups with sub-indexes shifted by 40 and 80: order 5, at k =
        // 4, has its mean value at 5 and its extremes at 45 and 85. The blocks stay apart only
        // while there are no more than 40 orders.
        for (int r = 0; r < 3; ++r)
            if (withMinMax(r))
                for (int k = 0; k < kHarmonicOrders; ++k)
                    if (s->Harmonics[k] == 1) {
                        add(static_cast<uint16_t>(base + r), k + 41, n[r], min, max);
                        add(static_cast<uint16_t>(base + r), k + 81, n[r], min, max);
                    }
        break;
    }
    default:
        break;
    }
}
