#pragma once
// The pages of the serial kinds in the connection dialog: the port box
// (the program's serial port names, each with its product name where it has
// one; a typed name is added; the ports the user may not open are told once
// per run), the baud box
// (serial page 14002 only) and the echo check. The fixed serial page (14006)
// has no baud box.
#include "KorQDev/config/ConnectionPage.h"

#include <string>
#include <vector>

namespace kordev {

inline constexpr unsigned kSerialPageTemplate = 14002, kFixedSerialPageTemplate = 14006;
inline constexpr int kPortBox = 11010, kBaudBox = 11011, kEchoCheck = 11070;
inline constexpr int kPageBaudRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
inline constexpr int kShownBaudRate = 19200; // for a rate not in the list

class CSerialConnectionDlg : public ConnectionPage {
public:
    // With the baud box: the serial page, else the fixed serial one.
    explicit CSerialConnectionDlg(bool withBaudRate = true);

    int GetPortNr() const { return m_nPortNr; }
    void SetPortNr(int nr) { m_nPortNr = nr; }
    const std::string& GetPortName() const { return m_strPortName; }
    void SetPortName(const std::string& name) { m_strPortName = name; }
    int GetBaudRate() const { return m_nBaudRate; }
    void SetBaudRate(int rate) { m_nBaudRate = rate; }
    int GetOutputCopiedToInput() const { return m_bOutputCopiedToInput; }
    void SetOutputCopiedToInput(int echo) { m_bOutputCopiedToInput = echo; }

    // The port box lost the focus: checks its text and selects the entry
    // the check found; a refused name is told and the last accepted text
    // comes back.
    void OnKillFocusPort();
    // The text of the port box against its entries (exactly; an empty text
    // fits every entry, so the last one is found); a new name is appended
    // as an entry and to the program's port names, and becomes the page's
    // port. False for a name the port configuration string cannot hold
    // ('"', ',', '=' or a control character): nothing changes.
    bool CheckPortName();

protected:
    void OnInitDialog() override;
    void DoDataExchange(tamro::DataExchange& dx) override;

private:
    // The port name of an entry (its text without the product name); `text`
    // for an entry the page did not list.
    std::string EntryName(int entry, const std::string& text) const;
    void SelectPort(int index);
    void ShowPortText(const std::string& text);

    bool m_bWithBaudRate;
    int m_nPortNr = 0;
    std::string m_strPortName;
    int m_nBaudRate = 9600;
    int m_bOutputCopiedToInput = 0;
    int m_nSelect = -1;           // the entry a check found
    std::string m_strAcceptedText; // the port text last accepted
    std::vector<std::string> m_entryNames; // the port names of the box's entries
};

class CFixedSerialConnectionDlg : public CSerialConnectionDlg {
public:
    CFixedSerialConnectionDlg() : CSerialConnectionDlg(false) {}
};

} // namespace kordev
