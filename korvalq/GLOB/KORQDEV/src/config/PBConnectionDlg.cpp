/*
 * Exchanges the board number through a separate field, so a failed save leaves the stored number
 * unchanged.
 */
#include "KorQDev/config/PBConnectionDlg.h"

#include "Tamro32/dlg/DataExchange.h"

namespace kordev {

void CPBConnectionDlg::DoDataExchange(tamro::DataExchange& dx)
{
    if (!dx.IsSaving())
        m_nBoardField = m_nBoardNr;
    dx.Text(kBoardEdit, m_nBoardField);
    if (dx.IsSaving() && !dx.Failed())
        m_nBoardNr = m_nBoardField;
}

} // namespace kordev
