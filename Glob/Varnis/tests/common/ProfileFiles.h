#pragma once
// Where the started library keeps its profile and error log in a test.
#include "Varnis/VarnisApp.h"

#include "platform/sys/Profile.h"
#include "testsupport/TempDir.h"

#include <string>

namespace varnistest {

// Switches an error-log category on (1) or off (0) in the library's profile.
inline void SwitchErrorLog(const std::string& category, int on)
{
    sys::WritePrivateProfileString("ErrorLog", category.c_str(), std::to_string(on).c_str(),
                                   GetVarnisApp().ProfilePath());
}

// The library's error log as it stands, for a failure message.
inline std::string ErrorLogText()
{
    return "error log:\n" + testsupport::ReadFile(GetVarnisApp().ErrorLogPath());
}

} // namespace varnistest
