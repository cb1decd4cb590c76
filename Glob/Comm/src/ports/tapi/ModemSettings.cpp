// The modems' settings: the user's values over the machine's.
#include "Comm/ModemSettings.h"

#include "Comm/TAPIApp.h"
#include "Util/Log.h"
#include "platform/sys/Settings.h"

namespace comm {

namespace {

// Reads and writes numbered modem entries in the settings store. Each value is looked up on its
// own, under the user's key first and then the machine's, so a user can override one value and
// leave the rest to the machine. Loading merges both in this way, while saving goes to the user's
// key alone.
std::string KeyOf(uint32_t n)
{
    return std::string(CTAPIApp::kModemsKey) + "\\" + std::to_string(n);
}

// The key of modem `n` that holds value `name`: the user's, else the machine's.
std::optional<sys::SettingsKey> KeyWith(uint32_t n, std::string_view name)
{
    for (sys::SettingsRoot root : {sys::SettingsRoot::CurrentUser, sys::SettingsRoot::LocalMachine})
        if (auto key = sys::SettingsKey::Open(root, KeyOf(n)); key && key->GetString(name))
            return key;
    return std::nullopt;
}

} // namespace

std::optional<std::string> ModemValue(uint32_t n, std::string_view name)
{
    for (sys::SettingsRoot root : {sys::SettingsRoot::CurrentUser, sys::SettingsRoot::LocalMachine})
        if (auto key = sys::SettingsKey::Open(root, KeyOf(n)))
            if (auto value = key->GetString(name))
                return value;
    return std::nullopt;
}

// GetString decides which key counts, and only that key is asked for the number: a user's value
// that does not read as one still hides the machine's.
std::optional<long long> ModemInt(uint32_t n, std::string_view name)
{
    auto key = KeyWith(n, name);
    return key ? key->GetInt(name) : std::nullopt;
}

std::vector<ModemSettings> LoadModemSettings()
{
    std::vector<ModemSettings> modems;
    for (uint32_t n = 1; n <= CTAPIApp::kMaxDevices; ++n) {
        auto name = ModemValue(n, "Name");
        auto device = ModemValue(n, "Device");
        // The first number with neither value ends the list: with 1, 2 and 4 filled, 4 is not
        // loaded. Modem n therefore stands at index n - 1.
        if (!name && !device)
            break;
        ModemSettings m;
        m.name = name.value_or("");
        m.device = device.value_or("");
        if (auto init = ModemValue(n, "Init"))
            m.init = *init;
        if (auto prefix = ModemValue(n, "DialPrefix"))
            m.dialPrefix = *prefix;
        // A speed outside 1 to 4000000 leaves the default in place; the check also keeps the cast
        // from cutting the number.
        if (auto speed = ModemInt(n, "Speed"); speed && *speed > 0 && *speed <= 4000000)
            m.speed = static_cast<uint32_t>(*speed);
        modems.push_back(std::move(m));
    }
    return modems;
}

bool SaveModemSettings(uint32_t n, const ModemSettings& modem)
{
    // All five values are written, including those that came from the machine, so after a save the
    // user's copies hide later changes there.
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::CurrentUser, KeyOf(n));
    // One rewrite: a modem is never left half saved.
    const bool saved = key && key->SetStrings({{"Name", modem.name},
                                               {"Device", modem.device},
                                               {"Speed", std::to_string(modem.speed)},
                                               {"Init", modem.init},
                                               {"DialPrefix", modem.dialPrefix}});
    if (!saved)
        LogMsgLn("SaveModemSettings - modem %u: the user's settings cannot be written", n);
    return saved;
}

} // namespace comm
