#pragma once
// Numbers of files, telegrams and dialog fields: written and read with "."
// as the decimal point, whatever locale the process runs in.
#include <cstdarg>
#include <locale.h>
#include <string>

namespace cnum {

// The C locale for the calling thread while it lives: the printf and scanf
// families called inside write and read ".".
class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

// strtod in the C locale; `end` as strtod sets it.
double Strtod(const char* text, char** end = nullptr);

// atof in the C locale: the leading number, 0 without one.
inline double Atof(const char* text) { return Strtod(text); }

// snprintf in the C locale; the whole text.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormat(const char* format, va_list args);

} // namespace cnum
