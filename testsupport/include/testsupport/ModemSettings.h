#pragma once
// Modem entries in the machine settings, where the modem layer reads them.
// For tests that link the communication library.
#include "Comm/TAPIApp.h"
#include "platform/sys/Settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace testsupport {

// Writes `values` ("Name", "Device", "Init", ...) into modem `n`'s key.
inline void AddModem(int n, const std::map<std::string, std::string>& values)
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine,
                                      std::string(CTAPIApp::kModemsKey) + "\\" + std::to_string(n));
    ASSERT_TRUE(key);
    for (const auto& [name, value] : values)
        ASSERT_TRUE(key->SetString(name, value));
}

} // namespace testsupport
