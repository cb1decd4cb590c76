/*
 * Fills machine settings with port entries that lead nowhere, then has the list of port names made
 * anew under them. The order matters: the environment points to the temporary settings before the
 * key is opened, and the old list is deleted before names are added.
 */
#include "common/PortNames.h"

#include "Tamro32/single/TvSerialPortNames.h"
#include "platform/sys/SerialLine.h"
#include "platform/sys/Settings.h"

#include <filesystem>
#include <stdexcept>

namespace kortest {

ScopedPortNames::ScopedPortNames() : env_(sys::kMachineSettingsEnv, settings_.Path().c_str())
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, sys::kSerialPortsKey);
    if (!key)
        throw std::runtime_error("no settings key for the serial ports");
    std::string ini = "[" + key->Location().section + "]\n";
    // For n = 3 this writes COM3 with the path none3 in the temporary directory, where no such
    // file is made.
    for (int n = 1; n <= TvSerialPortNames::kMaxPort; ++n)
        ini += "COM" + std::to_string(n) + "=" + (settings_ / ("none" + std::to_string(n))) + "\n";
    std::filesystem::create_directories(std::filesystem::path(key->Location().file).parent_path());
    testsupport::WriteFile(key->Location().file, ini);
    TvSingleton::Delete(TvSerialPortNames::RuntimeClass());
    TvSerialPortNames::SetDeviceRoots({settings_ / "none", settings_ / "none", settings_ / "none"});
    for (const char* name : {"COM2", "COM3", "COM4"})
        TvSerialPortNames::Instance()->AddPortNames(name);
}

ScopedPortNames::~ScopedPortNames()
{
    // Drops the list made for the test, so the next use builds a new one.
    TvSingleton::Delete(TvSerialPortNames::RuntimeClass());
    TvSerialPortNames::SetDeviceRoots({});
}

} // namespace kortest
