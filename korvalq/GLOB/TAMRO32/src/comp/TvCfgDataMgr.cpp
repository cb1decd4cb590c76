#include "Tamro32/comp/TvCfgDataMgr.h"

#include "Tamro32/comp/TvCfgDataCheck.h"

namespace {

// The first failed check of `node`'s subtree, depth first; nodes that are
// no data managers are walked through, not checked.
std::unique_ptr<TvCfgDataCheck> CheckTree(XCfgData* node)
{
    if (auto* mgr = dynamic_cast<TvCfgDataMgr*>(node))
        if (auto check = mgr->CheckParams())
            return check;
    for (XCfgData* child : node->GetChildren())
        if (auto check = CheckTree(child))
            return check;
    return nullptr;
}

} // namespace

TvCfgDataStorage* TvCfgDataStorage::Clone(const TvCfgDataStorage* from)
{
    if (from && from != this)
        CopyFrom(from);
    return this;
}

TvCfgDataMgr::TvCfgDataMgr(unsigned stringId, const char* name, TvCfgComp* owner)
    : XCfgData(stringId, name), m_pOwner(owner)
{
}

TvCfgDataMgr::~TvCfgDataMgr() = default;

void TvCfgDataMgr::Update(int how)
{
    if (how == 0 && m_pStorage) {
        if (!m_pBackup)
            m_pBackup = m_pStorage->MakeEmpty();
        if (m_pBackup)
            m_pBackup->Clone(m_pStorage.get());
    }
    XCfgData::Update(how);
}

void TvCfgDataMgr::Canceled()
{
    if (m_pBackup) // without a backup there is nothing to put back
        m_pStorage = std::move(m_pBackup);
    XCfgData::Canceled();
}

std::unique_ptr<TvCfgDataCheck> TvCfgDataMgr::CheckParams()
{
    return nullptr;
}

std::unique_ptr<TvCfgDataCheck> TvCfgDataMgr::CheckParamsAndPropagate()
{
    return CheckTree(this);
}
