#pragma once
// Small text helpers of the port-script engine.
#include <string>

namespace psm {

std::string Trim(const std::string& text);
std::string TrimLeft(const std::string& text);
std::string Upper(std::string text);
// Matches "Name = value" (the name holds no blank or "="); false otherwise.
bool SplitAssignment(const std::string& text, std::string& name, std::string& value);
// Reads a C integer the way "%i" does; false when no number can be read.
bool ScanInt(const std::string& text, long& value);

} // namespace psm
