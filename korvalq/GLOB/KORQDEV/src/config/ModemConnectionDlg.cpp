#include "KorQDev/config/ModemConnectionDlg.h"

#include "KorQDev/KorQDev.h"
#include "common/KorPrint.h"
#include "config/LinkText.h"

#include "Comm/TAPIApp.h"
#include "Comm/TAPIPort.h"
#include "Tamro32/cfg/MessageSeam.h"
#include "Tamro32/dlg/DataExchange.h"

namespace kordev {

void CModemConnectionDlg::OnInitDialog()
{
    auto* c = Controls();
    c->ResetContent(kModemLineList);
    m_Positions.clear();
    m_Names.clear();
    const uint32_t count = CTAPIPort::GetNumDevs();
    std::string name;
    for (uint32_t device = 0; device < count; ++device) {
        if (CTAPIPort::GetDeviceName(device, name) != 0)
            continue; // a modem without a usable name
        const int position = c->AddItem(kModemLineList, name, device);
        m_Positions.insert_or_assign(name, position);
        m_Names[position] = name;
    }
}

void CModemConnectionDlg::DoDataExchange(tamro::DataExchange& dx)
{
    if (!dx.IsSaving()) {
        const auto listed = m_Positions.find(m_strLineName);
        m_nLineIndex = listed != m_Positions.end() ? listed->second : 0;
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
    if (const auto named = m_Names.find(m_nLineIndex); named != m_Names.end()) {
        if (RefusedInPortString(named->second)) {
            dx.Controls().SetCurSel(kModemLineList, m_nAcceptedIndex);
            m_nLineIndex = m_nAcceptedIndex;
            dx.Fail(RefusedNameText(named->second));
            return;
        }
        m_strLineName = named->second;
    }
    m_nAcceptedIndex = m_nLineIndex;
    m_strPhoneNr = m_strPhoneField;
}

void CModemConnectionDlg::OnConfigureModem()
{
    if (auto* c = Controls())
        c->MessageBox(FormatText(LoadString(kNoModemDialogId), kCfgTextLimit, CTAPIApp::kModemsKey), "",
                      tamro::MB_OK | tamro::MB_ICONINFORMATION);
}

} // namespace kordev
