#pragma once
// The page of the modem kind in the connection dialog (template 14003): the
// modem lines the modem layer lists and the phone number. A stored line
// the layer no longer lists shows the first line; saving then takes it.
#include "KorQDev/config/ConnectionPage.h"

#include <memory>
#include <string>

namespace kordev {

class ModemLineList;

inline constexpr unsigned kModemPageTemplate = 14003;
inline constexpr int kModemLineList = 11013, kConfigureModemButton = 11014, kPhoneEdit = 11012;
// "Für die Modems gibt es keinen Konfigurationsdialog ..."
inline constexpr unsigned kNoModemDialogId = 19025;

class CModemConnectionDlg : public ConnectionPage {
public:
    CModemConnectionDlg();
    ~CModemConnectionDlg() override;

    const std::string& GetPhoneNr() const { return m_strPhoneNr; }
    void SetPhoneNr(const std::string& number) { m_strPhoneNr = number; }
    const std::string& GetLineName() const { return m_strLineName; }
    void SetLineName(const std::string& line) { m_strLineName = line; }

    // "Modem konfigurieren": the modem layer's settings dialog; the line
    // list then shows what it set.
    void OnConfigureModem();

protected:
    // Lists the lines whose names the modem layer gives.
    void OnInitDialog() override;
    // Saving refuses a line whose name a port configuration string cannot
    // hold: the line last taken is selected again and nothing changes.
    void DoDataExchange(tamro::DataExchange& dx) override;

private:
    std::string m_strPhoneField;
    int m_nLineIndex = -1;
    int m_nAcceptedIndex = -1; // the line position last loaded or saved
    std::string m_strPhoneNr;
    std::string m_strLineName;
    std::unique_ptr<ModemLineList> m_pLines;
};

} // namespace kordev
