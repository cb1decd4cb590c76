/*
 * Holds the general recording settings of a device configuration and moves them between memory,
 * the dialog page, two kinds of file and the printout. KorCommon is the component; its settings
 * lie in a KorCfgCommonDataStorage reached through its KorCfgCommon, and most methods do their own
 * part only if that storage exists. Recording times are kept in UTC and shown in the dialog as
 * local time. Time bases are kept as codes that have a meaning only together with the network
 * frequency, which belongs to another component and is looked up when needed. The configuration
 * file stores these codes as they are, while the parameter file stores the lengths behind them.
 */
#include "KorQDev/common/KorCommon.h"

#include "common/KorPrint.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/common/KorCommonDlg.h"
#include "KorQDev/common/TimeBase.h"
#include "KorQDev/net/KorPrConnection.h"

#include "Tamro32/ini/IniValues.h"

#include "Util/Log.h"

#include "Varnis/PQLocalTimeStamp.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

constexpr const char* kSection = "KorCommon";
constexpr const char* kParamSection = "GlobalMeasurement";
// ReadParamTime scans this same order of fields, so the two formats must change together.
constexpr const char* kParamTimeFormat = "%d:%m:%Y:%H:%M";
constexpr const char* kPrintTimeFormat = "%d.%m.%Y %H:%M";

// Day, month, year, hour and minute of a recording time.
struct TimeFields {
    int day = 0, month = 0, year = 0, hour = 0, minute = 0;
};

bool IsLeap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The UTC stamp of the fields (seconds 0); none for a date that does not
// exist or lies outside 1970..2105, which the stamp's constructor would
// wrap into another time.
std::optional<CPQUTCTimeStamp> ToStamp(const TimeFields& t)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 1970 || t.year > 2105 || t.month < 1 || t.month > 12 || t.hour < 0 || t.hour > 23 ||
        t.minute < 0 || t.minute > 59)
        return std::nullopt;
    // February has 28 days in the table and gains one in a leap year: 29.2.2024 passes, 29.2.2023
    // does not.
    const int days = kDays[t.month - 1] + (t.month == 2 && IsLeap(t.year) ? 1 : 0);
    if (t.day < 1 || t.day > days)
        return std::nullopt;
    return CPQUTCTimeStamp::CreateUTCTimeStamp(static_cast<uint32_t>(t.year), static_cast<uint32_t>(t.month),
                                               static_cast<uint32_t>(t.day), static_cast<uint32_t>(t.hour),
                                               static_cast<uint32_t>(t.minute), 0, 0);
}

// Shared by both readers, so that a refused time leaves a trace with its key and original text.
void LogKeptTime(const char* where, const char* key, const std::string& text)
{
    LogMsgLn("KorCommon::%s - \"%s\" = \"%s\" is no time, the stored time stays", where, key, text.c_str());
}

// "d,m,Y,H,M" of the device configuration file.
void ImportTime(const char* path, const char* key, CPQUTCTimeStamp& stamp)
{
    std::string text;
    // The key is read twice: as text, to tell a missing entry from a bad one and to log it, and as
    // five numbers for the stamp.
    tamro::import(path, kSection, key, text, "");
    int n[5] = {};
    const int count = tamro::import(path, kSection, key, n, 5, 0);
    std::optional<CPQUTCTimeStamp> read;
    // "1,3,2024,8,30" becomes 2024-03-01 08:30:00. Fewer than five numbers, or a date that does
    // not exist, leaves the stamp as it was; an empty or missing entry does so without a log line.
    if (count >= 5)
        read = ToStamp({n[0], n[1], n[2], n[3], n[4]});
    if (read)
        stamp = *read;
    else if (!text.empty())
        LogKeptTime("Import", key, text);
}

// Takes the stamp apart by formatting one field at a time and converting the text back to a
// number, so "08" is written as 8. The order of the codes must match the one ImportTime reads.
int ExportTime(const char* path, const char* key, const CPQUTCTimeStamp& stamp)
{
    int n[5] = {};
    const char* codes[] = {"%d", "%m", "%Y", "%H", "%M"};
    for (int i = 0; i < 5; ++i)
        n[i] = std::atoi(stamp.Format(codes[i]).c_str());
    return tamro::ExportValue(path, kSection, key, n, 5);
}

// "dd:mm:yyyy:hh:mm" of the device parameter file.
void ReadParamTime(const char* path, const char* key, CPQUTCTimeStamp& stamp)
{
    std::string text;
    tamro::import(path, kParamSection, key, text, "");
    TimeFields t;
    std::optional<CPQUTCTimeStamp> read;
    // The widths are upper limits when scanning, so "1:3:2024:8:5" is read as well. An empty text
    // matches no field and is logged too, unlike in ImportTime.
    if (std::sscanf(text.c_str(), "%02d:%02d:%04d:%02d:%02d", &t.day, &t.month, &t.year, &t.hour, &t.minute) == 5)
        read = ToStamp(t);
    if (read)
        stamp = *read;
    else
        LogKeptTime("ReadASCIIParams", key, text);
}

// Values pass through 16 bits, the width in which the export methods write them.
int ReadWord(const char* path, const char* section, const char* key, uint16_t def)
{
    uint16_t value = def;
    tamro::import(path, section, key, value, def);
    return value;
}

std::string TimeBaseName(int frequency, int code)
{
    return kordev::TimeBaseText(kordev::FindTimeBaseByCode(frequency, static_cast<uint32_t>(code)));
}

// A mode outside 0 to 2 gives an empty name, so the printout shows the label alone.
std::string RecordingModeName(int mode)
{
    switch (mode) {
    case 0:
        return kordev::LoadString(18876);
    case 1:
        return kordev::LoadString(18877);
    case 2:
        return kordev::LoadString(18878);
    default:
        return {};
    }
}

} // namespace

namespace kordev {

// The frequency is a setting of the network component, not of this one. If that component is not
// found or has another type, the default of a fresh KorPrConnectionValues is used, so callers
// always get a value to look up time bases with.
int NetworkFrequency(TvCfgComp* comp)
{
    if (auto* net = dynamic_cast<KorPrConnection*>(FindComp(comp, kNetworkNameId)))
        return net->GetFrequency();
    return KorPrConnectionValues{}.Frequency;
}

} // namespace kordev

// The stop is computed from the start, so RecordingStart must be declared before RecordingStop:
// members are initialised in the order of their declaration, not of this list.
KorCommonValues::KorCommonValues()
    : RecordingStart(CPQUTCTimeStamp::GetCurrentUTCTime()),
      RecordingStop(RecordingStart + CPQMSecTimeSpan::Create(7, 0, 0, 0, 0))
{
}

// Copies only the KorCommonValues part and leaves the base class's own state alone. The cast is
// unchecked: the source must be a KorCfgCommonDataStorage and not null.
void KorCfgCommonDataStorage::CopyFrom(const TvCfgDataStorage* from)
{
    static_cast<KorCommonValues&>(*this) = *static_cast<const KorCfgCommonDataStorage*>(from);
}

// The new storage holds the default values, not a copy of this one; its recording start is the
// moment of this call.
std::unique_ptr<TvCfgDataStorage> KorCfgCommonDataStorage::MakeEmpty() const
{
    return std::make_unique<KorCfgCommonDataStorage>();
}

KorCfgCommon::KorCfgCommon(TvCfgComp* owner) : TvCfgDataMgr(18815, "KorCfgCommon", owner) {}

std::unique_ptr<XCfgDlg> KorCfgCommon::MakeDialog(int modal)
{
    return std::make_unique<KorCommonDlg>(modal, this, GetOwner()->GetManager());
}

std::unique_ptr<TvCfgDataStorage> KorCfgCommon::MakeCfgDataStorage()
{
    return std::make_unique<KorCfgCommonDataStorage>();
}

// Moves the settings to the page's fields (save false) or back (save true). The frequency travels
// only towards the page, since it belongs to the network component. Without a storage the fields
// stay as they are.
void KorCfgCommon::ExchangeDialogData(bool save, kordev::CommonPageFields& f)
{
    auto* s = Values();
    if (!s)
        return;
    if (!save) {
        f.frequency = kordev::NetworkFrequency(GetOwner());
        f.flicker = s->FlickerMode;
        f.power = s->PowerMode;
        f.recording = s->RecordingMode;
        // The radio index is the reverse of the stored mode: a non-zero StorageMode selects button
        // 0, and zero selects button 1. Saving brings the mode back as exactly 1 or 0, so a stored
        // 5 returns as 1.
        f.overwrite = s->StorageMode != 0 ? 0 : 1;
        // The page works in local time and the storage in UTC; the saving branch converts back.
        f.start = s->RecordingStart.ToLocalTime().ToOleDateTime();
        f.end = s->RecordingStop.ToLocalTime().ToOleDateTime();
        f.codeUI = static_cast<uint32_t>(s->TimebaseContinuousUI);
        f.codeOther = static_cast<uint32_t>(s->TimebaseContinuous);
        return;
    }
    s->FlickerMode = f.flicker;
    s->PowerMode = f.power;
    s->RecordingMode = f.recording;
    s->StorageMode = f.overwrite == 0 ? 1 : 0;
    // A local time the stamps cannot hold keeps the stored time.
    for (auto [time, stamp] : {std::pair{&f.start, &s->RecordingStart}, std::pair{&f.end, &s->RecordingStop}}) {
        const CPQUTCTimeStamp utc = CPQLocalTimeStamp(*time).ToUTCTime();
        if (!utc.IsInvalidTS())
            *stamp = utc;
    }
    s->TimebaseContinuousUI = static_cast<int>(f.codeUI);
    s->TimebaseContinuous = static_cast<int>(f.codeOther);
}

KorCommon::KorCommon(XCfgManager* manager) : TvCfgComp(manager)
{
    SetName("KorCommon");
}

std::unique_ptr<TvCfgDataMgr> KorCommon::MakeCfgData()
{
    return std::make_unique<KorCfgCommon>(this);
}

// Always returns a usable reference, for callers that only read. The fallback is built once, on
// the first call, so its recording start stays at that moment however late it is used.
const KorCfgCommonDataStorage& KorCommon::Values() const
{
    static const KorCfgCommonDataStorage defaults;
    auto* data = dynamic_cast<KorCfgCommon*>(m_pCfgData.get());
    return data && data->Values() ? *data->Values() : defaults;
}

// Null when the configuration data is not there, is of another type or has no storage; callers
// must check.
KorCfgCommonDataStorage* KorCommon::Storage()
{
    auto* data = dynamic_cast<KorCfgCommon*>(m_pCfgData.get());
    return data ? data->Values() : nullptr;
}

// Reads the configuration file. A missing number replaces the stored value by the default given
// here, whereas a missing or bad time keeps the stored one. The base class's import runs even when
// there is no storage.
void KorCommon::Import(const std::string& path)
{
    if (auto* s = Storage()) {
        const char* p = path.c_str();
        s->FlickerMode = ReadWord(p, kSection, "FlickerMode", 0);
        s->PowerMode = ReadWord(p, kSection, "PowerMode", 0);
        s->RecordingMode = ReadWord(p, kSection, "RecordingMode", 0);
        ImportTime(p, "RecordingStart", s->RecordingStart);
        ImportTime(p, "RecordingStop", s->RecordingStop);
        s->StorageMode = ReadWord(p, kSection, "StorageMode", 0);
        // The defaults 1 and 19 are time base codes, not durations.
        s->TimebaseContinuousUI = ReadWord(p, kSection, "TimebaseContinuousUI", 1);
        s->TimebaseContinuous = ReadWord(p, kSection, "TimebaseContinuous", 19);
    }
    TvCfgComp::Import(path);
}

// Writes the keys Import reads. The chain stops at the first write that fails and returns 0
// without calling the base class; keys written before that stay in the file.
int KorCommon::Export(const std::string& path)
{
    if (const auto* s = Storage()) {
        const char* p = path.c_str();
        // Import reads these values as 16-bit words, so they are written in that width.
        auto word = [](int v) { return static_cast<uint16_t>(v); };
        const bool ok = tamro::ExportValue(p, kSection, "FlickerMode", word(s->FlickerMode)) &&
                        tamro::ExportValue(p, kSection, "PowerMode", word(s->PowerMode)) &&
                        tamro::ExportValue(p, kSection, "RecordingMode", word(s->RecordingMode)) &&
                        ExportTime(p, "RecordingStart", s->RecordingStart) &&
                        ExportTime(p, "RecordingStop", s->RecordingStop) &&
                        tamro::ExportValue(p, kSection, "StorageMode", word(s->StorageMode)) &&
                        tamro::ExportValue(p, kSection, "TimebaseContinuousUI", word(s->TimebaseContinuousUI)) &&
                        tamro::ExportValue(p, kSection, "TimebaseContinuous", word(s->TimebaseContinuous));
        if (!ok)
            return 0;
    }
    return TvCfgComp::Export(path);
}

// Writes the device parameter file. Unlike Export it ignores the results of the writes, and it
// translates the time base codes into lengths with the help of the network frequency.
void KorCommon::MakeASCIIParams(const std::string& path)
{
    const auto* s = Storage();
    if (!s)
        return;
    const char* p = path.c_str();
    const int frequency = kordev::NetworkFrequency(this);
    tamro::ExportValue(p, kParamSection, "FlickerMode", static_cast<uint16_t>(s->FlickerMode));
    tamro::ExportValue(p, kParamSection, "PowerMode", static_cast<uint16_t>(s->PowerMode));
    tamro::ExportValue(p, kParamSection, "RecordingMode", static_cast<uint16_t>(s->RecordingMode));
    // Mode 0 writes no times, mode 1 only the start, and mode 2 start and stop. ReadASCIIParams
    // and GetPrintLines use the same limits, so a change here has to be made in all three.
    if (s->RecordingMode >= 1)
        tamro::ExportValue(p, kParamSection, "RecordingStart", s->RecordingStart.Format(kParamTimeFormat));
    if (s->RecordingMode == 2)
        tamro::ExportValue(p, kParamSection, "RecordingStop", s->RecordingStop.Format(kParamTimeFormat));
    tamro::ExportValue(p, kParamSection, "OverwriteMem", static_cast<uint16_t>(s->StorageMode));
    using kordev::FindTimeBaseByCode;
    // A code without a table entry for this frequency writes no key. The limit below matters
    // because the cast keeps only the low 16 bits: 90000 half periods would turn into 24464.
    if (const auto* row = FindTimeBaseByCode(frequency, static_cast<uint32_t>(s->TimebaseContinuousUI))) {
        // The device reads 16 bits: a longer time base would come out as
        // another one.
        if (row->HalfPeriods > 0xFFFF)
            LogMsgLn("KorCommon::MakeASCIIParams - \"BaseTimeUI\" of %u half periods (\"%s\") exceeds 65535, "
                     "not written",
                     unsigned(row->HalfPeriods), row->Text);
        else
            tamro::ExportValue(p, kParamSection, "BaseTimeUI", static_cast<uint16_t>(row->HalfPeriods));
    }
    // This time base goes out in whole seconds, so 600000 ms is written as 600; ReadASCIIParams
    // multiplies by 1000 again before its lookup.
    if (const auto* row = FindTimeBaseByCode(frequency, static_cast<uint32_t>(s->TimebaseContinuous)))
        tamro::ExportValue(p, kParamSection, "BaseTime", static_cast<uint16_t>(row->Milliseconds / 1000));
}

// The way back from MakeASCIIParams: lengths are looked up in the table for the current network
// frequency and become codes again. The network component should therefore already have its right
// frequency when this runs, or the lengths are matched against the wrong entries.
void KorCommon::ReadASCIIParams(const std::string& path)
{
    auto* s = Storage();
    if (!s)
        return;
    const char* p = path.c_str();
    const int frequency = kordev::NetworkFrequency(this);
    s->FlickerMode = ReadWord(p, kParamSection, "FlickerMode", 0);
    s->PowerMode = ReadWord(p, kParamSection, "PowerMode", 0);
    s->RecordingMode = ReadWord(p, kParamSection, "RecordingMode", 0);
    // The mode just read decides which times are expected, so it has to be read first. A time that
    // is not expected keeps its stored value.
    if (s->RecordingMode >= 1)
        ReadParamTime(p, "RecordingStart", s->RecordingStart);
    if (s->RecordingMode == 2)
        ReadParamTime(p, "RecordingStop", s->RecordingStop);
    s->StorageMode = ReadWord(p, kParamSection, "OverwriteMem", 0);
    const auto halfPeriods = static_cast<uint32_t>(ReadWord(p, kParamSection, "BaseTimeUI", 1));
    // A length that is not in the table for this frequency leaves the stored code unchanged. A
    // missing key counts as 1 half period, and below as 1 second.
    if (const auto* row = kordev::FindTimeBaseByHalfPeriods(frequency, halfPeriods))
        s->TimebaseContinuousUI = static_cast<int>(row->Code);
    const auto seconds = static_cast<uint32_t>(ReadWord(p, kParamSection, "BaseTime", 1));
    // The product cannot overflow: the largest word gives 65535000, well within 32 bits.
    if (const auto* row = kordev::FindTimeBaseByMilliseconds(frequency, seconds * 1000))
        s->TimebaseContinuous = static_cast<int>(row->Code);
}

// Prints one line per setting, with the label and the value joined from two string resources or
// from a label and a computed text. Does nothing without a storage or a printer.
void KorCommon::GetPrintLines(LinePrinter* printer)
{
    const auto* s = Storage();
    if (!s || !printer)
        return;
    using kordev::LoadString;
    using kordev::PrintLine;
    const int frequency = kordev::NetworkFrequency(this);
    PrintLine(printer, LoadString(18883));
    PrintLine(printer, LoadString(18899) + LoadString(s->FlickerMode != 0 ? 18872 : 18873));
    // The higher id belongs to the non-zero value here and for StorageMode, but to zero in the
    // flicker line above.
    PrintLine(printer, LoadString(18900) + LoadString(s->PowerMode != 0 ? 18875 : 18874));
    PrintLine(printer, LoadString(18901) + RecordingModeName(s->RecordingMode));
    if (s->RecordingMode >= 1)
        PrintLine(printer, LoadString(18902) + s->RecordingStart.Format(kPrintTimeFormat));
    if (s->RecordingMode == 2)
        PrintLine(printer, LoadString(18903) + s->RecordingStop.Format(kPrintTimeFormat));
    PrintLine(printer, LoadString(18906) + LoadString(s->StorageMode != 0 ? 18880 : 18879));
    PrintLine(printer, LoadString(18916));
    PrintLine(printer, LoadString(18917));
    PrintLine(printer, LoadString(18904) + TimeBaseName(frequency, s->TimebaseContinuousUI));
    PrintLine(printer, LoadString(18905) + TimeBaseName(frequency, s->TimebaseContinuous));
}
