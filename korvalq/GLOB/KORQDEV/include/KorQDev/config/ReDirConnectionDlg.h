#pragma once
// The page of the redirector kind in the connection dialog (template 14005):
// the link to the communication server (LAN with the server's address, a
// serial line with port and rate, or a modem line with the phone number)
// and the device at the server, typed or chosen from the list the server
// gives ("Geräteliste laden"). The serial link cannot be chosen here.
#include "KorQDev/config/ConnectionPage.h"
#include "KorQDev/config/ModemConnectionDlg.h"
#include "KorQDev/config/SerialConnectionDlg.h"

#include <cstddef>
#include <memory>
#include <string>

namespace kordev {

class ModemLineList;

inline constexpr unsigned kRedirPageTemplate = 14005;
// The link radios (a group from the LAN one: 0 LAN, 1 serial, 2 modem).
inline constexpr int kRedirLanRadio = 11058, kRedirSerialRadio = 11059, kRedirModemRadio = 11066;
inline constexpr int kRedirAddressLabel = 11069, kRedirAddressEdit = 11062;
inline constexpr int kRedirPortLabel = 11032, kRedirRateLabel = 11033;
inline constexpr int kRedirModemLabel = 11029, kRedirPhoneLabel = 11030;
inline constexpr int kRedirDeviceBox = 11067, kLoadDeviceListButton = 11068;
// The COM ports the page offers: 1..4.
inline constexpr int kRedirPortCount = 4;

class CReDirConnectionDlg : public ConnectionPage {
public:
    CReDirConnectionDlg();
    ~CReDirConnectionDlg() override;

    const std::string& GetPhoneNr() const { return m_strPhoneNr; }
    void SetPhoneNr(const std::string& number) { m_strPhoneNr = number; }
    const std::string& GetLineName() const { return m_strLineName; }
    void SetLineName(const std::string& line) { m_strLineName = line; }
    int GetPortNr() const { return m_nPortNr; }
    void SetPortNr(int number) { m_nPortNr = number; }
    int GetBaudRate() const { return m_nBaudRate; }
    void SetBaudRate(int rate) { m_nBaudRate = rate; }
    int GetRedirTyp() const { return m_nRedirTyp; }
    void SetRedirTyp(int kind) { m_nRedirTyp = kind; }
    int GetDeviceID() const { return m_nDeviceID; }
    void SetDeviceID(int id) { m_nDeviceID = id; }
    const std::string& GetDeviceName() const { return m_strDeviceName; }
    void SetDeviceName(const std::string& name) { m_strDeviceName = name; }
    const std::string& GetIPAddress() const { return m_strAddressField; }
    void SetIPAddress(const std::string& address) { m_strAddressField = address; }

    // Enables the controls of link kind `kind` and disables the other
    // kinds'; the device box and the list button stay enabled.
    void EnableForRedirTyp(int kind);
    // A link radio was clicked.
    void OnRedirTypChanged();
    // "Modem konfigurieren": the modem layer's settings dialog; the line
    // list then shows what it set.
    void OnConfigureModem();
    // "Geräteliste laden": asks the server over a link of its own, made
    // from the controls as they stand, and lists its devices in the device
    // box (the first selected). A failure is told; a server error keeps the
    // entries, a reply that is no device list empties the box.
    void OnLoadDeviceList();

protected:
    // The modem lines, the ports, the rates; the serial radio disabled.
    void OnInitDialog() override;
    // Saving refuses a server address or line name that a port
    // configuration string cannot hold: the user is told and the field's
    // text last accepted comes back. The phone number is a dial string,
    // which the modem layer checks when it dials.
    void DoDataExchange(tamro::DataExchange& dx) override;

private:
    // The first of the address and line fields whose value is refused: told, its accepted value back, focused; false then.
    bool CheckFields(tamro::PageControls& c, tamro::DataExchange* dx);
    // The position of the item whose data is `value` in the list `id`, or
    // that of `fallback`'s.
    static int PositionOfData(tamro::PageControls& c, int id, int value, int fallback);
    // The entries of a device list reply, the first selected; none for a
    // reply that is no device list.
    static void FillDeviceBox(tamro::PageControls& c, const unsigned char* reply, size_t size);

    int m_nLineIndex = -1;
    int m_nRateIndex = -1;
    int m_nPortIndex = -1;
    int m_nLinkRadio = -1;
    std::string m_strPhoneField;
    std::string m_strAddressField;
    std::string m_strDeviceText;
    std::string m_strPhoneNr;
    std::string m_strLineName;
    int m_nRedirTyp = 0;
    int m_nDeviceID = -1;
    std::string m_strDeviceName;
    int m_nPortNr = 1;
    int m_nBaudRate = 9600;
    bool m_bFilled = false;
    std::unique_ptr<ModemLineList> m_pLines;
    // The texts last loaded or saved that the check accepted.
    std::string m_strAcceptedAddress;
    int m_nAcceptedLine = -1;
};

} // namespace kordev
