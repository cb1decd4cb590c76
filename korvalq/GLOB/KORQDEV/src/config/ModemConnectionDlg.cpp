/*
 * Page for a modem link: it shows the phone number and a drop-down list of the modem lines and
 * takes both back on saving. OnInitDialog must fill the line list first, because the exchange
 * translates between line names and list positions through it. The edited values stay in separate
 * fields until a save has passed every check.
 */
#include "KorQDev/config/ModemConnectionDlg.h"

#include "config/LinkText.h"
#include "config/ModemLines.h"

#include "Tamro32/dlg/DataExchange.h"

#include <algorithm>

namespace kordev {

CModemConnectionDlg::CModemConnectionDlg()
    : ConnectionPage(kModemPageTemplate), m_pLines(std::make_unique<ModemLineList>())
{
}

CModemConnectionDlg::~CModemConnectionDlg() = default;

void CModemConnectionDlg::OnInitDialog()
{
    m_pLines->Fill(*Controls(), kModemLineList);
}

void CModemConnectionDlg::DoDataExchange(tamro::DataExchange& dx)
{
    if (!dx.IsSaving()) {
        // PositionOf gives -1 for a line that is gone, and max turns that into 0, the first line.
        m_nLineIndex = std::max(m_pLines->PositionOf(m_strLineName), 0);
        m_strPhoneField = m_strPhoneNr;
    }
    dx.Text(kPhoneEdit, m_strPhoneField);
    dx.CBIndex(kModemLineList, m_nLineIndex);
    if (!dx.IsSaving()) {
        m_nAcceptedIndex = m_nLineIndex;
        return;
    }
    if (dx.Failed())
        return;
    if (const std::string* named = m_pLines->NameAt(m_nLineIndex)) {
        // A refusal puts the last accepted selection back and leaves the stored name and phone
        // number as they were.
        if (RefusedInPortString(*named)) {
            dx.Controls().SetCurSel(kModemLineList, m_nAcceptedIndex);
            m_nLineIndex = m_nAcceptedIndex;
            dx.Fail(RefusedNameText(*named));
            return;
        }
        m_strLineName = *named;
    }
    m_nAcceptedIndex = m_nLineIndex;
    m_strPhoneNr = m_strPhoneField;
}

void CModemConnectionDlg::OnConfigureModem()
{
    if (auto* c = Controls())
        ConfigureModems(*c, *m_pLines, kModemLineList);
}

} // namespace kordev
