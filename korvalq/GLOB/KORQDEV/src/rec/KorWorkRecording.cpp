/*
 * Holds one time base and one switch per energy kind, and carries them between storage, dialog
 * page, files, channel list and print-out. KorWorkRecording is the component; its m_pCfgData is a
 * KorCfgWorkRecording, which makes the storage and the dialog page. Import and Export keep the raw
 * codes in one section, while MakeASCIIParams and ReadASCIIParams use a key per kind, with times
 * in seconds, in another. Storage() can give null, so its callers check it before they touch a
 * value.
 */
#include "KorQDev/rec/KorWorkRecording.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/rec/KorWorkRecordingDlg.h"
#include "rec/RecordingEnv.h"
#include "rec/RecordingText.h"

#include "Tamro32/ini/IniValues.h"

#include <limits>

using namespace kordev;

namespace {

constexpr const char* kSection = "KorWorkRecordingArbeit";
constexpr const char* kParamSection = "ContinuousRecording";

} // namespace

// The static_cast checks nothing, so `from` must be a KorCfgWorkRecordingDataStorage. Just the
// KorWorkRecordingValues part is assigned; the rest of the base class stays as it is.
void KorCfgWorkRecordingDataStorage::CopyFrom(const TvCfgDataStorage* from)
{
    static_cast<KorWorkRecordingValues&>(*this) = *static_cast<const KorCfgWorkRecordingDataStorage*>(from);
}

std::unique_ptr<TvCfgDataStorage> KorCfgWorkRecordingDataStorage::MakeEmpty() const
{
    return std::make_unique<KorCfgWorkRecordingDataStorage>();
}

KorCfgWorkRecording::KorCfgWorkRecording(TvCfgComp* owner) : TvCfgDataMgr(18821, "KorCfgWorkRecording", owner) {}

std::unique_ptr<XCfgDlg> KorCfgWorkRecording::MakeDialog(int modal)
{
    return std::make_unique<KorWorkRecordingDlg>(modal, this, GetOwner()->GetManager());
}

std::unique_ptr<TvCfgDataStorage> KorCfgWorkRecording::MakeCfgDataStorage()
{
    return std::make_unique<KorCfgWorkRecordingDataStorage>();
}

// With save false the fields are filled from the storage, with save true they are written back.
// The frequency goes one way: the page needs it to choose its time list, but it belongs to the
// network settings and is not stored here.
void KorCfgWorkRecording::ExchangeDialogData(bool save, WorkPageFields& f)
{
    auto* s = Values();
    if (!s)
        return;
    if (!save) {
        f.frequency = ReadRecordingEnv(GetOwner()).net.Frequency;
        f.timebase = static_cast<uint32_t>(s->Timebase);
        f.options = s->RecordingMode;
        return;
    }
    s->Timebase = static_cast<int32_t>(f.timebase);
    s->RecordingMode = f.options;
}

KorWorkRecording::KorWorkRecording(XCfgManager* manager) : TvCfgComp(manager)
{
    SetName("KorWorkRecording");
}

std::unique_ptr<TvCfgDataMgr> KorWorkRecording::MakeCfgData()
{
    return std::make_unique<KorCfgWorkRecording>(this);
}

// Falls back to a default-constructed static object, so the returned reference is valid even
// without configuration data. Otherwise it refers to the live storage and shows later changes.
const KorWorkRecordingValues& KorWorkRecording::Values() const
{
    static const KorWorkRecordingValues constructed;
    auto* data = dynamic_cast<KorCfgWorkRecording*>(m_pCfgData.get());
    return data && data->Values() ? *data->Values() : constructed;
}

KorCfgWorkRecordingDataStorage* KorWorkRecording::Storage()
{
    auto* data = dynamic_cast<KorCfgWorkRecording*>(m_pCfgData.get());
    return data ? data->Values() : nullptr;
}

void KorWorkRecording::Import(const std::string& path)
{
    if (auto* s = Storage()) {
        const char* p = path.c_str();
        // Timebase is a signed 32-bit field but is kept in the file as 16 bits, hence the detour
        // through a local. Without the key the code becomes 27, not the earlier value.
        uint16_t timebase = 27;
        tamro::import(p, kSection, "Timebase", timebase, 27);
        s->Timebase = timebase;
        tamro::import(p, kSection, "RecordingMode", s->RecordingMode.data(), kEnergyKinds, 0);
    }
    // The base class reads its own part even when there is no storage.
    TvCfgComp::Import(path);
}

int KorWorkRecording::Export(const std::string& path)
{
    if (const auto* s = Storage()) {
        const char* p = path.c_str();
        // The && stops at the first failure: if the time base cannot be written, the switches are
        // not tried, and the 0 returned below also skips the base class.
        const bool ok = tamro::ExportValue(p, kSection, "Timebase", static_cast<uint16_t>(s->Timebase)) &&
                        tamro::ExportValue(p, kSection, "RecordingMode", s->RecordingMode.data(), kEnergyKinds);
        if (!ok)
            return 0;
    }
    return TvCfgComp::Export(path);
}

void KorWorkRecording::MakeASCIIParams(const std::string& path)
{
    const auto* s = Storage();
    if (!s)
        return;
    const char* p = path.c_str();
    const RecordingEnv env = ReadRecordingEnv(this);
    // Without a row for the code the kinds go out without their time.
    const TimeBaseEntry* row = env.Row(static_cast<uint32_t>(s->Timebase));
    for (int k = 0; k < kEnergyKinds; ++k) {
        if (s->RecordingMode[k] != 1)
            continue;
        const std::string key = kEnergyKindTable[k].key;
        tamro::ExportValue(p, kParamSection, key.c_str(), "SUM");
        // The time is repeated for each kind that is on, in whole seconds: 900000 ms go out as
        // 900.
        if (row)
            tamro::ExportValue(p, kParamSection, (key + "Time").c_str(),
                               static_cast<uint16_t>(row->Milliseconds / 1000));
    }
}

void KorWorkRecording::ReadASCIIParams(const std::string& path)
{
    auto* s = Storage();
    if (!s)
        return;
    const char* p = path.c_str();
    s->RecordingMode.fill(0);
    bool any = false;
    // The kinds share one Timebase, and each kind found in the file overwrites this value, so the
    // last one in table order decides.
    uint16_t seconds = 0;
    for (int k = 0; k < kEnergyKinds; ++k) {
        const std::string key = kEnergyKindTable[k].key;
        std::string text;
        tamro::import(p, kParamSection, key.c_str(), text, "");
        // Whatever text the key holds switches the kind on; it is not compared with "SUM".
        if (text.empty())
            continue;
        s->RecordingMode[k] = 1;
        any = true;
        tamro::import(p, kParamSection, (key + "Time").c_str(), seconds, 0);
    }
    // With no kind listed or no time given, the stored time base is kept. The same happens below
    // when no row of the table matches the seconds.
    if (!any || seconds == 0)
        return;
    const int frequency = ReadRecordingEnv(this).net.Frequency;
    if (const TimeBaseEntry* row = FindTimeBaseByMilliseconds(frequency, uint32_t(seconds) * 1000))
        s->Timebase = static_cast<int32_t>(row->Code);
}

// Passes everything on to AppendChannel, which takes the quantity earlier in its argument order;
// the quantity's ownership moves along with it.
void KorWorkRecording::AddChannel(const ChannelMaker& maker, ChannelList* list, uint16_t group, uint8_t subIndex,
                                  const uint8_t& flags, const std::string& extraText, double min, double max,
                                  long averagingTime, std::unique_ptr<tamro::TvQuantity> quantity)
{
    AppendChannel(maker, list, std::move(quantity), group, subIndex, flags, extraText, min, max, averagingTime);
}

void KorWorkRecording::AddChannels(ChannelList* list, const ChannelMaker& maker)
{
    const auto* s = Storage();
    if (!maker || !s)
        return;
    const RecordingEnv env = ReadRecordingEnv(this);
    // Gives 0 when the code has no row in the table; the channels are still added then.
    const long time = env.AveragingTime(static_cast<uint32_t>(s->Timebase));
    const uint8_t flags = MakeFlagByte(0, env.net.NetMode, env.powerMode == 1, 0);
    for (int k = 0; k < kEnergyKinds; ++k) {
        // A mode of 0 is what leaves a kind out here; another value gets its channel.
        if (s->RecordingMode[k] == 0)
            continue;
        const EnergyKind& kind = kEnergyKindTable[k];
        AddChannel(maker, list, kind.group, kind.subIndex, flags, "", 0, std::numeric_limits<float>::max(), time,
                   std::make_unique<tamro::TvQuantity>(kind.quantity, 0));
    }
}

void KorWorkRecording::GetPrintLines(LinePrinter* printer)
{
    const auto* s = Storage();
    if (!s || !printer)
        return;
    PrintLine(printer, "  " + GetName());
    if (const TimeBaseEntry* row = ReadRecordingEnv(this).Row(static_cast<uint32_t>(s->Timebase)))
        PrintLine(printer, LoadString(18908) + TimeBaseText(row));
    for (int k = 0; k < kEnergyKinds; ++k) {
        const int mode = s->RecordingMode[k];
        // Only 0 and 1 are off or on; another switch shows its number.
        const std::string text = mode == 0 || mode == 1 ? ModeText(mode) : std::to_string(mode);
        PrintLine(printer, "    " + LoadString(kEnergyKindTable[k].printLabel) + "\t:\t" + text);
    }
}
