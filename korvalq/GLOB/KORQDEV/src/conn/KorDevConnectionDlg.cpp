/*
 * Runs the dialog for password, baud rate, connection kind and modem init string. On loading,
 * DoDataExchange first fetches the stored values into m_fields and then shows them. On saving it
 * fills just m_fields; writing them to the storage is left to the code that opened the dialog. The
 * init string field is enabled for the modem kind alone.
 */
#include "KorQDev/conn/KorDevConnectionDlg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/conn/DefaultPassword.h"
#include "KorQDev/conn/KorDevConnection.h"

#include "Tamro32/dlg/DDX.h"
#include "Tamro32/dlg/DataExchange.h"

namespace {

constexpr uint32_t kNoSelection = 0xFFFFFFFF;
constexpr uint32_t kBaudRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

} // namespace

using namespace kordev;

KorDevConnectionDlg::KorDevConnectionDlg(int modal, KorCfgDevConnection* owner, XCfgManager* manager)
    : TvCfgDlg(kDevConnTemplate, modal, owner, manager)
{
    EnsureStarted(); // the template is ours
}

bool KorDevConnectionDlg::OnInitDialog()
{
    TvCfgDlg::OnInitDialog(); // the list is still empty here
    auto* c = Controls();
    if (!c)
        return true;
    c->ResetContent(kDevConnBaudList);
    for (uint32_t rate : kBaudRates)
        c->AddItem(kDevConnBaudList, std::to_string(rate), rate);
    EnableInitString();
    UpdateData(false); // now selects the stored rate
    PageStarted(*this);
    return true;
}

void KorDevConnectionDlg::DoDataExchange(tamro::DataExchange& dx)
{
    TvCfgDlg::DoDataExchange(dx);
    if (!dx.IsSaving())
        static_cast<KorCfgDevConnection*>(GetOwner())->ExchangeDialogData(false, m_fields);
    // A list without a selection keeps the rate the dialog holds.
    const uint32_t kept = m_fields.baudrate;
    DDX_CBData(dx, kDevConnBaudList, m_fields.baudrate);
    // Both tests are needed: the value says that nothing was selected, and the list confirms it.
    if (dx.IsSaving() && m_fields.baudrate == kNoSelection && dx.Controls().GetCurSel(kDevConnBaudList) < 0)
        m_fields.baudrate = kept;
    dx.Text(kDevConnPassword, m_fields.password);
    // The limit counts characters, so a password with umlauts may take more bytes than
    // kMaxPasswordChars. An exchange that has already failed gets no second message.
    if (dx.IsSaving() && !dx.Failed() && CharCount(m_fields.password) > static_cast<size_t>(kMaxPasswordChars)) {
        dx.PrepareCtrl(kDevConnPassword);
        dx.Fail("Bitte geben Sie nicht mehr als " + std::to_string(kMaxPasswordChars) + " Zeichen ein.");
    }
    dx.Text(kDevConnInitString, m_fields.initString);
    dx.Radio(kDevConnModemRadio, m_fields.connectionKind);
}

void KorDevConnectionDlg::EnableInitString()
{
    if (auto* c = Controls())
        c->Enable(kDevConnInitString, m_fields.connectionKind == kConnKindModem);
}

void KorDevConnectionDlg::OnConnectionKind()
{
    // Has to come first, as EnableInitString reads the kind from m_fields and not from the
    // control. It is a full save, so the password check runs here too.
    UpdateData(true);
    EnableInitString();
}

void KorDevConnectionDlg::OnHelp()
{
    PageHelpRequest(*this, true);
}

bool KorDevConnectionDlg::OnHelpInfo(bool forWindow)
{
    return PageHelpRequest(*this, forWindow);
}
