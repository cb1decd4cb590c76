#pragma once
// The identification dialog "Identifikation empfangen" (template 10131)
// without Qt: six value fields filled from the device's identification
// answer when the user asks for it. Where the answer comes from is the
// source's business (the device connection here, the redirector's job
// elsewhere); the display logic is the same for every source.
#include "Tamro32/cfg/PageControls.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class KorDevice;

namespace kordev {

inline constexpr int kIdentificationTemplate = 10131;
inline constexpr int kIdentOrderText = 11123, kIdentSerialText = 11124, kIdentFirmwareText = 11125,
                     kIdentCalibrationText = 11126, kIdentAddressText = 11127, kIdentFrequencyText = 11128;
inline constexpr int kIdentReceiveButton = 11119, kIdentHelpButton = 9;
inline constexpr unsigned kIdentReadFailed = 18858;
// What an empty field shows.
inline constexpr std::string_view kIdentEmptyField = "__________________";
// What the calibration field shows for an all-zero date.
inline constexpr std::string_view kIdentNoCalibration = "-------------";
// The identification request and the time-out of its answer.
inline constexpr std::string_view kIdentificationRequest = "G00000";
inline constexpr uint32_t kIdentificationTimeoutMs = 2000;

// The six values of an identification text, as the fields show them before
// the empty ones get their underscores. A value the text does not reach to
// the end of its columns stays empty.
struct IdentificationValues {
    std::string order, serial, firmware, calibration, address, frequency;
    bool operator==(const IdentificationValues&) const = default;
};
// The values of a "g00062" or "g00076" answer; all empty for any other head.
IdentificationValues ParseIdentification(std::string_view text);

// Where the identification text comes from.
class IdentificationSource {
public:
    virtual ~IdentificationSource() = default;
    // The text, 0; or the failing step's code (`text` unchanged).
    virtual uint32_t ReadIdentification(std::string& text) = 0;
};

// "G00000" on the device's connection, the answer awaited 2000 ms; the
// text is the answer's data up to its first zero byte, whatever object
// answered.
class DeviceIdentificationSource final : public IdentificationSource {
public:
    explicit DeviceIdentificationSource(KorDevice* device) : m_pDevice(device) {}
    uint32_t ReadIdentification(std::string& text) override;

private:
    KorDevice* m_pDevice;
};

class ReadIdentificationDlgModel {
public:
    // Both outlive the model.
    ReadIdentificationDlgModel(tamro::PageControls& controls, IdentificationSource& source);

    // Every field shows the underscores.
    void OnInitDialog();
    // Button 11119: reads; a failure shows 18858 and keeps the fields, an
    // empty text keeps them too; else every field gets its value.
    void OnReceiveIdentification();
    void OnHelp();
    // F1: help for a window (not a menu); handled either way.
    bool OnHelpInfo(bool forWindow);

    // The six field texts: order number, serial number, firmware version,
    // calibration, address, frequency.
    const std::array<std::string, 6>& Fields() const { return m_Fields; }

private:
    void Show();

    tamro::PageControls& m_Controls;
    IdentificationSource& m_Source;
    std::array<std::string, 6> m_Fields;
};

} // namespace kordev
