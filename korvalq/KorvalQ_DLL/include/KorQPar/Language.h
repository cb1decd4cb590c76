#pragma once
// The program's language: the stored code, the names it forms (language
// library, help file) and the error-text language it selects; the list of
// languages the installation offers.
#include "Util/ErrText.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korqpar {

// "Language", "LanguageCount" and "Language<n>"; the installation writes the
// list into the machine's key, the program "Language" into the user's.
inline constexpr const char* kSettingsKey = "SOFTWARE\\Valdrin\\KorvalQPar\\Settings";
inline constexpr const char* kDefaultLanguage = "GR";

// "Language" of the user's key, else of the machine's; nullopt when neither
// holds one. At most 99 bytes are taken.
std::optional<std::string> ReadStoredLanguage();
// Writes "Language" into the user's key; false when it cannot be written.
bool WriteStoredLanguage(const std::string& code);

// The code that names libraries and help files: the stored one when it is
// two ASCII letters, else "GR".
std::string UsableLanguageCode(std::string_view stored);
// The error-text language of a code ("GR" 1 ... "HU" 8, case counts);
// LANGUAGE_DEFAULT for any other.
LanguageID ErrorLanguageOf(std::string_view code);
// "<directory of the program>/KorQDev<code>.hlp".
std::string HelpFilePath(const std::string& programPath, const std::string& code);

struct LanguageEntry {
    std::string code; // the first two characters of the value
    std::string name; // the text after the first comma, else the whole value
};
// The machine's list: "Language1" .. "Language<LanguageCount>", missing or
// empty values passed over. A machine without "LanguageCount" (nothing
// installed it) offers what is installed beside `programPath`.
std::vector<LanguageEntry> ReadLanguageList(const std::string& programPath);

// The name a language is listed under ("FR": "Français"); the code itself
// for a code without one.
std::string LanguageName(std::string_view code);
// The languages whose resources are installed: German (built in) first,
// then, by code, each language library "<program><code>.so" in the
// program's directory that loads.
std::vector<LanguageEntry> InstalledLanguages(const std::string& programPath);
// Writes the list into the machine's key as the installation does
// ("LanguageCount", "Language<n>" = "<code>,<name>"), dropping entries
// beyond it; false when the key cannot be written.
bool WriteMachineLanguageList(const std::vector<LanguageEntry>& list);

// Where the installation puts the machine's settings for a program installed
// at `programPath` ("<prefix>/lib/korvalq/KorQPar"): "<prefix>/etc/xdg", and
// "/etc/xdg" for the prefix /usr. Empty for a program outside that layout
// (the build tree).
std::string InstalledMachineSettingsDir(const std::string& programPath);

} // namespace korqpar
