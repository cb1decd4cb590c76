/*
 * Loads an entry's own bitmap strip on first request and builds its path from its parents' names.
 */
#include "Tamro32/ui/TreeLBInfo.h"

#include "platform/res/ResourceChain.h"

const QImage* TreeLBInfo::GetBitmap()
{
    // ID 0 stands for no bitmap of its own.
    if (bitmap_ || GetID() == 0)
        return bitmap_ ? &*bitmap_ : nullptr;
    auto b = res::ResourceChain::Instance().FindBitmap(GetID());
    QImage strip;
    // A failure is not remembered, so the next call tries again.
    if (!b || !strip.loadFromData(b->bytes.data(), static_cast<int>(b->bytes.size())) ||
        strip.size() != QSize(kStripWidth, kStripHeight))
        return nullptr;
    bitmap_ = std::move(strip);
    return &*bitmap_;
}

std::string TreeLBInfo::GetPath() const
{
    // Entry "b" under "a" gives "a/b".
    return parent_ ? parent_->GetPath() + "/" + GetName() : GetName();
}
