#pragma once
// Numbers read in the C locale, whatever the process's locale is.
namespace tamro {

// strtod with "." as the decimal point; `end` as strtod sets it.
double StrtodC(const char* text, char** end = nullptr);

} // namespace tamro
