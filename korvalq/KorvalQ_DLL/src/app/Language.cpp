/*
 * Keeps the chosen interface language and the list of selectable languages in the settings store,
 * and turns language codes into error-text ids, help file paths and display names. Reading prefers
 * the user's value to the machine-wide one, while storing a choice touches only the user's. The
 * list comes from numbered machine values, or from a search for language libraries beside the
 * program when no count is stored. WriteMachineLanguageList writes the format that
 * ReadLanguageList reads, so the two must change together.
 */
#include "KorQPar/Language.h"

#include "platform/res/ResourceChain.h"
#include "platform/sys/Settings.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

namespace korqpar {

namespace {

constexpr size_t kValueLimit = 99; // read into 100 bytes

// A missing key and a missing value both give nullopt; a value that is too long is cut, not
// rejected.
std::optional<std::string> ReadValue(sys::SettingsRoot root, const char* name)
{
    auto key = sys::SettingsKey::Open(root, kSettingsKey);
    if (!key)
        return std::nullopt;
    auto value = key->GetString(name);
    if (value && value->size() > kValueLimit)
        value->resize(kValueLimit);
    return value;
}

constexpr std::array<std::pair<const char*, LanguageID>, 8> kErrorLanguages{{
    {"GR", LANGUAGE_GR}, {"UK", LANGUAGE_UK}, {"FR", LANGUAGE_FR}, {"ES", LANGUAGE_ES},
    {"IT", LANGUAGE_IT}, {"NL", LANGUAGE_NL}, {"SF", LANGUAGE_SF}, {"HU", LANGUAGE_HU},
}};

// The codes the program knows, with the names the list shows.
constexpr std::array<std::pair<const char*, const char*>, 8> kLanguageNames{{
    {"GR", "Deutsch"}, {"UK", "English"}, {"FR", "Français"}, {"ES", "Español"},
    {"IT", "Italiano"}, {"NL", "Nederlands"}, {"SF", "Suomi"}, {"HU", "Magyar"},
}};

// Bounds the reading of the numbered values as well as the deletion of stale ones, so that a huge
// stored count can't keep either loop running.
constexpr long long kListLimit = 1000;

// The installation's layout, as cmake/ZelInstall.cmake lays it out.
#ifndef ZEL_INSTALL_PKGLIBDIR
#define ZEL_INSTALL_PKGLIBDIR "lib/korvalq"
#endif
#ifndef ZEL_INSTALL_SYSCONFDIR
#define ZEL_INSTALL_SYSCONFDIR "etc"
#endif

} // namespace

std::optional<std::string> ReadStoredLanguage()
{
    // A user value that exists but is empty still wins, because only a missing one falls through
    // to the machine's.
    if (auto user = ReadValue(sys::SettingsRoot::CurrentUser, "Language"))
        return user;
    return ReadValue(sys::SettingsRoot::LocalMachine, "Language");
}

bool WriteStoredLanguage(const std::string& code)
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::CurrentUser, kSettingsKey);
    return key && key->SetString("Language", code);
}

std::string UsableLanguageCode(std::string_view stored)
{
    return res::IsValidLanguageCode(stored) ? std::string(stored) : std::string(kDefaultLanguage);
}

// The comparison is case-sensitive: "uk" ends at LANGUAGE_DEFAULT just like an unknown code.
LanguageID ErrorLanguageOf(std::string_view code)
{
    for (const auto& [name, id] : kErrorLanguages)
        if (code == name)
            return id;
    return LANGUAGE_DEFAULT;
}

std::string HelpFilePath(const std::string& programPath, const std::string& code)
{
    // "/opt/x/prog" with the code "UK" gives "/opt/x/KorQDevUK.hlp"; a bare "prog" gives
    // "./KorQDevUK.hlp".
    const size_t slash = programPath.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : programPath.substr(0, slash);
    return dir + "/KorQDev" + code + ".hlp";
}

std::vector<LanguageEntry> ReadLanguageList(const std::string& programPath)
{
    std::vector<LanguageEntry> list;
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kSettingsKey);
    if (!key)
        return list;
    // Only a missing count starts the search for libraries. A stored count of 0 gives an empty
    // list.
    if (!key->GetString("LanguageCount"))
        return InstalledLanguages(programPath);
    const long long count = key->GetInt("LanguageCount").value_or(0);
    // The numbers start at 1, and a gap is skipped: without Language2, Language3 is still read.
    for (long long n = 1; n <= count && n <= kListLimit; ++n) {
        auto value = key->GetString("Language" + std::to_string(n));
        if (!value || value->empty())
            continue;
        if (value->size() > kValueLimit)
            value->resize(kValueLimit);
        // "UK,English" gives the code "UK" and the name "English". Without a comma the whole value
        // is the name. The code is the first two characters in either case.
        const size_t comma = value->find(',');
        list.push_back({value->substr(0, 2), comma == std::string::npos ? *value : value->substr(comma + 1)});
    }
    return list;
}

std::string LanguageName(std::string_view code)
{
    for (const auto& [known, name] : kLanguageNames)
        if (code == known)
            return name;
    return std::string(code);
}

std::vector<LanguageEntry> InstalledLanguages(const std::string& programPath)
{
    // The default language needs no library and comes first; the loop below skips its code so that
    // it isn't listed twice.
    std::vector<LanguageEntry> list{{kDefaultLanguage, LanguageName(kDefaultLanguage)}};
    const std::filesystem::path program(programPath);
    const std::string stem = program.stem().string();
    if (programPath.empty() || stem.empty())
        return list;
    std::vector<std::string> codes;
    std::error_code ec;
    // With ec, a folder that can't be opened gives an empty range instead of an exception, and the
    // default language remains the only entry.
    for (const auto& entry : std::filesystem::directory_iterator(program.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        // "<stem>XX.so": exactly two letters between the stem and ".so".
        if (name.size() != stem.size() + 5 || name.rfind(stem, 0) != 0 || !name.ends_with(".so"))
            continue;
        const std::string code = name.substr(stem.size(), 2);
        // Loading is the last test, so a file that merely has a fitting name is not offered.
        if (code == kDefaultLanguage || !res::IsValidLanguageCode(code) ||
            !res::LanguageLibrary::Load(entry.path().string()))
            continue;
        codes.push_back(code);
    }
    // A directory is read in no particular order; sorting makes the list the same on each run.
    std::sort(codes.begin(), codes.end());
    for (const std::string& code : codes)
        list.push_back({code, LanguageName(code)});
    return list;
}

bool WriteMachineLanguageList(const std::vector<LanguageEntry>& list)
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kSettingsKey);
    if (!key)
        return false;
    // The old count must be read before it is replaced, as it tells what a longer list left
    // behind: with 5 before and 3 now, Language4 and Language5 are deleted.
    const long long before = std::min(key->GetInt("LanguageCount").value_or(0), kListLimit);
    long long n = 0;
    for (const LanguageEntry& entry : list)
        if (!key->SetString("Language" + std::to_string(++n), entry.code + "," + entry.name))
            return false;
    for (long long stale = n + 1; stale <= before; ++stale)
        key->DeleteValue("Language" + std::to_string(stale));
    // Written last, so a failure while writing the entries leaves the old count in place.
    return key->SetInt("LanguageCount", n);
}

// With the default layout "/usr/lib/korvalq/prog" gives "/etc/xdg" and "/opt/z/lib/korvalq/prog"
// gives "/opt/z/etc/xdg". A relative path or another folder gives an empty string.
std::string InstalledMachineSettingsDir(const std::string& programPath)
{
    const std::string dir = std::filesystem::path(programPath).parent_path().string();
    // The leading slash makes the comparison start at a whole folder name, so "/opt/mylib/korvalq"
    // doesn't match "lib/korvalq".
    const std::string pkgLibDir = std::string("/") + ZEL_INSTALL_PKGLIBDIR;
    if (programPath.empty() || programPath.front() != '/' || !dir.ends_with(pkgLibDir))
        return {};
    const std::string prefix = dir.substr(0, dir.size() - pkgLibDir.size());
    const std::string sysconf = ZEL_INSTALL_SYSCONFDIR;
    if (sysconf.starts_with("/"))
        return sysconf + "/xdg";
    // The file-system hierarchy puts the prefix /usr's settings into /etc.
    return (prefix == "/usr" ? std::string("/etc") : prefix + "/" + sysconf) + "/xdg";
}

} // namespace korqpar
