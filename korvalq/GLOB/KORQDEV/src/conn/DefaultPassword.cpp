/*
 * Supplies the default device password, from a machine-wide setting or else built in, and masks
 * passwords for display.
 */
#include "KorQDev/conn/DefaultPassword.h"

#include "platform/sys/Settings.h"

namespace kordev {

std::string DefaultDevicePassword()
{
    if (auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kDevSettingsKey))
        if (auto value = key->GetString(kDefaultPasswordValue))
            return *value;
    return kBuiltInPassword;
}

// Counts UTF-8 characters, not bytes: "ü" is C3 BC, and BC & C0 gives 80, so it counts once.
size_t CharCount(const std::string& text)
{
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) // not a continuation byte
            ++n;
    return n;
}

std::string MaskedPassword(const std::string& password)
{
    return std::string(CharCount(password), '*');
}

} // namespace kordev
