/*
 * Composite of components: it owns its children and passes the operations on to them in the order
 * they were added. Name lookup and initialization start with the container itself, configuration
 * ends with it. Transfers and exports stop at the first child that fails.
 */
#include "Tamro32/comp/TvCfgComp.h"

TvCfgCtr::TvCfgCtr(XCfgManager* manager) : TvCfgComp(manager)
{
    m_strName = "TvCfgCtr";
}

TvCfgCtr::~TvCfgCtr()
{
    for (auto& child : m_children)
        child.reset();
    m_children.clear();
}

void TvCfgCtr::Add(std::unique_ptr<TvCfgComp> child)
{
    if (!child)
        return;
    child->SetParent(this);
    m_children.push_back(std::move(child));
}

void TvCfgCtr::Import(const std::string& path)
{
    for (auto& child : m_children)
        child->Import(path);
}

int TvCfgCtr::Export(const std::string& path)
{
    for (auto& child : m_children)
        if (!child->Export(path))
            return 0;
    return 1;
}

TvCfgComp* TvCfgCtr::GetComp(const std::string& name)
{
    if (name == m_strName)
        return this;
    // Depth first: a child's whole subtree is searched before the next sibling, so the first of
    // equal names wins.
    for (auto& child : m_children)
        if (TvCfgComp* found = child->GetComp(name))
            return found;
    return nullptr;
}

void TvCfgCtr::Initialize()
{
    TvCfgComp::Initialize();
    for (auto& child : m_children)
        child->Initialize();
}

void TvCfgCtr::Configure(const std::string& title, int open)
{
    // Children get 0 for open, so they only register and a single frame opens, for this container.
    // Running them first means their nodes already hang under this one when the frame starts.
    for (auto& child : m_children)
        child->Configure(title, 0);
    TvCfgComp::Configure(title, open);
}

int TvCfgCtr::SendCfgPar(Connection* connection)
{
    // Children without configuration data are skipped and do not count as failures.
    for (auto& child : m_children)
        if (child->HasConfigData() && !child->SendCfgPar(connection))
            return 0;
    return 1;
}

int TvCfgCtr::ReceiveCfgPar(Connection* connection)
{
    for (auto& child : m_children)
        if (child->HasConfigData() && !child->ReceiveCfgPar(connection))
            return 0;
    return 1;
}

void TvCfgCtr::Calibrate(int how)
{
    TvCfgComp::Calibrate(how);
    for (auto& child : m_children)
        child->Calibrate(how);
}

void TvCfgCtr::GetPrintLines(LinePrinter* printer)
{
    for (auto& child : m_children)
        child->GetPrintLines(printer);
}
