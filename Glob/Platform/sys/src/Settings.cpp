/*
 * Keeps registry-style settings in INI files. A key path is split at its backslashes into a file
 * and a section, looked for under the user's or the machine's directories. A SettingsKey holds
 * that location from Open on, and its reads and writes go through the profile functions.
 * AppProfile builds on it with paths made from a maker, an application and a section. The current
 * profile and the program's machine directory are shared by the whole process, each behind its own
 * mutex.
 */
#include "platform/sys/Settings.h"

#include "platform/sys/Profile.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace sys {

namespace {

constexpr const char* kDefaultValueName = "@";

bool IsAbsoluteDir(const char* p)
{
    return p && p[0] == '/';
}

// The parts become directory, file and section names. A "/" or ".." could lead out of the settings
// directory, and a bracket or control character would break the section line.
bool ValidComponent(std::string_view c)
{
    if (c.empty() || c == "." || c == "..")
        return false;
    for (char ch : c) {
        auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7F || ch == '/' || ch == '[' || ch == ']')
            return false;
    }
    return true;
}

// Empty parts are kept: "A\\" gives "A" and "". ValidComponent then refuses the path instead of it
// passing for "A".
std::vector<std::string_view> SplitKeyPath(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool HasLineBreak(std::string_view s)
{
    // The length of 3 is given so that the NUL counts too; it would cut the text short where it is
    // passed on by c_str().
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The INI key for a value name; empty when the name cannot be stored.
std::string IniKey(std::string_view name)
{
    if (name.empty())
        return kDefaultValueName;
    // Such names would not read back as written: "=" ends the key, ";" starts a comment, "["
    // starts a section, and blanks at the ends are lost.
    if (HasLineBreak(name) || name.find('=') != std::string_view::npos || name.front() == ';' ||
        name.front() == '[' || IsBlank(name.front()) || IsBlank(name.back()))
        return {};
    return std::string(name);
}

// The reader trims values and drops one pair of enclosing quotes; quote the
// values that would otherwise lose something.
std::string IniValue(std::string_view value)
{
    if (value.empty())
        return {};
    // A quote at either end counts as well: 'x' in its own quotes is stored inside a second pair,
    // and the reader takes off only that one.
    auto special = [](char c) { return IsBlank(c) || c == '"' || c == '\''; };
    if (special(value.front()) || special(value.back()))
        return "\"" + std::string(value) + "\"";
    return std::string(value);
}

// The whole text must be a number in range: "12" gives 12, while "12ab" and "" give nothing.
std::optional<long long> ParseWholeNumber(const std::string& s)
{
    if (s.empty())
        return std::nullopt;
    // strtoll reports overflow through errno but does not clear it on success.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end == s.c_str() || *end != '\0')
        return std::nullopt;
    return v;
}

bool EnsureParentDir(const std::string& file)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    return !ec;
}

std::string ProgramName()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.filename().empty())
        return "zel";
    return exe.filename().string();
}

std::mutex g_profileMutex;
std::optional<AppProfile> g_profile;

constexpr const char* kSystemMachineDir = "/etc/xdg";

std::mutex g_programDirMutex;
std::string g_programMachineDir;

std::string ProgramMachineDir()
{
    std::lock_guard<std::mutex> lock(g_programDirMutex);
    return g_programMachineDir;
}

// The machine's directories in search order.
std::vector<std::string> MachineDirs()
{
    const char* env = std::getenv(kMachineSettingsEnv);
    if (IsAbsoluteDir(env))
        return {env};
    std::string program = ProgramMachineDir();
    if (program.empty() || program == kSystemMachineDir)
        return {kSystemMachineDir};
    return {std::move(program), kSystemMachineDir};
}

bool FileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

} // namespace

std::string SettingsBaseDir(SettingsRoot root)
{
    if (root == SettingsRoot::LocalMachine)
        return MachineDirs().front();
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (IsAbsoluteDir(xdg))
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(IsAbsoluteDir(home) ? home : "") + "/.config";
}

// "Software\\Maker\\App\\Main" gives the file Maker/App.ini below the base directory and the
// section "Main". A leading "Software" is dropped in any case of letters, and at least two parts
// must remain, one for the file and one for the section.
std::optional<SettingsLocation> LocateSettingsKey(SettingsRoot root, std::string_view keyPath)
{
    auto parts = SplitKeyPath(keyPath);
    if (!parts.empty() && parts.front().size() == 8 &&
        strncasecmp(parts.front().data(), "Software", 8) == 0)
        parts.erase(parts.begin());
    if (parts.size() < 2)
        return std::nullopt;
    for (auto p : parts)
        if (!ValidComponent(p))
            return std::nullopt;
    std::string relative;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        relative += '/';
        relative += parts[i];
    }
    relative += ".ini";
    SettingsLocation loc;
    loc.section = std::string(parts.back());
    if (root == SettingsRoot::CurrentUser) {
        loc.file = SettingsBaseDir(root) + relative;
        return loc;
    }
    // The first directory that has the file wins, and files of several directories are not merged.
    // If none has it, the location is in the first directory.
    const std::vector<std::string> dirs = MachineDirs();
    loc.file = dirs.front() + relative;
    for (const std::string& dir : dirs)
        if (FileExists(dir + relative)) {
            loc.file = dir + relative;
            break;
        }
    return loc;
}

void SetProgramMachineSettingsDir(std::string dir)
{
    std::lock_guard<std::mutex> lock(g_programDirMutex);
    // A path that is not absolute clears the setting, and the search is back to the system
    // directory.
    g_programMachineDir = IsAbsoluteDir(dir.c_str()) ? std::move(dir) : std::string();
}

std::optional<SettingsKey> SettingsKey::Open(SettingsRoot root, std::string_view keyPath)
{
    auto loc = LocateSettingsKey(root, keyPath);
    if (!loc)
        return std::nullopt;
    return SettingsKey(std::move(*loc));
}

// An empty `name` reads the section's default value, stored under "@". A name that can't be stored
// gives nothing, as a missing value does.
std::optional<std::string> SettingsKey::GetString(std::string_view name) const
{
    std::string key = IniKey(name);
    if (key.empty())
        return std::nullopt;
    return ReadProfileValue(loc_.section, key, loc_.file);
}

std::optional<long long> SettingsKey::GetInt(std::string_view name) const
{
    auto s = GetString(name);
    if (!s)
        return std::nullopt;
    return ParseWholeNumber(*s);
}

// Refuses a name or value that would not fit on one INI line before it creates the directory, so a
// refused call leaves nothing behind.
bool SettingsKey::Set(std::string_view name, std::string_view value, bool secret)
{
    std::string key = IniKey(name);
    if (key.empty() || HasLineBreak(value) || !EnsureParentDir(loc_.file))
        return false;
    std::string v = IniValue(value);
    return WritePrivateProfileString(loc_.section.c_str(), key.c_str(), v.c_str(), loc_.file,
                                     secret ? ProfileFile::Private : ProfileFile::Shared);
}

bool SettingsKey::SetString(std::string_view name, std::string_view value)
{
    return Set(name, value, false);
}

bool SettingsKey::SetSecret(std::string_view name, std::string_view value)
{
    return Set(name, value, true);
}

bool SettingsKey::SetInt(std::string_view name, long long value)
{
    return SetString(name, std::to_string(value));
}

// Checks every pair before the first write, so one bad name or value means that nothing is stored.
bool SettingsKey::SetStrings(const std::vector<std::pair<std::string, std::string>>& values)
{
    std::vector<ProfileWrite> writes;
    for (const auto& [name, value] : values) {
        std::string key = IniKey(name);
        if (key.empty() || HasLineBreak(value))
            return false;
        writes.push_back({loc_.section, std::move(key), IniValue(value)});
    }
    return EnsureParentDir(loc_.file) && WritePrivateProfileStrings(writes, loc_.file);
}

bool SettingsKey::DeleteValue(std::string_view name)
{
    std::string key = IniKey(name);
    if (key.empty())
        return false;
    // A value that is not there counts as deleted, and the file is not written for it.
    if (!ReadProfileValue(loc_.section, key, loc_.file))
        return true;
    // A null value removes the key, as in the Windows call of this name.
    return WritePrivateProfileString(loc_.section.c_str(), key.c_str(), nullptr, loc_.file);
}

AppProfile::AppProfile(std::string maker, std::string app)
    : maker_(std::move(maker)), app_(std::move(app))
{
}

// Returns a copy made under the lock, so a later SetCurrent does not change profiles already
// handed out. Without an earlier SetCurrent the profile has no maker and is named after the
// executable.
AppProfile AppProfile::Current()
{
    std::lock_guard lock(g_profileMutex);
    if (!g_profile)
        g_profile.emplace(std::string(), ProgramName());
    return *g_profile;
}

void AppProfile::SetCurrent(std::string maker, std::string app)
{
    std::lock_guard lock(g_profileMutex);
    g_profile.emplace(std::move(maker), std::move(app));
}

// A backslash in `section` moves the file one level down: "A\\B" means section "B" of the file
// A.ini in the application's directory.
std::optional<SettingsKey> AppProfile::Key(std::string_view section) const
{
    std::string path = "Software\\";
    if (!maker_.empty())
        path += maker_ + "\\";
    path += app_ + "\\";
    path += section;
    return SettingsKey::Open(SettingsRoot::CurrentUser, path);
}

// `def` stands in for a missing value only; a stored empty one is returned as it is. An empty
// `key` gives `def` too and does not reach the section's default value.
std::string AppProfile::GetProfileString(std::string_view section, std::string_view key,
                                         std::string_view def) const
{
    auto k = Key(section);
    std::optional<std::string> v;
    if (k && !key.empty())
        v = k->GetString(key);
    return v ? *v : std::string(def);
}

// Differs from GetInt, which wants the whole text to be a number: "12ab" gives 12 here, and "ab"
// gives 0 and not `def`.
long long AppProfile::GetProfileInt(std::string_view section, std::string_view key,
                                    long long def) const
{
    auto k = Key(section);
    if (!k || key.empty())
        return def;
    auto v = k->GetString(key);
    if (!v)
        return def;
    // Like the Windows profile: the number at the start of the value, else 0.
    return std::strtoll(v->c_str(), nullptr, 10);
}

bool AppProfile::WriteProfileString(std::string_view section, std::string_view key,
                                    std::string_view value)
{
    auto k = Key(section);
    return k && !key.empty() && k->SetString(key, value);
}

bool AppProfile::WriteProfileInt(std::string_view section, std::string_view key, long long value)
{
    return WriteProfileString(section, key, std::to_string(value));
}

} // namespace sys
