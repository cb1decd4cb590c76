#include "KorQPar/Language.h"

#include "platform/res/ResourceChain.h"
#include "platform/sys/Settings.h"

#include <array>
#include <utility>

namespace korqpar {

namespace {

constexpr size_t kValueLimit = 99; // read into 100 bytes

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

} // namespace

std::optional<std::string> ReadStoredLanguage()
{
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

LanguageID ErrorLanguageOf(std::string_view code)
{
    for (const auto& [name, id] : kErrorLanguages)
        if (code == name)
            return id;
    return LANGUAGE_DEFAULT;
}

std::string HelpFilePath(const std::string& programPath, const std::string& code)
{
    const size_t slash = programPath.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : programPath.substr(0, slash);
    return dir + "/KorQDev" + code + ".hlp";
}

std::vector<LanguageEntry> ReadLanguageList()
{
    std::vector<LanguageEntry> list;
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kSettingsKey);
    if (!key)
        return list;
    const long long count = key->GetInt("LanguageCount").value_or(0);
    for (long long n = 1; n <= count && n <= 1000; ++n) {
        auto value = key->GetString("Language" + std::to_string(n));
        if (!value || value->empty())
            continue;
        if (value->size() > kValueLimit)
            value->resize(kValueLimit);
        const size_t comma = value->find(',');
        list.push_back({value->substr(0, 2), comma == std::string::npos ? *value : value->substr(comma + 1)});
    }
    return list;
}

} // namespace korqpar
