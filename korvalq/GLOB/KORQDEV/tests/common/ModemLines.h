#pragma once
// The modem lines of the process's modem layer for the pages' tests. The
// layer reads its modem list once per process, so the first call writes
// the list into machine settings of its own and lets the layer read it.
#include "Comm/TAPIPort.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/ModemSettings.h"
#include "testsupport/TempDir.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kortest {

// The lines the page lists: modem 3 has no name and is left out; the last
// name cannot go into a port configuration string.
inline const std::vector<std::string>& ModemLineNames()
{
    static const std::vector<std::string> names{"Modem A", "Modem B", "ISDN, Kanal 2"};
    return names;
}

// The modems behind ModemLineNames, into the machine settings in use.
inline void WriteModemLines()
{
    testsupport::AddModem(1, {{"Name", "Modem A"}, {"Device", "COM1"}});
    testsupport::AddModem(2, {{"Name", "Modem B"}, {"Device", "COM2"}});
    testsupport::AddModem(3, {{"Device", "COM3"}});
    testsupport::AddModem(4, {{"Name", "ISDN, Kanal 2"}, {"Device", "COM4"}});
}

// True when the modem layer lists the modems behind ModemLineNames (false
// when something in the process read another list first).
inline bool ListModemLines()
{
    static const bool listed = [] {
        testsupport::TempDir settings;
        testsupport::ScopedEnv env(sys::kMachineSettingsEnv, settings.Path().c_str());
        WriteModemLines();
        return CTAPIPort::GetNumDevs() == 4;
    }();
    return listed;
}

// For a test that changes the modems: machine settings holding the modems
// behind ModemLineNames and empty user settings, of its own; when it goes,
// the user's changes go and the modem layer reads that list again.
class ScopedModemSettings {
public:
    ScopedModemSettings() { WriteModemLines(); }
    ~ScopedModemSettings()
    {
        std::error_code ec;
        std::filesystem::remove_all(user_.Path() + "/Valdrin", ec);
        CTAPIPort::TAPIApp().ReloadDevices();
    }
    ScopedModemSettings(const ScopedModemSettings&) = delete;
    ScopedModemSettings& operator=(const ScopedModemSettings&) = delete;

private:
    testsupport::TempDir machine_, user_;
    testsupport::ScopedEnv machineEnv_{sys::kMachineSettingsEnv, machine_.Path().c_str()};
    testsupport::ScopedEnv userEnv_{"XDG_CONFIG_HOME", user_.Path().c_str()};
};

} // namespace kortest
