/*
 * Ties a component to its data node in the configuration manager. Initialize builds the node and
 * its storage through MakeCfgData, which gives nothing in this base, and Configure does nothing
 * until that has succeeded. Configure then registers the node once and opens a frame on request.
 * The component owns its nodes, while the manager holds only pointers to them.
 */
#include "Tamro32/comp/TvCfgComp.h"

#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/comp/TvCfgDataMgr.h"
#include "Tamro32/comp/TvCfgFrameDlg.h"

TvCfgComp::TvCfgComp(XCfgManager* manager) : m_pManager(manager) {}

TvCfgComp::~TvCfgComp()
{
    // Unregistering comes before the reset, so the manager's lists and frames do not keep a
    // pointer to a destroyed node.
    if (m_pCfgData && m_bRegistered && m_pManager)
        m_pManager->UnRegister(m_pCfgData.get());
    m_pCfgData.reset();
    if (m_pCaliData && m_pManager)
        m_pManager->UnRegister(m_pCaliData.get());
    m_pCaliData.reset();
}

void TvCfgComp::Import(const std::string&) {}

int TvCfgComp::Export(const std::string&)
{
    return 1;
}

TvCfgComp* TvCfgComp::GetComp(const std::string& name)
{
    return name == m_strName ? this : nullptr;
}

std::unique_ptr<TvCfgDataMgr> TvCfgComp::MakeCfgData()
{
    return nullptr;
}

std::unique_ptr<TvCfgDataMgr> TvCfgComp::MakeCaliData()
{
    return nullptr;
}

void TvCfgComp::Initialize()
{
    if (m_bInitialized)
        return;
    std::unique_ptr<TvCfgDataMgr> data = MakeCfgData();
    // A failed step leaves m_bInitialized false, so a later call tries again.
    if (!data)
        return;
    std::unique_ptr<TvCfgDataStorage> storage = data->MakeCfgDataStorage();
    if (!storage)
        return; // the data goes with its unique_ptr
    data->SetStorage(std::move(storage));
    m_pCfgData = std::move(data);
    m_bInitialized = true;
}

void TvCfgComp::Configure(const std::string& title, int open)
{
    if (!IsConfigurable() || !m_bInitialized || !m_pCfgData || !m_pManager)
        return;
    if (!m_bRegistered) {
        // Without a parent, or with a parent that has no data, the node becomes a top node.
        TvCfgDataMgr* parentData = m_pParent ? m_pParent->GetCfgData() : nullptr;
        m_pManager->RegisterDyn(m_pCfgData.get(), parentData, m_strName.c_str());
    }
    if (open) {
        m_pManager->SetConfigFileName(title.c_str());
        auto frame = std::make_unique<TvCfgFrameDlg>(m_pManager, m_pCfgData.get(), nullptr);
        m_pManager->Configure(m_pCfgData.get(), nullptr, std::move(frame));
        m_pManager->Expand(m_pCfgData.get());
    }
    m_bRegistered = true;
}

int TvCfgComp::SendCfgPar(Connection*)
{
    return 1;
}

int TvCfgComp::ReceiveCfgPar(Connection*)
{
    return 1;
}

void TvCfgComp::Calibrate(int) {}

void TvCfgComp::GetPrintLines(LinePrinter*) {}

TvCfgComp* TvCfgComp::GetRoot()
{
    TvCfgComp* c = this;
    while (c->m_pParent)
        c = c->m_pParent;
    return c;
}
