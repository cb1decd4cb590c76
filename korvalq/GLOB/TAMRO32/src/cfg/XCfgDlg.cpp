/*
 * Runs a dialog from a template either as a page inside the configuration frame or modally through
 * the ModalHost. Both ways load the template, obtain the controls and then call OnInitDialog,
 * which fills them through DoDataExchange. StopModeless and OnOK read them back with the same
 * method, and a failed exchange keeps the dialog open. Controls and template exist only while the
 * dialog runs.
 */
#include "Tamro32/cfg/XCfgDlg.h"

#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/ModalHost.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"
#include "Tamro32/dlg/DataExchange.h"

#include "platform/res/ResourceChain.h"

namespace {

constexpr int kOkId = 1, kCancelId = 2;

} // namespace

XCfgDlg::XCfgDlg(int templateId, int modal)
    : m_nTemplateId(templateId), m_nHelpId(static_cast<unsigned>(templateId)), m_bModal(modal != 0)
{
}

XCfgDlg::~XCfgDlg() = default;

int XCfgDlg::LoadTemplateAndSetStyle()
{
    tamro::EnsureStarted();
    auto t = res::ResourceChain::Instance().FindDialog(static_cast<unsigned>(m_nTemplateId));
    if (!t)
        return 0;
    m_template = std::move(*t);
    return 1;
}

int XCfgDlg::StartModeless(XCfgFrameDlg* frame)
{
    if (m_bStarted)
        return 1;
    if (!LoadTemplateAndSetStyle())
        return 0;
    if (!frame || !frame->Window())
        return 0;
    m_pControls = frame->Window()->CreatePage(static_cast<unsigned>(m_nTemplateId));
    if (!m_pControls) {
        // Puts the dialog back to its unstarted state, so a later start can try again.
        m_template.reset();
        return 0;
    }
    // Inside the frame its own OK and Cancel apply, so the page's buttons are hidden.
    for (int id : {kOkId, kCancelId})
        if (m_pControls->HasControl(id))
            m_pControls->Show(id, false);
    m_bStarted = true;
    OnInitDialog();
    return 1;
}

int XCfgDlg::StopModeless()
{
    if (!m_bStarted)
        return 1;
    // Data that does not pass leaves the page running, and the frame then stays on its node. A
    // page that was not started counts as stopped.
    if (!UpdateData(true))
        return 0;
    m_pControls.reset();
    m_template.reset();
    m_bStarted = false;
    return 1;
}

int XCfgDlg::DoModal()
{
    if (!m_bModal || m_bStarted || !LoadTemplateAndSetStyle())
        return -1;
    tamro::ModalHost& host = tamro::GetModalHost();
    m_pControls = host.CreateDialog(static_cast<unsigned>(m_nTemplateId));
    if (!m_pControls) {
        m_template.reset();
        return -1;
    }
    m_bStarted = true;
    m_nResult = 0;
    OnInitDialog();
    host.Run(*this, *m_pControls);
    // A result of 0 means that the host returned without EndDialog having set one, which counts as
    // cancelled.
    if (m_nResult == 0)
        m_nResult = tamro::IDCANCEL;
    m_pControls.reset();
    m_template.reset();
    m_bStarted = false;
    return m_nResult;
}

void XCfgDlg::OnOK()
{
    if (m_bModal && UpdateData(true))
        EndDialog(tamro::IDOK);
}

void XCfgDlg::OnCancel()
{
    if (m_bModal)
        EndDialog(tamro::IDCANCEL);
}

bool XCfgDlg::UpdateData(bool saveAndValidate)
{
    // Without controls there is nothing to exchange, and that counts as success.
    if (!m_pControls)
        return true;
    tamro::DataExchange dx(*m_pControls, saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

bool XCfgDlg::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void XCfgDlg::DoDataExchange(tamro::DataExchange&) {}
