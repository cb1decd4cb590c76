/*
 * Runs the dialog in which the user picks a connection kind, its settings and the device address.
 * OnInitDialog lists the current configuration first and then a fresh candidate for each further
 * kind the manager allows; each list entry carries the pointer to its configuration. A selection
 * change creates or fetches that configuration's page and lays it over the placeholder. OnOK
 * checks the address and the page, stores both in the chosen configuration and ends the dialog,
 * after which ReleaseChosenCfg hands a chosen candidate to the caller.
 */
#include "KorQDev/config/ConnectionFrameDlg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/comm/ConnectionManager.h"
#include "KorQDev/config/ConnectionPage.h"

#include "Tamro32/cfg/FrameWindow.h"
#include "Tamro32/dlg/DataExchange.h"

#include <algorithm>
#include <charconv>

using namespace kordev;

namespace {

// The kinds a dialog offers besides the current one, in this order.
constexpr ConnectionKind kOfferedKinds[] = {ConnectionKind::FixedSerial, ConnectionKind::Modem,
                                            ConnectionKind::None, ConnectionKind::Profibus,
                                            ConnectionKind::Serial};

// For these kinds the address controls are hidden and an unreadable address does not stop OnOK.
bool WithoutAddress(const CConnectionCfg& cfg)
{
    return cfg.GetKind() == ConnectionKind::FixedSerial || cfg.GetKind() == ConnectionKind::None;
}

// A whole number in 1..254, nothing else.
bool ParseAddress(const std::string& text, int& address)
{
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no blanks and reports empty or overflowing text through ec; the test of ptr
    // refuses a rest, as in "12a". The caller's address is written only after all tests pass.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < kMinDeviceAddress || value > kMaxDeviceAddress)
        return false;
    address = value;
    return true;
}

} // namespace

CConnectionFrameDlg::CConnectionFrameDlg(CKorQDevConnectionmanager* manager)
    : XCfgDlg(kConnFrameTemplate, 1), m_pManager(manager)
{
    EnsureStarted(); // the template is ours
}

// The current configuration outlives the dialog, so its page is deleted here explicitly. The body
// runs before m_Candidates is destroyed, so the candidates' pointers still hold. A configuration
// given out by ReleaseChosenCfg is still in m_Cfgs and must therefore outlive the dialog.
CConnectionFrameDlg::~CConnectionFrameDlg()
{
    for (CConnectionCfg* cfg : m_Cfgs)
        cfg->DeleteCfgDialog();
}

// Null means there is nothing new to take over: the user kept the current configuration, which is
// not among the candidates, or cancelled.
std::unique_ptr<CConnectionCfg> CConnectionFrameDlg::ReleaseChosenCfg()
{
    auto it = std::find_if(m_Candidates.begin(), m_Candidates.end(),
                           [this](const auto& c) { return c.get() == m_pChosenCfg; });
    if (it == m_Candidates.end())
        return nullptr;
    std::unique_ptr<CConnectionCfg> chosen = std::move(*it);
    m_Candidates.erase(it);
    return chosen;
}

void CConnectionFrameDlg::AddCfg(CConnectionCfg* cfg)
{
    Controls()->AddItem(kConnKindList, cfg->GetKindName(), reinterpret_cast<uintptr_t>(cfg));
    m_Cfgs.push_back(cfg);
}

bool CConnectionFrameDlg::OnInitDialog()
{
    XCfgDlg::OnInitDialog();
    auto* c = Controls();
    if (!c || !m_pManager)
        return true;
    c->ResetContent(kConnKindList);
    if (m_pCurrentCfg)
        AddCfg(m_pCurrentCfg);
    for (ConnectionKind kind : kOfferedKinds) {
        if (!m_pManager->IsValidCfgClass(m_pCurrentCfg, kind))
            continue;
        std::unique_ptr<CConnectionCfg> candidate = m_pManager->NewConnectionCfg(kind);
        if (!candidate)
            continue; // a kind this manager does not make
        // The list keeps the raw pointer; moving the unique_ptr into m_Candidates afterwards does
        // not move the object itself.
        AddCfg(candidate.get());
        m_Candidates.push_back(std::move(candidate));
    }
    c->SetCurSel(kConnKindList, 0);
    OnSelchangeKind();
    PageStarted(*this);
    return true;
}

// Only fills the field. The way back goes through ParseAddress in OnOK.
void CConnectionFrameDlg::DoDataExchange(tamro::DataExchange& dx)
{
    if (!dx.IsSaving())
        dx.Text(kConnAddressEdit, m_nAddress);
}

void CConnectionFrameDlg::ShowAddress(bool show)
{
    for (int id : {kConnAddressLabel, kConnAddressEdit, kConnAddressSpin})
        Controls()->Show(id, show);
}

void CConnectionFrameDlg::PlacePage(ConnectionPage& page)
{
    ConnectionPageHost& host = GetConnectionPageHost();
    const tamro::CfgRect placeholder = host.ItemRect(*Controls(), *Template(), kConnPlaceholder);
    page.Controls()->MoveAndShow(tamro::PlacePage(placeholder, page.Controls()->GetWindowRect()));
}

void CConnectionFrameDlg::OnSelchangeKind()
{
    auto* c = Controls();
    if (!c)
        return;
    const int selected = c->GetCurSel(kConnKindList);
    if (selected < 0)
        return;
    auto* cfg = reinterpret_cast<CConnectionCfg*>(c->GetItemData(kConnKindList, selected));
    ConnectionPage* page = cfg->CreateCfgDialog(*c);
    // Also hides the old page when the new kind has none, since page is null then.
    if (m_pShownPage && m_pShownPage != page)
        GetConnectionPageHost().HidePage(*m_pShownPage->Controls());
    if (page)
        PlacePage(*page);
    if (WithoutAddress(*cfg)) {
        ShowAddress(false);
    } else {
        ShowAddress(true);
        // Only the first configuration shown supplies the address. If it brings 3 and the user
        // types 7, the 7 stays in the field when another kind is selected.
        if (!m_pShownCfg) {
            m_nAddress = cfg->GetAddress();
            c->SetText(kConnAddressEdit, std::to_string(m_nAddress));
        }
    }
    m_pShownPage = page;
    m_pShownCfg = cfg;
}

void CConnectionFrameDlg::OnOK()
{
    auto* c = Controls();
    if (!c)
        return;
    const int selected = c->GetCurSel(kConnKindList);
    if (selected < 0)
        return;
    auto* chosen = reinterpret_cast<CConnectionCfg*>(c->GetItemData(kConnKindList, selected));
    // A hidden field that holds no address leaves the address as it was.
    if (!ParseAddress(c->GetText(kConnAddressEdit), m_nAddress) && !WithoutAddress(*chosen)) {
        c->MessageBox(LoadString(kAddressRangeId), "", tamro::MB_OK | tamro::MB_ICONWARNING);
        c->SetFocus(kConnAddressEdit);
        return;
    }
    ConnectionPage* page = chosen->CreateCfgDialog(*c);
    // UpdateData(true) moves the page's fields into the page, and TakeDialogValues below copies
    // from there, so this order must stay. On a refusal the dialog stays open and the
    // configuration is unchanged.
    if (page && !page->UpdateData(true))
        return; // the page told the user
    chosen->TakeDialogValues();
    chosen->SetAddress(m_nAddress);
    m_pChosenCfg = chosen;
    EndDialog(tamro::IDOK);
}

void CConnectionFrameDlg::OnCancel()
{
    // With the current configuration as the choice, ReleaseChosenCfg finds no candidate and
    // returns null.
    m_pChosenCfg = m_pCurrentCfg;
    EndDialog(tamro::IDCANCEL);
}

void CConnectionFrameDlg::OnHelp()
{
    PageHelpRequest(*this, true);
}

bool CConnectionFrameDlg::OnHelpInfo(bool forWindow)
{
    return PageHelpRequest(*this, forWindow);
}
