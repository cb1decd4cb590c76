#pragma once
// One entry of the tree list box: a name, an optional image strip of its own
// and its place in the shown tree (parent, level, expanded).
#include <QImage>

#include <cstdint>
#include <optional>
#include <string>

class TreeListModel;

class TreeLBInfo {
public:
    TreeLBInfo() = default;
    virtual ~TreeLBInfo() = default;
    TreeLBInfo(const TreeLBInfo&) = delete;
    TreeLBInfo& operator=(const TreeLBInfo&) = delete;

    virtual std::string GetName() const = 0;
    // The id of a bitmap resource with the entry's own strip; 0: none.
    virtual uint16_t GetID() const { return 0; }
    virtual int HasChildren() const { return 0; }
    virtual int IsEqual(const TreeLBInfo* other) const
    {
        (void)other;
        return 0;
    }
    // The entry's own strip (48 x 32: three images over their masks), loaded
    // from bitmap GetID() and kept; null while there is none of that size.
    virtual const QImage* GetBitmap();

    // The names from the top-level entry down, separated by "/".
    std::string GetPath() const;

    const TreeLBInfo* GetParent() const { return parent_; }
    const TreeLBInfo* GetNext() const { return next_; }
    int IsExpanded() const { return expanded_; }
    int GetLevel() const { return level_; }

    static constexpr int kStripWidth = 48, kStripHeight = 32;

private:
    friend class TreeListModel;

    std::optional<QImage> bitmap_; // the own strip, once loaded
    TreeLBInfo* next_ = nullptr;   // the entry after the expanded children
    TreeLBInfo* parent_ = nullptr;
    int expanded_ = 0;
    int removal_ = 0;
    int level_ = 0;
};
