// The distortion recordings' keys of section "EventRecording" of the device
// parameter file.
#include "KorQDev/rec/DistHarmonic.h"
#include "KorQDev/rec/KorDistortionRecording.h"

#include "KorQDev/net/KorPrConnection.h"
#include "rec/DistortionKinds.h"
#include "rec/RecordingEnv.h"
#include "rec/RecordingRows.h"
#include "rec/ThresholdText.h"

#include "Tamro32/ini/IniValues.h"

#include "Util/Log.h"

#include <optional>

using namespace kordev;

namespace {

constexpr const char* kParamSection = "EventRecording";
// The index doubles as the row number in RecordingMode and TriggerValue: SYMU is row 0, SYMI is
// row 1.
constexpr const char* kSymmetryParts[] = {"SYMU", "SYMI"};

// Picks the unit of the time key for MakeASCIIParams and ReadASCIIParams alike, so a value is read
// back in the unit it was written in.
bool SendsHalfPeriods(int index)
{
    return index == kDistVoltage || index == kDistCurrent;
}

// The time key of the code's row: half periods for voltage and current
// (which the device reads in 16 bits; a longer time base is not written),
// whole seconds for the others. No row: no key.
void WriteTime(const char* path, const std::string& key, uint32_t code, int frequency, bool halfPeriods)
{
    const TimeBaseEntry* row = FindTimeBaseByCode(frequency, code);
    if (!row)
        return;
    if (!halfPeriods) {
        // 600000 ms go out as 600, and ReadTime multiplies by 1000 again to find the same row.
        tamro::ExportValue(path, kParamSection, key.c_str(), static_cast<uint16_t>(row->Milliseconds / 1000));
        return;
    }
    // The cast below would wrap without this check: 65536 half periods would go out as 0.
    if (row->HalfPeriods > 0xFFFF) {
        LogMsgLn("KorDistortionRecording::MakeASCIIParams - \"%s\" of %u half periods (\"%s\") exceeds 65535, "
                 "not written",
                 key.c_str(), unsigned(row->HalfPeriods), row->Text);
        return;
    }
    tamro::ExportValue(path, kParamSection, key.c_str(), static_cast<uint16_t>(row->HalfPeriods));
}

// Reads a time key into the code (65535 or no row: unchanged).
void ReadTime(const char* path, const std::string& key, uint32_t& code, int frequency, bool halfPeriods)
{
    uint16_t value = 0xFFFF;
    // 65535 stands for "no key", so a file without the key leaves the code as it was instead of
    // resetting it.
    tamro::import(path, kParamSection, key.c_str(), value, 0xFFFF);
    if (value == 0xFFFF)
        return;
    const TimeBaseEntry* row = halfPeriods ? FindTimeBaseByHalfPeriods(frequency, value)
                                           : FindTimeBaseByMilliseconds(frequency, uint32_t(value) * 1000);
    if (row)
        code = row->Code;
}

// Builds the scale only when the flag asks for it. An empty result makes MakeASCIIParams write the
// numbers unscaled, and makes ReadASCIIParams skip ReadRowParams.
std::optional<NominalVoltage> VoltageScale(bool voltage, double nominal, const char* where)
{
    return voltage ? std::optional<NominalVoltage>(std::in_place, nominal, where) : std::nullopt;
}

void WriteSymmetryParams(const KorDistortionRecordingValues* s, const char* path, int networkType, int frequency)
{
    // Symmetry needs a network of three or four wires; for another type no key is written,
    // whatever the switches say.
    if (networkType != kNetThreeWire && networkType != kNetFourWire)
        return;
    for (int row = 0; row < 2; ++row) {
        if (s->RecordingMode[row] == 0)
            continue;
        const std::string k = kSymmetryParts[row];
        tamro::ExportValue(path, kParamSection, k.c_str(), "ON");
        tamro::ExportValue(path, kParamSection, (k + "THON").c_str(),
                           JoinNonZero(s->TriggerValue[row].data(), kDistThresholds, nullptr));
        // Both parts share one Timebase, so SYMUTime and SYMITime carry the same value.
        WriteTime(path, k + "Time", s->Timebase, frequency, false);
    }
}

// Reads the hysteresis and limits of one listed row. The token goes into the keys just as it
// stands in the row list, so for L2 the limits come from the key ending in THL2. The scale is a
// reference, not a pointer, because the hysteresis is converted for whatever quantity is read,
// while the limits use it for voltage alone.
void ReadRowParams(KorDistortionRecordingValues* s, const char* path, const std::string& key,
                   const std::string& token, int row, const NominalVoltage& unom, bool voltage)
{
    std::string text;
    tamro::import(path, kParamSection, (key + "HY" + token).c_str(), text, "0");
    ReadValues(text, &s->TriggerHysteresis[row], 1, &unom);
    // ReadValues leaves slots without an item untouched, so a shorter list in the file would
    // otherwise keep old limits behind the new ones.
    s->TriggerValue[row].fill(0.0);
    tamro::import(path, kParamSection, (key + "TH" + token).c_str(), text, "");
    ReadValues(text, s->TriggerValue[row].data(), kDistThresholds, voltage ? &unom : nullptr);
}

void ReadSymmetryParams(KorDistortionRecordingValues* s, const char* path, int frequency)
{
    for (int row = 0; row < 2; ++row) {
        const std::string k = kSymmetryParts[row];
        std::string on;
        tamro::import(path, kParamSection, k.c_str(), on, "");
        s->RecordingMode[row] = on == "ON" ? 1 : 0;
        // A part that is not ON is switched off but keeps its stored limits.
        if (on != "ON")
            continue;
        s->TriggerValue[row].fill(0.0);
        std::string text;
        tamro::import(path, kParamSection, (k + "THON").c_str(), text, "");
        ReadValues(text, s->TriggerValue[row].data(), kDistThresholds, nullptr);
        // Both parts set the same Timebase, so when both are on, a usable SYMITime wins over
        // SYMUTime.
        ReadTime(path, k + "Time", s->Timebase, frequency, false);
    }
}

} // namespace

void KorDistortionRecording::MakeASCIIParams(const std::string& path)
{
    const auto* s = Storage();
    if (!s)
        return;
    const char* p = path.c_str();
    const RecordingEnv env = ReadRecordingEnv(this);
    if (m_nIndex == kDistSymmetry) {
        WriteSymmetryParams(s, p, env.net.NetMode, env.net.Frequency);
        return;
    }
    std::string unit;
    int count = 0;
    const std::string key = GetQuantityKey(unit, count);
    std::string n[4];
    GetPhaseNames(env.net.NetMode, n[0], n[1], n[2], n[3]);
    const std::string rows = JoinNonEmpty({n[0], n[1], n[2], n[3]});
    // Without a key or a named row nothing is written, not even the time.
    if (key.empty() || rows.empty())
        return;
    tamro::ExportValue(p, kParamSection, key.c_str(), rows);
    const bool voltage = m_nIndex == kDistVoltage;
    if (!IsDistHarmonicRecording(m_nIndex)) {
        const auto unom = VoltageScale(voltage, env.net.NominalVoltage, "MakeASCIIParams");
        const NominalVoltage* scale = unom ? &*unom : nullptr;
        for (int r = 0; r < kDistRows; ++r) {
            if (n[r].empty())
                continue;
            tamro::ExportValue(p, kParamSection, (key + "TH" + n[r]).c_str(),
                               JoinNonZero(s->TriggerValue[r].data(), count, scale));
            // A zero hysteresis can go without a key, because ReadRowParams takes a missing one as
            // 0.
            if (voltage && s->TriggerHysteresis[r] != 0.0)
                tamro::ExportValue(p, kParamSection, ("UHY" + n[r]).c_str(),
                                   JoinNonZero(&s->TriggerHysteresis[r], 1, scale));
        }
    }
    WriteTime(p, key + "Time", s->Timebase, env.net.Frequency, SendsHalfPeriods(m_nIndex));
    if (auto* h = Harmonic())
        h->MakeASCIIParams(path, key);
}

void KorDistortionRecording::ReadASCIIParams(const std::string& path)
{
    auto* s = Storage();
    if (!s)
        return;
    const char* p = path.c_str();
    const RecordingEnv env = ReadRecordingEnv(this);
    // Rows count as off until the file lists them, so a row missing from the list ends up switched
    // off.
    s->RecordingMode.fill(0);
    if (m_nIndex == kDistSymmetry) {
        ReadSymmetryParams(s, p, env.net.Frequency);
        return;
    }
    std::string unit;
    int count = 0;
    const std::string key = GetQuantityKey(unit, count);
    std::string rows;
    tamro::import(p, kParamSection, key.c_str(), rows, "");
    const bool rowValues = !rows.empty() && !IsDistHarmonicRecording(m_nIndex);
    // The flag here is rowValues, not voltage: the scale must exist for each recording whose rows
    // have limits, and its presence selects ReadRowParams in the loop below.
    const auto unom = VoltageScale(rowValues, env.net.NominalVoltage, "ReadASCIIParams");
    for (const std::string& token : SplitItems(rows)) {
        // An empty list still yields one empty item, which gives -1 and switches nothing on. L23
        // gives row 1, SUM gives row 3.
        const int row = RowOfItem(token);
        if (row < 0)
            continue;
        s->RecordingMode[row] = 1;
        if (auto* h = Harmonic())
            h->ReadASCIIParams(path, key);
        else if (unom)
            ReadRowParams(s, p, key, token, row, *unom, m_nIndex == kDistVoltage);
    }
    // Read even when the row list is empty, so the time base follows the file though no row is on.
    ReadTime(p, key + "Time", s->Timebase, env.net.Frequency, SendsHalfPeriods(m_nIndex));
}
