#pragma once
// The device-state dialog "Gerätestatus anzeigen" (template 144) without
// Qt: eight value fields filled from the device's status file (an INI text,
// section "DeviceStatus") when the user asks for it. Where the file comes
// from is the source's business (the device connection here, the
// redirector's job elsewhere); the display logic is the same for every
// source.
#include "Tamro32/cfg/PageControls.h"

#include "Util/GlbMem.h"
#include "Varnis/PQLocalTimeStamp.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class KorDevice;

namespace kordev {

inline constexpr int kDeviceStateTemplate = 144;
inline constexpr int kStateKindText = 11015, kStateMeasText = 11016, kStateBufferText = 11017,
                     kStateOldestText = 11018, kStateNewestText = 11019, kStateCapacityText = 11020,
                     kStatePossibleText = 11021, kStateUsedText = 11022;
inline constexpr int kStateReceiveButton = 11023, kStateHelpButton = 9;
// The text of a value that is missing or not known.
inline constexpr unsigned kStateUnknownText = 18966;
inline constexpr unsigned kStateProgressTitle = 18977, kStateProgressText = 18978;
// The device file kind of the status file.
inline constexpr int kStatusFileKind = 4;

// The eight field texts in the order of the rows: kind of measurement,
// state, buffer, oldest value, newest value, capacity, possible entries,
// used entries.
using DeviceStateFields = std::array<std::string, 8>;
inline constexpr int kDeviceStateFieldIds[8] = {kStateKindText,     kStateMeasText,     kStateBufferText,
                                                kStateOldestText,   kStateNewestText,   kStateCapacityText,
                                                kStatePossibleText, kStateUsedText};

// The key's value in section "DeviceStatus" of the INI text; empty when
// missing.
std::string DeviceStatusValue(std::string_view statusFile, const char* key);
// A UTC time text of the status file (the device's "DD.MM.YYYY hh:mm:ss"
// or "YYYY-MM-DD hh:mm:ss", else the utility date parser in the PC's date
// format): its seconds since 1970 and the PC's local time; nullopt when it
// does not parse.
struct DeviceTime {
    uint32_t utcSeconds;
    CPQLocalTimeStamp local;
};
std::optional<DeviceTime> ParseDeviceTime(const std::string& text);
// The text as the PC's local time "DD-MM-YYYY hh:mm:ss"; empty when it does
// not parse.
std::string FormatDeviceTime(const std::string& text);
// Seconds as "d T h h m m s s", each part only when it is not 0; a missing
// or empty value: empty.
std::string FormatCapacity(const std::string& seconds);
// The fields of a status file.
DeviceStateFields StatusFileFields(std::string_view statusFile);
// The fields of a status file on disk; every field "unknown" when it
// cannot be read.
DeviceStateFields ShowStatusFile(const std::string& path);

// Where the status file comes from.
class DeviceStatusSource {
public:
    virtual ~DeviceStatusSource() = default;
    // The file's bytes, 0; or the failing step's code. `progress` asks for
    // a progress window.
    virtual uint32_t ReadDeviceStatus(std::string& bytes, bool progress) = 0;
};

// File kind 4 from the device's connection; the progress window "Gerätestatus
// laden" with its Cancel button when asked.
class DeviceStatusFileSource final : public DeviceStatusSource {
public:
    explicit DeviceStatusFileSource(KorDevice* device) : m_pDevice(device) {}
    uint32_t ReadDeviceStatus(std::string& bytes, bool progress) override;

private:
    KorDevice* m_pDevice;
};

// Reads the status from `source`; on 0 the fields take the file and, with
// `data`, its bytes are appended. A failure leaves the fields as they are.
uint32_t ReadDeviceStatus(DeviceStatusSource& source, DeviceStateFields& fields, CGlbMem* data, bool progress);

class DeviceStateDlgModel {
public:
    // Both outlive the model.
    DeviceStateDlgModel(tamro::PageControls& controls, DeviceStatusSource& source);

    // The fields start empty.
    void OnInitDialog();
    // Button 11023: the status with a progress window into the fields.
    void OnReceiveStatus();
    void OnHelp();
    // F1: help for a window (not a menu); handled either way.
    bool OnHelpInfo(bool forWindow);

    const DeviceStateFields& Fields() const { return m_Fields; }

private:
    void Show();

    tamro::PageControls& m_Controls;
    DeviceStatusSource& m_Source;
    DeviceStateFields m_Fields;
};

} // namespace kordev
