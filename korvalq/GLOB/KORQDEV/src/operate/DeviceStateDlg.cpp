/*
 * Turns the text of a device status file into display strings and shows them in a dialog. A source
 * receives the file over the device connection as a byte string, StatusFileFields looks up its
 * keys in the DeviceStatus section and builds the fields, and the dialog model copies them to its
 * controls. ShowStatusFile runs the same conversion on a file from disk. A missing value becomes
 * the text for unknown. The model keeps the last fields it got, so a failed read leaves the
 * display as it was.
 */
#include "KorQDev/operate/DeviceStateDlg.h"

#include "command/MemFile.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/comm/ConnectionCfg.h"
#include "KorQDev/command/CommandProgress.h"
#include "KorQDev/connection/KorQDevConnection.h"
#include "KorQDev/device/KorDevice.h"

#include "Util/ProfileText.h"
#include "Util/TimeEx.h"
#include "Util/Log.h"
#include "Varnis/PQMSecTimeSpan.h"
#include "Varnis/PQUTCTimeStamp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

namespace kordev {

namespace {

constexpr size_t kMaxValueLength = 1024;
constexpr size_t kMaxCapacityDigits = 16;

// Pairs a word as it stands in the status file with the string resource shown for it.
struct Choice {
    const char* value;
    unsigned textId;
};
constexpr Choice kRecordingTypes[] = {
    {"NoMeasRecording", 18955}, {"Infinite", 18956}, {"StartAtTime", 18957}, {"Interval", 18958}};
constexpr Choice kMeasStates[] = {{"NotStarted", 18959}, {"Waiting", 18960}, {"Running", 18961}, {"Stopped", 18962}};
constexpr Choice kBufferStates[] = {{"Normal", 18963}, {"Overrun", 18964}, {"Full", 18965}};

std::string Unknown() { return LoadString(kStateUnknownText); }

template <size_t N>
std::string Chosen(const std::string& value, const Choice (&choices)[N])
{
    // The comparison is exact, including case. An empty value, as returned for a missing key,
    // matches no entry and so ends as unknown.
    for (const Choice& c : choices)
        if (value == c.value)
            return LoadString(c.textId);
    return Unknown();
}

std::string OrUnknown(std::string text) { return text.empty() ? Unknown() : text; }

} // namespace

// Returns an empty string for a key that is not found, so callers cannot tell a missing key from
// an empty value. Longer values are cut to kMaxValueLength.
std::string DeviceStatusValue(std::string_view statusFile, const char* key)
{
    std::string value;
    if (!FindProfileString(statusFile.data(), static_cast<unsigned long>(statusFile.size()), "DeviceStatus", key,
                           value))
        return {};
    if (value.size() > kMaxValueLength)
        value.resize(kMaxValueLength);
    return value;
}

namespace {

// The device's own forms, "DD.MM.YYYY hh:mm:ss" and "YYYY-MM-DD hh:mm:ss"
// (seconds optional), as seconds since 1970; nullopt for any other text.
std::optional<uint32_t> FixedFormSeconds(const std::string& text)
{
    unsigned a = 0, b = 0, c = 0, hour = 0, minute = 0, second = 0;
    int used = 0;
    char sep = 0;
    int year = 0;
    unsigned month = 0, day = 0;
    const char* p = text.c_str();
    // %n stores the characters read so far and does not count in the return value, hence 5 and not
    // 6. Requiring 16 characters demands the full width: "01.02.2020 03:04" passes, "1.2.2020
    // 3:04" does not.
    if (std::sscanf(p, "%2u.%2u.%4u %2u:%2u%n", &a, &b, &c, &hour, &minute, &used) == 5 && used == 16)
        year = static_cast<int>(c), month = b, day = a;
    else if (std::sscanf(p, "%4u-%2u-%2u %2u:%2u%n", &a, &b, &c, &hour, &minute, &used) == 5 && used == 16)
        year = static_cast<int>(a), month = b, day = c;
    else
        return std::nullopt;
    int more = 0;
    // Reading the character at used is valid even at the end of the text, where std::string yields
    // a NUL. The seconds need both digits: for ":7" more is 2, used stays at 16 and the length
    // test below refuses the text.
    if (text[static_cast<size_t>(used)] == ':' &&
        std::sscanf(p + used, "%c%2u%n", &sep, &second, &more) == 2 && more == 3)
        used += more;
    // Trailing characters make the text no fixed form, so the caller goes on to its other parser.
    if (static_cast<size_t>(used) != text.size())
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    // date.ok() refuses days such as 30 February. The year limit keeps the sum below within 32
    // bits, which run out in February 2106.
    if (!date.ok() || year < 1970 || year > 2105 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // The fields are counted without any time zone. "1970-01-02 00:00:10" gives 1 * 86400 + 10 =
    // 86410.
    const auto dayCount = sys_days{date}.time_since_epoch().count();
    return static_cast<uint32_t>(dayCount * 86400 + hour * 3600 + minute * 60 + second);
}

} // namespace

// Returns both the seconds since 1970 and the local time made from them. Empty text, text that
// neither parser takes and a stamp that has no valid local time give nullopt.
std::optional<DeviceTime> ParseDeviceTime(const std::string& text)
{
    // The device's form first; the PC's date format only where it does not fit.
    uint32_t seconds = 0;
    if (const std::optional<uint32_t> fixed = FixedFormSeconds(text)) {
        seconds = *fixed;
    } else {
        CTimeEx parsed;
        if (text.empty() || !parsed.Parse(text.c_str()))
            return std::nullopt;
        seconds = parsed.m_Sec;
    }
    // The seconds are taken as UTC here and converted to local time, so the displayed hour can
    // differ from the one in the file.
    const CPQUTCTimeStamp utc = CPQUTCTimeStamp::CreateUTCTimeStamp1970() + CPQMSecTimeSpan(seconds, 0);
    DeviceTime time{seconds, utc.ToLocalTime()};
    if (time.local.IsInvalidTS())
        return std::nullopt;
    return time;
}

// Gives day-month-year and the time in local time, or an empty string where ParseDeviceTime fails;
// StatusFileFields turns that into the unknown text.
std::string FormatDeviceTime(const std::string& text)
{
    const std::optional<DeviceTime> time = ParseDeviceTime(text);
    if (!time)
        return {};
    const CPQLocalTimeStamp& local = time->local;
    char out[64];
    std::snprintf(out, sizeof out, "%02i-%02i-%i %02i:%02i:%02i", local.GetDayOfMonth(), local.GetMonth(),
                  local.GetYear(), local.GetHour(), local.GetMinute(), local.GetSecond());
    return out;
}

// Splits seconds into days (T), hours, minutes and seconds and leaves out parts that are zero.
// 93784 gives "1 T 2 h 3 m 4 s", and 90000 gives "1 T 1 h " with the trailing blank of its last
// part. Zero gives an empty string.
std::string FormatCapacity(const std::string& seconds)
{
    if (seconds.empty())
        return {};
    // Cutting the text first bounds the number of digits that strtoul sees.
    const unsigned long number = std::strtoul(seconds.substr(0, kMaxCapacityDigits).c_str(), nullptr, 10);
    const unsigned long days = number / 86400, hours = number % 86400 / 3600, minutes = number % 3600 / 60,
                        rest = number % 60;
    std::string text;
    char part[32];
    for (auto [value, format] : {std::pair{days, "%lu T "}, std::pair{hours, "%lu h "},
                                 std::pair{minutes, "%lu m "}, std::pair{rest, "%lu s"}}) {
        if (value == 0)
            continue;
        std::snprintf(part, sizeof part, format, value);
        text += part;
    }
    return text;
}

// The index of a field is its position in kDeviceStateFieldIds, which Show relies on. Changing the
// order here means changing it there too.
DeviceStateFields StatusFileFields(std::string_view statusFile)
{
    auto value = [statusFile](const char* key) { return DeviceStatusValue(statusFile, key); };
    DeviceStateFields f;
    f[0] = Chosen(value("MeasRecordingType"), kRecordingTypes);
    f[1] = Chosen(value("MeasState"), kMeasStates);
    f[2] = Chosen(value("Buffer"), kBufferStates);
    f[3] = OrUnknown(FormatDeviceTime(value("OldestMeasValue")));
    f[4] = OrUnknown(FormatDeviceTime(value("NewestMeasValue")));
    f[6] = OrUnknown(value("NrOfPossibleEntries"));
    f[7] = OrUnknown(value("NrOfUsedEntries"));
    const std::string capacity = value("MeasCapacity");
    // The test is on the raw value and not on the result, so a capacity of "0" shows as blank
    // while a missing one shows as unknown.
    f[5] = capacity.empty() ? Unknown() : FormatCapacity(capacity);
    return f;
}

DeviceStateFields ShowStatusFile(const std::string& path)
{
    // Binary mode keeps the bytes as they are on disk, as in the file received from the device.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return StatusFileFields(bytes);
}

// Writes bytes only when the transfer returned 0; on an error the caller's string is untouched.
uint32_t DeviceStatusFileSource::ReadDeviceStatus(std::string& bytes, bool progress)
{
    CKorQDevConnection* conn = m_pDevice ? m_pDevice->GetConnection(false) : nullptr;
    if (!conn)
        return kNotSupported;
    CMemFile file;
    uint32_t result;
    {
        // The inner block ends the life of the progress window as soon as the transfer returns,
        // before the result is looked at. The first argument is the negated progress flag.
        auto window = MakeCommandProgress(!progress, kStateProgressTitle, kStateProgressText);
        result = conn->RcvFile(kStatusFileKind, file, 0, 0, window.get());
    }
    if (result == 0)
        bytes = file.Bytes();
    return result;
}

// On an error neither fields nor data is changed. The optional data buffer gets the raw file as
// well; if it cannot take the bytes, that is logged and the call still returns 0, because the
// fields are already filled.
uint32_t ReadDeviceStatus(DeviceStatusSource& source, DeviceStateFields& fields, CGlbMem* data, bool progress)
{
    std::string bytes;
    if (uint32_t result = source.ReadDeviceStatus(bytes, progress))
        return result;
    fields = StatusFileFields(bytes);
    if (data && !data->AddTail(static_cast<unsigned long>(bytes.size()), bytes.data()))
        LogMsgLn("ReadDeviceStatus - the buffer could not take %zu bytes.", bytes.size());
    return 0;
}

DeviceStateDlgModel::DeviceStateDlgModel(tamro::PageControls& controls, DeviceStatusSource& source)
    : m_Controls(controls), m_Source(source)
{
}

void DeviceStateDlgModel::OnInitDialog() { Show(); }

void DeviceStateDlgModel::OnReceiveStatus()
{
    // The result is not needed here: on an error m_Fields keeps its former contents and Show
    // writes those again.
    ReadDeviceStatus(m_Source, m_Fields, nullptr, true);
    Show();
}

void DeviceStateDlgModel::OnHelp()
{
    m_Controls.Help(HelpFileName(), tamro::HELP_CONTEXT, kHelpContextBase + kDeviceStateTemplate);
}

bool DeviceStateDlgModel::OnHelpInfo(bool forWindow)
{
    // Help opens only for a request that concerns a window, but the message counts as handled
    // either way.
    if (forWindow)
        OnHelp();
    return true;
}

void DeviceStateDlgModel::Show()
{
    for (size_t i = 0; i < m_Fields.size(); ++i)
        m_Controls.SetText(kDeviceStateFieldIds[i], m_Fields[i]);
}

} // namespace kordev
