/*
 * Shows the texts of a VersionInfo in a dialog. The constructor copies them into members, and
 * OnInitDialog then has UpdateData carry them through DoDataExchange into the controls.
 */
#include "KorQPar/AboutDlg.h"

namespace korqpar {

namespace {
constexpr int kProduct = 1015, kDescription = 1016, kCopyright = 1017, kCompany = 1018, kVersion = 1019;
}

CAboutDlg::CAboutDlg(const std::optional<VersionInfo>& version, QWidget* parent) : ui::Dialog(100, parent)
{
    // Without version data the text members are left as they were initialised.
    if (!version)
        return;
    m_version = VersionText(version);
    m_product = version->product;
    m_company = version->company;
    m_description = version->description;
    m_copyright = version->copyright;
}

bool CAboutDlg::OnInitDialog()
{
    const bool result = ui::Dialog::OnInitDialog();
    UpdateData(false);
    return result;
}

void CAboutDlg::DoDataExchange(ui::DataExchange& dx)
{
    dx.Text(kCompany, m_company);
    dx.Text(kCopyright, m_copyright);
    dx.Text(kDescription, m_description);
    dx.Text(kProduct, m_product);
    dx.Text(kVersion, m_version);
}

} // namespace korqpar
