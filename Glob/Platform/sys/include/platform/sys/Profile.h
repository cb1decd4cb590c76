#pragma once
// INI profile files with the semantics of the Windows profile functions:
// section and key names compare without regard to case, values are trimmed
// and lose one pair of enclosing quotes, the first matching section and key
// count. Writes replace the file atomically (temporary file + rename).
#include <optional>
#include <string>

namespace sys {

// The value of `key` in `section` of the INI text `content`, or nullopt.
std::optional<std::string> FindProfileValue(const std::string& content, const std::string& section,
                                            const std::string& key);

// The value of `key` in `section`, or nullopt when the file, section or key
// is missing.
std::optional<std::string> ReadProfileValue(const std::string& section, const std::string& key,
                                            const std::string& path);

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, const std::string& path);

// The decimal number at the start of the value (optional sign); 0 when the
// value does not start with one; `def` when the key is missing.
long long GetPrivateProfileInt(const std::string& section, const std::string& key, long long def,
                               const std::string& path);

// Sets `key` in `section` to `value`; a null `value` removes the key, a null
// `key` the whole section. The section is appended when missing. False when
// the file cannot be written; the old file is then unchanged.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& path);

} // namespace sys
