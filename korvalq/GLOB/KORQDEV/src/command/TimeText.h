#pragma once
// The time texts of the time commands: a key, then year (4 digits), month,
// day, hour, minute and second (2 digits each) between colons.
#include "KorQDev/command/TimeAsk.h"

#include "Varnis/PQUTCTimeStamp.h"

#include <optional>
#include <string>
#include <string_view>

namespace kordev {

inline constexpr std::string_view kTimeToSet = "TimeToSet:";
inline constexpr std::string_view kTimeToStart = "TimeToStart:";
inline constexpr std::string_view kTimeToStartInterval = "TimeToStartIntervall:";
inline constexpr std::string_view kTimeToStopInterval = "TimeToStopIntervall:";

// The key and the fields, zero-padded.
std::string FormatTimeText(std::string_view key, const LocalTimeFields& time);
// The six fields after `key` at `pos` of `text`; nullopt unless the key is
// there, each field is 1 to its width of digits, and together they form a
// real date and time in 1970..2105.
std::optional<LocalTimeFields> ParseTimeText(std::string_view text, size_t pos, std::string_view key);

// The fields as UTC; the fields of a UTC stamp.
CPQUTCTimeStamp UtcOf(const LocalTimeFields& utc);
LocalTimeFields FieldsOf(const CPQUTCTimeStamp& utc);
// The instant of a local time of the PC (the C library's zone, daylight
// saving as it decides); nullopt when no 32-bit stamp holds it.
std::optional<CPQUTCTimeStamp> UtcOfLocal(const LocalTimeFields& local);

// The set-time text (UTC) of the send-time dialog's choice; empty for a
// time no stamp holds; nullopt when nothing is to be sent.
std::optional<std::string> AskedSetTimeText();

} // namespace kordev
