// The dial time-outs of dial-up entries and modems from the settings.
#include "Comm/DialTimeout.h"

#include "Util/Log.h"
#include "platform/sys/Settings.h"

namespace {

// Finds out how long a dial may take, in milliseconds, from the settings key of one dial-up entry
// or modem. Both public functions only build the key path and share one reader, which falls back
// to the default when the value is missing, not a number or out of range.
constexpr const char* kDialUpKey = "SOFTWARE\\Valdrin\\Zel\\DialUp\\";
constexpr const char* kModemsKey = "SOFTWARE\\Valdrin\\Zel\\Modems\\";
constexpr const char* kValueName = "DialTimeout";

uint32_t ReadDialTimeoutMs(const std::string& keyPath)
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, keyPath);
    std::optional<std::string> text = key ? key->GetString(kValueName) : std::nullopt;
    if (!text)
        return kDefaultDialTimeoutSec * 1000;
    // Read as text first, so a missing value takes the default silently while a present but
    // unusable one is logged with its text.
    std::optional<long long> seconds = key->GetInt(kValueName);
    if (!seconds || *seconds < 1 || *seconds > kMaxDialTimeoutSec) {
        LogMsgLn("ReadDialTimeout - %s: %s \"%s\" is not 1 to %u seconds; %u s used.", keyPath.c_str(), kValueName,
                 text->c_str(), kMaxDialTimeoutSec, kDefaultDialTimeoutSec);
        return kDefaultDialTimeoutSec * 1000;
    }
    return static_cast<uint32_t>(*seconds) * 1000;
}

} // namespace

uint32_t GetDialUpTimeoutMs(const std::string& entry) { return ReadDialTimeoutMs(kDialUpKey + entry); }

uint32_t GetModemDialTimeoutMs(unsigned modem) { return ReadDialTimeoutMs(kModemsKey + std::to_string(modem)); }
