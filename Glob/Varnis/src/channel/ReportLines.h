#pragma once
// Report lines of the channel and sample visitors.
#include <cstdarg>
#include <cstdio>
#include <string>

// A printf-formatted line (at most 511 characters).
std::string ReportLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The separator of 85 '-'.
const std::string& ReportSeparator();
