#include "Varnis/VarnisApp.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/VarnisException.h"
#include "frame/Language.h"

#include "platform/sys/Profile.h"
#include "platform/sys/Settings.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {

constexpr const char* kArchiveSection = "ArchiveConfiguration";
constexpr const char* kErrorLogSection = "ErrorLog";
// Two files a channel: a day of 100 channels stays open.
constexpr int kMaxOpenChannelFiles = 256;

// Categories whose entries a user must see without switching them on first.
bool IsOnByDefault(const std::string& category)
{
    return category == kUnreachableSubArchiveCategory;
}

std::string WithExtension(const std::string& path, const std::string& ext)
{
    CSplitPath split(path);
    split.SetExtension(ext);
    split.MakePath();
    return split.m_strPath;
}

} // namespace

CVarnisApp::CVarnisApp(std::string profilePath) : m_strProfile(std::move(profilePath)) {}

std::string CVarnisApp::ErrorLogPath() const
{
    return WithExtension(m_strProfile, ".Log");
}

int CVarnisApp::ReadSize(const char* key, int def)
{
    long long v = sys::GetPrivateProfileInt(kArchiveSection, key, -1, m_strProfile);
    if (v < 0) {
        sys::WritePrivateProfileString(kArchiveSection, key, std::to_string(def).c_str(),
                                       m_strProfile);
        return def;
    }
    return static_cast<int>(v);
}

bool CVarnisApp::InitInstance()
{
    CreateFolderPath(m_strProfile); // the settings directory may not exist yet
    if (!varnis::SelectLanguage(*this, HostLanguage()))
        return false;
    m_nMinimumArchiveSize = ReadSize("MininumArchiveSize", 10);
    m_nMinimumArchiveSizePerDevice = ReadSize("MininumArchiveSizePerDevice", 5);
    m_nMaxOpenChannelFiles = ReadSize("MaxOpenChannelFiles", kMaxOpenChannelFiles);
    for (const char* category : {"CVarnisException", kDamagedFileCategory})
        if (sys::GetPrivateProfileInt(kErrorLogSection, category, -1, m_strProfile) < 0)
            sys::WritePrivateProfileString(kErrorLogSection, category, "1", m_strProfile);
    return true;
}

void CVarnisApp::WriteErrorLog(const std::string& category, const std::string& text)
{
    long long on = sys::GetPrivateProfileInt(kErrorLogSection, category, -1, m_strProfile);
    if (on < 0) {
        on = IsOnByDefault(category) ? 1 : 0;
        sys::WritePrivateProfileString(kErrorLogSection, category.c_str(), std::to_string(on).c_str(),
                                       m_strProfile);
    }
    if (on == 0)
        return;
    char section[300];
    std::snprintf(section, sizeof section, "%08lx_%s", static_cast<unsigned long>(getpid()),
                  category.c_str());
    // One entry stays one line: a line break in the text (the exception
    // text has one, a file name may bring more) would start a new key.
    std::string value = text;
    for (char& c : value)
        if (c == '\n' || c == '\r')
            c = ' ';
    const std::string key = CPQLocalTimeStamp::GetCurrentLocalTime().Format("%m/%d/%Y_%H:%M:%S");
    sys::WritePrivateProfileString(section, key.c_str(), value.c_str(), ErrorLogPath());
}

namespace {

struct AppState {
    std::once_flag once;
    std::unique_ptr<CVarnisApp> app;
    bool started = false;
    std::mutex languageMutex;
    std::string language; // as the host set it; empty: English
};

AppState& State()
{
    static AppState s;
    return s;
}

} // namespace

std::string CVarnisApp::HostLanguage()
{
    AppState& s = State();
    std::lock_guard lock(s.languageMutex);
    return s.language;
}

bool StartVarnis()
{
    AppState& s = State();
    std::call_once(s.once, [&s] {
        s.app = std::make_unique<CVarnisApp>(sys::SettingsBaseDir(sys::SettingsRoot::CurrentUser) +
                                             "/Varnis.INI");
        s.started = s.app->InitInstance();
    });
    return s.started;
}

CVarnisApp& GetVarnisApp()
{
    StartVarnis();
    return *State().app;
}

void SetVarnisLanguage(std::string language)
{
    {
        AppState& s = State();
        std::lock_guard lock(s.languageMutex);
        s.language = language;
    }
    // A first start takes the language just set; a later call switches.
    varnis::SelectLanguage(GetVarnisApp(), language);
}
