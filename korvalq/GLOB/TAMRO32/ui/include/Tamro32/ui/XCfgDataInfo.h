#pragma once
// A tree list box entry that stands for a node of the configuration-data
// tree: the node's name, id and children; two entries are equal when they
// hold the same node.
#include "Tamro32/ui/TreeLBInfo.h"

#include <memory>
#include <vector>

class XCfgData;

class XCfgDataInfo : public TreeLBInfo {
public:
    explicit XCfgDataInfo(XCfgData* data) : data_(data) {}

    std::string GetName() const override;
    uint16_t GetID() const override;
    int HasChildren() const override;
    int IsEqual(const TreeLBInfo* other) const override;

    XCfgData* GetData() const { return data_; }

private:
    XCfgData* data_;
};

// One new entry per node, in the nodes' order.
std::vector<std::unique_ptr<TreeLBInfo>> MakeChildrenInfos(const std::vector<XCfgData*>& nodes);
