#pragma once
// The page of the PROFIBUS kind in the connection dialog (template 14001):
// the number of the master board. The up-down control steps 1..4; a typed
// whole number is taken as it is (the manager has ports for boards 1..4).
#include "KorQDev/config/ConnectionPage.h"

namespace kordev {

inline constexpr unsigned kPBPageTemplate = 14001;
inline constexpr int kBoardEdit = 11006, kBoardSpin = 11009;
inline constexpr int kBoardSpinLow = 1, kBoardSpinHigh = 4;

class CPBConnectionDlg : public ConnectionPage {
public:
    CPBConnectionDlg() : ConnectionPage(kPBPageTemplate) {}

    int GetBoardNr() const { return m_nBoardNr; }
    void SetBoardNr(int board) { m_nBoardNr = board; }

protected:
    // Not a whole number: the user is told and nothing changes.
    void DoDataExchange(tamro::DataExchange& dx) override;

private:
    int m_nBoardField = 0;
    int m_nBoardNr = 0;
};

} // namespace kordev
