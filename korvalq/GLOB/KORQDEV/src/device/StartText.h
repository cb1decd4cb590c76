#pragma once
// The start time of the automatic data transfer as the device configuration
// file holds it: local time as "%d.%m.%Y %H:%M:%S", whatever the locale.
#include "Varnis/PQUTCTimeStamp.h"

#include <optional>
#include <string>

namespace kordev {

// The start in local time, to the second.
std::string FormatStartText(const CPQUTCTimeStamp& start);
// The local time of the text in that form, else in the date and time form of
// the process's time locale (files of older versions); nullopt when it fits
// neither or names no valid date.
std::optional<CPQUTCTimeStamp> ParseStartText(const std::string& text);

} // namespace kordev
