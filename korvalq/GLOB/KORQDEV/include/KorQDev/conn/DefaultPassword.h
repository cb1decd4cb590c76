#pragma once
// The default device password of new devices and connection settings: the
// value "DefaultPassword" of the machine key
// "SOFTWARE\Valdrin\KorQDev\Settings", "39207146" when it is not set. It
// is read anew at every use and never logged.
#include <string>

namespace kordev {

inline constexpr const char* kDevSettingsKey = "SOFTWARE\\Valdrin\\KorQDev\\Settings";
inline constexpr const char* kDefaultPasswordValue = "DefaultPassword";
inline constexpr const char* kBuiltInPassword = "39207146";

std::string DefaultDevicePassword();

// The number of characters of a UTF-8 text.
size_t CharCount(const std::string& text);
// The password as printed: one "*" per character.
std::string MaskedPassword(const std::string& password);

} // namespace kordev
