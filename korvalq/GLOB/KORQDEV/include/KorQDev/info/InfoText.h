#pragma once
// The library's information file: sections of description text by language
// code, each opened by a header line such as "[GR_BASICS]" and ended by the
// next line that begins with "[" or by the end of the file. The file is
// Windows-1252; the text comes back in UTF-8 with CR LF after each line.
#include <string>

namespace kordev {

// The header patterns of the device root and the three containers.
inline constexpr const char* kDeviceSection = "[%s_DEVICE]";
inline constexpr const char* kBasicsSection = "[%s_BASICS]";
inline constexpr const char* kContinuousSection = "[%s_CONTINUOUS]";
inline constexpr const char* kEventSection = "[%s_EVENT]";

// "<library path without extension>.txt", or the file set below.
std::string InfoFilePath();
// Points the information file elsewhere (a host, tests); empty: beside the
// library again.
void SetInfoFilePath(const std::string& path);

// The pattern with the language code in place of "%s".
std::string InfoHeaderLine(const std::string& pattern, const std::string& code);

// Every section whose header line equals `headerLine` exactly, in file
// order; empty when the file cannot be read or has none.
std::string ReadInfoText(const std::string& file, const std::string& headerLine);

} // namespace kordev
