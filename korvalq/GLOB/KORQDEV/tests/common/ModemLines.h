#pragma once
// The modem lines of the process's modem layer for the pages' tests. The
// layer reads its modem list once per process, so the first call writes
// the list into machine settings of its own and lets the layer read it.
#include "Comm/TAPIPort.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/ModemSettings.h"
#include "testsupport/TempDir.h"

#include <string>
#include <vector>

namespace kortest {

// The lines the page lists: modem 3 has no name and is left out; the last
// name cannot go into a port configuration string.
inline const std::vector<std::string>& ModemLineNames()
{
    static const std::vector<std::string> names{"Modem A", "Modem B", "ISDN, Kanal 2"};
    return names;
}

// True when the modem layer lists the modems behind ModemLineNames (false
// when something in the process read another list first).
inline bool ListModemLines()
{
    static const bool listed = [] {
        testsupport::TempDir settings;
        testsupport::ScopedEnv env(sys::kMachineSettingsEnv, settings.Path().c_str());
        testsupport::AddModem(1, {{"Name", "Modem A"}, {"Device", "COM1"}});
        testsupport::AddModem(2, {{"Name", "Modem B"}, {"Device", "COM2"}});
        testsupport::AddModem(3, {{"Device", "COM3"}});
        testsupport::AddModem(4, {{"Name", "ISDN, Kanal 2"}, {"Device", "COM4"}});
        return CTAPIPort::GetNumDevs() == 4;
    }();
    return listed;
}

} // namespace kortest
