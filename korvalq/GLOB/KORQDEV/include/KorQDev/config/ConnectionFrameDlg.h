#pragma once
// The connection dialog "Geräteverbindung einstellen" (template 10140)
// without Qt: the kinds of connection allowed now (the current one first,
// then a new candidate of every other allowed kind), the device address and
// the page of the chosen kind in the placeholder. The candidates not chosen
// die with the dialog; the chosen one goes to the connection manager.
#include "Tamro32/cfg/XCfgDlg.h"

#include <memory>
#include <vector>

class CConnectionCfg;
class CKorQDevConnectionmanager;

namespace kordev {
class ConnectionPage;

inline constexpr int kConnFrameTemplate = 10140;
inline constexpr int kConnAddressLabel = 11034, kConnAddressEdit = 11007, kConnAddressSpin = 11008,
                     kConnKindList = 11003, kConnPlaceholder = 11004, kConnHelp = 9;
inline constexpr int kMinDeviceAddress = 1, kMaxDeviceAddress = 254;
// "Die Geräteadresse muss zwischen 1 und 254 liegen."
inline constexpr unsigned kAddressRangeId = 19017;
} // namespace kordev

class CConnectionFrameDlg : public XCfgDlg {
public:
    explicit CConnectionFrameDlg(CKorQDevConnectionmanager* manager);
    // Deletes every page, and every candidate but the chosen one.
    ~CConnectionFrameDlg() override;

    void SetCurrentCfg(CConnectionCfg* cfg) { m_pCurrentCfg = cfg; }
    // After the dialog: the chosen configuration (after Cancel the current).
    CConnectionCfg* GetChosenCfg() const { return m_pChosenCfg; }
    // The chosen configuration when it is a candidate: the caller owns it
    // from now on. Null otherwise.
    std::unique_ptr<CConnectionCfg> ReleaseChosenCfg();

    // Events of the controls.
    void OnSelchangeKind();
    void OnHelp();
    bool OnHelpInfo(bool forWindow);
    // Reads the address (refused outside 1..254: the dialog stays) and the
    // page of the chosen kind; the kind takes them.
    void OnOK() override;
    void OnCancel() override;

    // What the dialog shows: the configurations of the kind list in order,
    // the one whose page is shown, the address it holds.
    const std::vector<CConnectionCfg*>& GetCfgs() const { return m_Cfgs; }
    CConnectionCfg* GetShownCfg() const { return m_pShownCfg; }
    kordev::ConnectionPage* GetShownPage() const { return m_pShownPage; }
    int GetDeviceAddress() const { return m_nAddress; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(tamro::DataExchange& dx) override;

private:
    void AddCfg(CConnectionCfg* cfg);
    void ShowAddress(bool show);
    void PlacePage(kordev::ConnectionPage& page);

    CKorQDevConnectionmanager* m_pManager;
    int m_nAddress = 3;
    std::vector<CConnectionCfg*> m_Cfgs;
    std::vector<std::unique_ptr<CConnectionCfg>> m_Candidates;
    CConnectionCfg* m_pShownCfg = nullptr;
    CConnectionCfg* m_pCurrentCfg = nullptr;
    CConnectionCfg* m_pChosenCfg = nullptr;
    kordev::ConnectionPage* m_pShownPage = nullptr;
};
