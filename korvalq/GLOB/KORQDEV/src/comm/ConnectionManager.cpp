/*
 * Owns the connection settings in a locked list and hands out plain pointers to them. Settings
 * come in through Append, whether read from a file, made as the no-connection default or chosen in
 * the Configure dialog, and go out through DeleteConnectionCfg. A pointer is good until its entry
 * is deleted, which Configure does with the old settings when another kind is chosen. m_Lock
 * covers the list alone, not the settings in it.
 */
#include "KorQDev/comm/ConnectionManager.h"

#include "KorQDev/config/ConnectionFrameDlg.h"

#include "Comm/Port.h"
#include "Tamro32/cfg/MessageSeam.h"
#include "Tamro32/ini/IniValues.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

// Instance prefers this one to its own static object. It is not owned, so an installed manager has
// to be taken out with SetInstance(nullptr) before it goes.
std::atomic<CKorQDevConnectionmanager*> g_installed{nullptr};

// The kind a "Connection" value names (exact, case-sensitive); None for
// any other text.
kordev::ConnectionKind KindOfText(const std::string& text)
{
    using kordev::ConnectionKind;
    static const struct {
        const char* number;
        ConnectionKind kind;
    } kinds[] = {{"5", ConnectionKind::FixedSerial}, {"3", ConnectionKind::Modem}, {"1", ConnectionKind::Profibus},
                 {"4", ConnectionKind::Redirector}, {"2", ConnectionKind::Serial}};
    for (const auto& k : kinds)
        if (text == kordev::ConnectionClassName(k.kind) || text == k.number)
            return k.kind;
    return ConnectionKind::None;
}

} // namespace

CKorQDevConnectionmanager::CKorQDevConnectionmanager() = default;
CKorQDevConnectionmanager::~CKorQDevConnectionmanager() = default;

CKorQDevConnectionmanager& CKorQDevConnectionmanager::Instance()
{
    if (CKorQDevConnectionmanager* installed = g_installed.load())
        return *installed;
    static CKorQDevConnectionmanager own;
    return own;
}

void CKorQDevConnectionmanager::SetInstance(CKorQDevConnectionmanager* manager) { g_installed.store(manager); }

CConnectionCfg* CKorQDevConnectionmanager::Append(std::unique_ptr<CConnectionCfg> cfg)
{
    // Taken before the move, which leaves cfg empty.
    CConnectionCfg* given = cfg.get();
    std::lock_guard lock(m_Lock);
    m_Cfgs.push_back(std::move(cfg));
    return given;
}

CConnectionCfg* CKorQDevConnectionmanager::AddConnectionCfg()
{
    return Append(std::make_unique<CNoConnectionCfg>());
}

CConnectionCfg* CKorQDevConnectionmanager::AddConnectionCfg(const std::string& path)
{
    std::string text;
    tamro::import(path.c_str(), "KorPCConnection", "Connection", text, "");
    const kordev::ConnectionKind kind = KindOfText(text);
    std::unique_ptr<CConnectionCfg> cfg;
    if (kind != kordev::ConnectionKind::None)
        cfg = MakeConnectionCfg(kind);
    // A kind that MakeConnectionCfg does not build ends up like an unknown text, with
    // no-connection settings and no import.
    if (!cfg)
        return AddConnectionCfg();
    cfg->Import(path);
    return Append(std::move(cfg));
}

std::unique_ptr<CConnectionCfg> CKorQDevConnectionmanager::MakeConnectionCfg(kordev::ConnectionKind kind)
{
    if (kind == kordev::ConnectionKind::None)
        return std::make_unique<CNoConnectionCfg>();
    return nullptr;
}

CConnectionCfg* CKorQDevConnectionmanager::ChangeConnectionCfg(CConnectionCfg*) { return nullptr; }

CConnectionCfg* CKorQDevConnectionmanager::Configure(CConnectionCfg* cfg, int fullParameterisation, int profibus)
{
    // Has to precede the dialog, which is given this manager: IsValidCfgClass decides by these two
    // values.
    m_nFullParameterisation = fullParameterisation;
    m_nProfibus = profibus;
    m_bConfigureAccepted = false;
    std::unique_ptr<CConnectionCfg> chosen;
    {
        CConnectionFrameDlg dlg(this); // its pages and other candidates go with it
        dlg.SetCurrentCfg(cfg);
        if (cfg)
            cfg->RemoveConnection();
        // OK on the current kind changes `cfg` itself.
        m_bConfigureAccepted = dlg.DoModal() == tamro::IDOK;
        if (m_bConfigureAccepted)
            chosen = dlg.ReleaseChosenCfg();
    }
    // Cancel, and OK on the current kind, leave nothing chosen; the settings stay listed and their
    // address stays valid.
    if (!chosen)
        return cfg;
    // After this cfg dangles, so the caller must go on with the returned pointer.
    if (cfg)
        DeleteConnectionCfg(cfg);
    return Append(std::move(chosen));
}

// With full parameterisation 0 and profibus 1, a current Serial leaves None, Modem and Profibus to
// choose from; with profibus 0, Redirector takes the place of Profibus.
bool CKorQDevConnectionmanager::IsValidCfgClass(const CConnectionCfg* current, kordev::ConnectionKind kind) const
{
    using kordev::ConnectionKind;
    if (current && current->GetKind() == kind)
        return false;
    if (kind == ConnectionKind::None)
        return true;
    if (m_nFullParameterisation)
        return kind == ConnectionKind::FixedSerial;
    if (kind == ConnectionKind::Serial || kind == ConnectionKind::Modem)
        return true;
    return kind == (m_nProfibus == 1 ? ConnectionKind::Profibus : ConnectionKind::Redirector);
}

int CKorQDevConnectionmanager::DeleteConnectionCfg(CConnectionCfg* cfg)
{
    // Holds the entry past the locked block, so a destructor that calls back into the manager does
    // not block on m_Lock.
    std::unique_ptr<CConnectionCfg> gone;
    {
        std::lock_guard lock(m_Lock);
        auto it = std::find_if(m_Cfgs.begin(), m_Cfgs.end(), [cfg](const auto& c) { return c.get() == cfg; });
        if (it == m_Cfgs.end())
            return 2;
        gone = std::move(*it);
        m_Cfgs.erase(it);
    }
    return 0; // deleted here, outside the lock
}

bool CKorQDevConnectionmanager::IsListed(const CConnectionCfg* cfg) const
{
    std::lock_guard lock(m_Lock);
    return std::any_of(m_Cfgs.begin(), m_Cfgs.end(), [cfg](const auto& c) { return c.get() == cfg; });
}

size_t CKorQDevConnectionmanager::GetCount() const
{
    std::lock_guard lock(m_Lock);
    return m_Cfgs.size();
}
