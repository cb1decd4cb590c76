#pragma once
// The modems' settings as a user sets them: written to the user's settings
// under the modem list's key (CTAPIApp::kModemsKey); a value the user has not
// set is the machine's. The modem layer reads its list the same way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace comm {

struct ModemSettings {
    std::string name;       // the line name in the modem line list
    std::string device;     // a path, or "COMn"
    uint32_t speed = 115200;
    std::string init = "ATZ";
    std::string dialPrefix = "T";
};

// Value `name` of modem `n` (from 1): the user's, else the machine's.
std::optional<std::string> ModemValue(uint32_t n, std::string_view name);
// That value when it is a whole decimal number.
std::optional<long long> ModemInt(uint32_t n, std::string_view name);
// The modems of the list, in order (as the modem layer lists them).
std::vector<ModemSettings> LoadModemSettings();
// Writes modem `n` (from 1) to the user's settings; false when a value
// cannot be stored.
bool SaveModemSettings(uint32_t n, const ModemSettings& modem);

} // namespace comm
