#pragma once
// The tagged texts of parameter values. Numbers are written and read in the
// C locale, whatever the process's locale is.
#include "Varnis/PQMSecTimeSpan.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/VarnisTimeStampInMsec.h"

#include <cstdint>
#include <optional>
#include <string>

namespace varnis {

std::string FormatTagged(uint32_t value);              // "<DWORD>%d</DWORD>"
std::string FormatTagged(double value);                // "<DOUBLE>%lf</DOUBLE>"
std::string FormatTagged(const std::string& value);    // "<STRING>%s</STRING>"
std::string FormatTagged(const CPQUTCTimeStamp& value); // "<TIMESTAMP>...</TIMESTAMP>"
std::string FormatTagged(const CPQMSecTimeSpan& value); // "<TIMESPAN>...</TIMESPAN>"

// Nullopt when the text does not hold a value of that type.
std::optional<uint32_t> ParseTaggedDword(const std::string& text);
std::optional<double> ParseTaggedDouble(const std::string& text);
std::optional<std::string> ParseTaggedString(const std::string& text);
std::optional<CPQUTCTimeStamp> ParseTaggedTimeStamp(const std::string& text);
std::optional<CPQMSecTimeSpan> ParseTaggedTimeSpan(const std::string& text);

} // namespace varnis
