/*
 * Fills a ServerCfg from a profile file of sections and keys. LoadConfig reads the server's own
 * section first, then walks the section names and passes each to a device reader chosen by its
 * prefix. A missing optional key leaves the value already in the structure, so the caller's
 * defaults must be there beforehand. The first bad value ends the load with its cause in the error
 * text, and the structure may by then be partly filled.
 */
#include "commserver/Config.h"

#include "platform/sys/IpAddress.h"
#include "platform/sys/Profile.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <optional>
#include <strings.h>

namespace commserver {

namespace {

constexpr const char* kServerSection = "Server";
constexpr const char* kDevicePrefix = "Device";
constexpr const char* kKorQPrefix = "KorQ ";

// The names of the sections, or of the keys of `section`.
std::vector<std::string> Names(const char* section, const std::string& path)
{
    std::vector<char> buffer(1 << 16);
    unsigned long n = sys::GetPrivateProfileString(section, nullptr, nullptr, buffer.data(),
                                                   static_cast<unsigned long>(buffer.size()), path);
    std::vector<std::string> names;
    // The names lie one after another, each ended by a zero byte. "Server" and "Device1" take 7 +
    // 8 = 15 bytes: the walk goes from 0 to 7 and then to 15, where it ends.
    for (unsigned long i = 0; i < n;) {
        std::string name(buffer.data() + i);
        i += static_cast<unsigned long>(name.size()) + 1;
        if (!name.empty())
            names.push_back(std::move(name));
    }
    return names;
}

// A whole decimal number within [low, high] from `section`/`key`; `value`
// is left alone when the key is missing.
bool ReadInt(const std::string& section, const char* key, long low, long high, int& value,
             const std::string& path, std::string& error)
{
    std::optional<std::string> text = sys::ReadProfileValue(section, key, path);
    if (!text)
        return true;
    long number = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), number);
    // The number must use up the whole text, so "80x" and an empty value are refused, as is a
    // number too large for a long.
    if (ec != std::errc() || end != text->data() + text->size() || number < low || number > high) {
        error = "[" + section + "] " + key + "=" + *text + ": a number from " + std::to_string(low) + " to " +
                std::to_string(high) + " is wanted";
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

std::string ReadText(const std::string& section, const char* key, const std::string& def, const std::string& path)
{
    return sys::ReadProfileValue(section, key, path).value_or(def);
}

bool HasPrefix(const std::string& name, const char* prefix)
{
    // Case does not matter here, so [device7] is taken like [Device7].
    const size_t n = std::char_traits<char>::length(prefix);
    return name.size() >= n && strncasecmp(name.c_str(), prefix, n) == 0;
}

bool IsDeviceSection(const std::string& name) { return HasPrefix(name, kDevicePrefix); }

bool ReadKorQDevice(const std::string& section, const std::string& path, int position, KorQDeviceCfg& dev,
                    std::string& error)
{
    // Cuts the prefix off, so "KorQ Pump" is named "Pump". The caller must have checked the
    // prefix, since substr throws when the start lies beyond the end.
    dev.name = section.substr(std::char_traits<char>::length(kKorQPrefix));
    dev.file = ReadText(section, "File", "", path);
    // The position is only the default; ReadInt replaces it when DeviceID is given.
    dev.id = position;
    if (!ReadInt(section, "DeviceID", 0, 0x7FFFFFFF, dev.id, path, error))
        return false;
    if (dev.file.empty()) {
        error = "[" + section + "] File is missing";
        return false;
    }
    return true;
}

bool ReadDevice(const std::string& section, const std::string& path, DeviceCfg& dev, std::string& error)
{
    dev.name = section;
    dev.portClass = ReadText(section, "Port", "", path);
    dev.portConfig = ReadText(section, "Config", "", path);
    dev.openAddress = ReadText(section, "OpenAddress", "", path);
    if (dev.portClass.empty()) {
        error = "[" + section + "] Port is missing";
        return false;
    }
    // Zero stands for a missing key: ReadInt leaves the value alone then, and its lower bound of 1
    // keeps a zero from coming out of the file. The check further down relies on both.
    dev.protocolId = 0;
    dev.address = 0;
    if (!ReadInt(section, "Protocol", 1, 0xFFFF, dev.protocolId, path, error) ||
        !ReadInt(section, "Address", 1, 0xFFFF, dev.address, path, error) ||
        !ReadInt(section, "Key", 0, 0xFFFF, dev.key, path, error))
        return false;
    if (dev.protocolId == 0 || dev.address == 0) {
        error = "[" + section + "] Protocol and Address are needed";
        return false;
    }
    return true;
}

} // namespace

bool LoadConfig(const std::string& path, ServerCfg& cfg, std::string& error)
{
    std::error_code ec;
    // With the error_code form a path that cannot be examined gives this refusal and not an
    // exception.
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = path + ": no such file";
        return false;
    }
    cfg.address = ReadText(kServerSection, "Address", cfg.address, path);
    // Parsed only to check the text; the configuration keeps the address as a string.
    sys::IpAddress parsed;
    if (!sys::ParseIpAddress(cfg.address, parsed)) {
        error = "[Server] Address=" + cfg.address + ": an IP address is wanted";
        return false;
    }
    // ReadInt needs an int, so the port takes a detour; its range of 0 to 65535 makes the cast
    // back exact.
    int port = cfg.port;
    if (!ReadInt(kServerSection, "Port", 0, 65535, port, path, error) ||
        !ReadInt(kServerSection, "Listeners", 1, kMaxListeners, cfg.listeners, path, error) ||
        !ReadInt(kServerSection, "MaxLinks", 1, kMaxLinks, cfg.maxLinks, path, error) ||
        !ReadInt(kServerSection, "MaxLinksPerPeer", 1, kMaxLinks, cfg.maxLinksPerPeer, path, error) ||
        !ReadInt(kServerSection, "HandshakeTime", 1, kMaxHandshakeSec, cfg.handshakeSec, path, error) ||
        !ReadInt(kServerSection, "IdleTimeout", 0, kMaxIdleTimeoutSec, cfg.idleTimeoutSec, path, error) ||
        !ReadInt(kServerSection, "WaitLife", 1, kMaxIdleTimeoutSec, cfg.waitLifeSec, path, error) ||
        !ReadInt(kServerSection, "UnfinishedMB", 1, kMaxUnfinishedMB, cfg.unfinishedMB, path, error))
        return false;
    cfg.port = static_cast<unsigned short>(port);
    cfg.lockPath = ReadText(kServerSection, "LockFile", cfg.lockPath, path);
    cfg.trustedPeers = ReadText(kServerSection, "TrustedPeers", cfg.trustedPeers, path);
    // Unlike the single values, the device lists start afresh, so loading into a used structure
    // does not add its devices twice.
    cfg.devices.clear();
    cfg.korqDevices.clear();
    for (const std::string& section : Names(nullptr, path)) {
        if (HasPrefix(section, kKorQPrefix)) {
            KorQDeviceCfg dev;
            // Counted from 1 over the sections of this kind only: the third one gets 3 even with
            // [Device] sections in between.
            if (!ReadKorQDevice(section, path, static_cast<int>(cfg.korqDevices.size()) + 1, dev, error))
                return false;
            cfg.korqDevices.push_back(std::move(dev));
            continue;
        }
        if (!IsDeviceSection(section))
            continue;
        DeviceCfg dev;
        if (!ReadDevice(section, path, dev, error))
            return false;
        cfg.devices.push_back(std::move(dev));
    }
    return true;
}

} // namespace commserver
