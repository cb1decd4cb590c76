#pragma once
// The modal dialog of the device-side connection settings (template
// 14004): password, baud rate, modem or direct cable and the modem's init
// string, which is enabled only for a modem.
#include "Tamro32/comp/TvCfgDlg.h"

#include <cstdint>
#include <string>

class KorCfgDevConnection;

namespace kordev {

inline constexpr int kDevConnTemplate = 14004;
inline constexpr int kDevConnPassword = 11049, kDevConnBaudList = 11048, kDevConnModemRadio = 11052,
                     kDevConnDirectRadio = 11051, kDevConnInitString = 11053, kDevConnHelp = 9;
inline constexpr int kMaxPasswordChars = 8;
inline constexpr int kConnKindModem = 0, kConnKindDirect = 1;

// The dialog's values.
struct DevConnectionDlgFields {
    std::string password;
    std::string initString;
    int connectionKind = kConnKindModem; // 0: modem, 1: direct cable
    uint32_t baudrate = 0;
};

} // namespace kordev

class KorDevConnectionDlg : public TvCfgDlg {
public:
    KorDevConnectionDlg(int modal, KorCfgDevConnection* owner, XCfgManager* manager);

    // Events of the controls.
    void OnConnectionKind();
    void OnHelp();
    bool OnHelpInfo(bool forWindow);

    kordev::DevConnectionDlgFields& Fields() { return m_fields; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(tamro::DataExchange& dx) override;

private:
    void EnableInitString();

    kordev::DevConnectionDlgFields m_fields;
};
