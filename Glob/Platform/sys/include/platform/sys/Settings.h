#pragma once
// The settings store in place of the registry: a key path maps to an INI file
// and a section, its values to keys of that section.
//
//   user keys     $XDG_CONFIG_HOME (default ~/.config)
//   machine keys  $ZEL_MACHINE_SETTINGS_DIR; without it the program's own
//                 directory (SetProgramMachineSettingsDir), then /etc/xdg
//
// A leading "Software" component is dropped; the last component names the
// section, the ones before it the file: "SOFTWARE\Valdrin\KorvalQPar\Settings"
// -> <base>/Valdrin/KorvalQPar.ini, section [Settings]. The unnamed (default)
// value of a key is stored under the name "@". Values round-trip exactly
// (leading or trailing blanks and quotes are protected by quoting); writes
// are atomic and never lose another writer's change (see Profile.h).
//
// Secrets: a password or login is stored with SetSecret, which makes its file
// readable by the owner only (0600); every later write keeps that mode, so a
// file once holding a secret stays 0600. Such values are the dial-up
// credentials ("SOFTWARE\Valdrin\Zel\DialUp\<entry>": "User", "Password")
// and the Gatrix login and password ("SOFTWARE\Valdrin\Zel\Comm\Gatrix").
// Other writes create files with the mode 0666 less the umask.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sys {

enum class SettingsRoot { LocalMachine, CurrentUser };

// Environment variable that moves the machine-wide settings elsewhere.
inline constexpr const char* kMachineSettingsEnv = "ZEL_MACHINE_SETTINGS_DIR";

// Base directory of a root, without a trailing "/": for the machine's keys
// the first directory searched.
std::string SettingsBaseDir(SettingsRoot root);

// The machine settings directory of the running program (an installation's
// "<prefix>/etc/xdg"), searched before /etc/xdg while $ZEL_MACHINE_SETTINGS_DIR
// is unset: a key's file is read from the first directory that holds it and
// created in the first. Empty or not absolute: only /etc/xdg.
void SetProgramMachineSettingsDir(std::string dir);

struct SettingsLocation {
    std::string file;
    std::string section;
};

// Where a key lives. Nullopt for a path with fewer than two components after
// "Software", or with a component that is empty, "." or "..", or that holds
// "/", "[", "]" or a control character.
std::optional<SettingsLocation> LocateSettingsKey(SettingsRoot root, std::string_view keyPath);

// An open key; a value is a string (numbers are stored as decimal text).
class SettingsKey {
public:
    // Nullopt when the path is not a valid key path (see LocateSettingsKey).
    static std::optional<SettingsKey> Open(SettingsRoot root, std::string_view keyPath);

    const SettingsLocation& Location() const { return loc_; }

    // An empty `name` is the key's default value.
    std::optional<std::string> GetString(std::string_view name) const;
    // The value when it is a whole decimal number, else nullopt.
    std::optional<long long> GetInt(std::string_view name) const;
    // False when the file cannot be written or the name or value cannot be
    // stored (a line break, a name holding "=", "[" or "]" ...).
    bool SetString(std::string_view name, std::string_view value);
    // SetString for a secret: the file becomes and stays 0600.
    bool SetSecret(std::string_view name, std::string_view value);
    bool SetInt(std::string_view name, long long value);
    // Several values in one rewrite of the file: all of them or, when one
    // cannot be stored or the file cannot be written, none.
    bool SetStrings(const std::vector<std::pair<std::string, std::string>>& values);
    bool DeleteValue(std::string_view name);

private:
    explicit SettingsKey(SettingsLocation loc) : loc_(std::move(loc)) {}
    bool Set(std::string_view name, std::string_view value, bool secret);
    SettingsLocation loc_;
};

// The application profile: per-user keys under "Software\<maker>\<app>", one
// section per profile section. Without a maker it is <user base>/<app>.ini.
class AppProfile {
public:
    AppProfile(std::string maker, std::string app);

    // The process's profile, as the program set it; before that the profile
    // of the program's file name without a maker.
    static AppProfile Current();
    static void SetCurrent(std::string maker, std::string app);

    std::string GetProfileString(std::string_view section, std::string_view key,
                                 std::string_view def) const;
    long long GetProfileInt(std::string_view section, std::string_view key, long long def) const;
    bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteProfileInt(std::string_view section, std::string_view key, long long value);

    const std::string& Maker() const { return maker_; }
    const std::string& App() const { return app_; }

private:
    std::optional<SettingsKey> Key(std::string_view section) const;
    std::string maker_;
    std::string app_;
};

} // namespace sys
