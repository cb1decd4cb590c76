/*
 * Presents an XCfgData node as a tree list entry. Name, ID and children are asked from the node on
 * each call, so nothing is cached here.
 */
#include "Tamro32/ui/XCfgDataInfo.h"

#include "Tamro32/cfg/XCfgData.h"

std::string XCfgDataInfo::GetName() const
{
    return data_->GetName();
}

uint16_t XCfgDataInfo::GetID() const
{
    return data_->Id();
}

int XCfgDataInfo::HasChildren() const
{
    return data_->HasChildren() ? 1 : 0;
}

// Same node, not same name; null or another kind of entry gives 0.
int XCfgDataInfo::IsEqual(const TreeLBInfo* other) const
{
    auto* info = dynamic_cast<const XCfgDataInfo*>(other);
    return info && info->data_ == data_ ? 1 : 0;
}

// One entry per node, in the same order.
std::vector<std::unique_ptr<TreeLBInfo>> MakeChildrenInfos(const std::vector<XCfgData*>& nodes)
{
    std::vector<std::unique_ptr<TreeLBInfo>> infos;
    infos.reserve(nodes.size());
    for (XCfgData* node : nodes)
        infos.push_back(std::make_unique<XCfgDataInfo>(node));
    return infos;
}
