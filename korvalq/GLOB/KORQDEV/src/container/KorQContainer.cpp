/*
 * Supplies the configuration data and dialogs of a container component, and a base page that shows
 * an explanatory text. When a page opens, KorInfoPage asks the derived class for a header pattern,
 * reads the text under that header from the info file and shows it, or hides the edit field if
 * there is none. The container's page finds its pattern by comparing the owner's name with loaded
 * strings, so the loading data exchange must have filled m_strName before that. The device's page
 * has a fixed pattern.
 */
#include "KorQDev/container/KorQContainer.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/info/InfoText.h"

#include "Tamro32/dlg/DataExchange.h"

#include <utility>

KorQContainer::KorQContainer(XCfgManager* manager) : TvCfgCtr(manager)
{
    SetName("KorQContainer");
}

std::unique_ptr<TvCfgDataMgr> KorQContainer::MakeCfgData()
{
    return std::make_unique<KorQCfgContainer>(this);
}

std::unique_ptr<TvCfgDataStorage> KorQCfgContainerDataStorage::MakeEmpty() const
{
    return std::make_unique<KorQCfgContainerDataStorage>();
}

KorQCfgContainer::KorQCfgContainer(KorQContainer* owner)
    : TvCfgDataMgr(kordev::kContainerDataId, "KorQCfgContainer", owner)
{
}

std::unique_ptr<XCfgDlg> KorQCfgContainer::MakeDialog(int modal)
{
    return std::make_unique<KorQContainerDlg>(modal, this, GetOwner()->GetManager());
}

std::unique_ptr<TvCfgDataStorage> KorQCfgContainer::MakeCfgDataStorage()
{
    return std::make_unique<KorQCfgContainerDataStorage>();
}

void KorQCfgContainer::ExchangeDialogData(bool save, std::string& pageName)
{
    // Works in the loading direction only; with save set, pageName and the owner both stay as they
    // are.
    if (!save)
        pageName = GetOwner()->GetName();
}

KorInfoPage::KorInfoPage(int modal, TvCfgDataMgr* owner, XCfgManager* manager)
    : TvCfgDlg(kordev::kInfoPageTemplate, modal, owner, manager)
{
    kordev::EnsureStarted(); // the template is ours
}

void KorInfoPage::DoDataExchange(tamro::DataExchange& dx)
{
    TvCfgDlg::DoDataExchange(dx);
    dx.Text(kordev::kInfoTextEdit, m_strText);
}

bool KorInfoPage::OnInitDialog()
{
    TvCfgDlg::OnInitDialog();
    const std::string pattern = HeaderPattern();
    // An empty pattern means no section applies, so the info file is not read at all.
    m_strText = pattern.empty() ? std::string()
                                : kordev::ReadInfoText(kordev::InfoFilePath(),
                                                       kordev::InfoHeaderLine(pattern, kordev::LanguageCode()));
    if (auto* controls = Controls()) {
        if (m_strText.empty())
            controls->Show(kordev::kInfoTextEdit, false);
        else
            controls->SetText(kordev::kInfoTextEdit, m_strText);
    }
    return true;
}

bool KorInfoPage::OnHelpInfo(bool forWindow)
{
    return kordev::PageHelpRequest(*this, forWindow);
}

KorQContainerDlg::KorQContainerDlg(int modal, KorQCfgContainer* owner, XCfgManager* manager)
    : KorInfoPage(modal, owner, manager)
{
}

void KorQContainerDlg::DoDataExchange(tamro::DataExchange& dx)
{
    if (!dx.IsSaving())
        static_cast<KorQCfgContainer*>(GetOwner())->ExchangeDialogData(false, m_strName);
    KorInfoPage::DoDataExchange(dx);
}

std::string KorQContainerDlg::HeaderPattern()
{
    // The last of the names that matches wins; none matching: no text.
    static constexpr std::pair<unsigned, const char*> kSections[] = {
        {18932, kordev::kDeviceSection},
        {18823, kordev::kBasicsSection},
        {18821, kordev::kContinuousSection},
        {18822, kordev::kEventSection}};
    std::string pattern;
    for (const auto& [id, section] : kSections) {
        const std::string name = kordev::LoadString(id);
        // A string that failed to load is empty and must not match a component without a name.
        if (!name.empty() && m_strName == name)
            pattern = section;
    }
    // From here on m_strName holds the section instead of the component's name, so a further call
    // needs a fresh loading exchange first.
    m_strName = pattern;
    return pattern;
}

KorCfgDeviceDlg::KorCfgDeviceDlg(int modal, TvCfgDataMgr* owner, XCfgManager* manager)
    : KorInfoPage(modal, owner, manager)
{
}

std::string KorCfgDeviceDlg::HeaderPattern()
{
    return kordev::kDeviceSection;
}
