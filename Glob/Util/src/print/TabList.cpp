/*
 * Keeps tab positions by index. Both setters lengthen the list through Grow before they write, so
 * an index past the end is valid and the gap reads 0. Stops refreshes array_ from stops_ and
 * returns a view of it, so that view may dangle after the next Stops call.
 */
#include "Util/TabList.h"

TabList::TabList(int count, const int* stops, int offset) : offset_(offset)
{
    for (int i = 0; i < count; ++i)
        stops_.push_back(static_cast<unsigned>(stops[i]));
}

TabList& TabList::operator=(const TabList& other)
{
    if (this != &other) {
        stops_.insert(stops_.end(), other.stops_.begin(), other.stops_.end());
    } else {
        auto copy = stops_;
        stops_.insert(stops_.end(), copy.begin(), copy.end());
    }
    array_.clear();
    return *this;
}

int TabList::GetTab(int i) const
{
    if (i < 0 || i >= GetNrOfTabs())
        return -1;
    return static_cast<int>(stops_[static_cast<size_t>(i)]);
}

void TabList::Grow(int i)
{
    if (static_cast<size_t>(i) >= stops_.size())
        stops_.resize(static_cast<size_t>(i) + 1, 0);
}

void TabList::SetConstantTab(int i, unsigned position)
{
    if (i < 0)
        return;
    Grow(i);
    stops_[static_cast<size_t>(i)] = position;
}

void TabList::SetExtendingTab(int i, unsigned position)
{
    if (i < 0)
        return;
    Grow(i);
    auto idx = static_cast<size_t>(i);
    if (stops_[idx] >= position)
        return;
    unsigned d = position - stops_[idx];
    stops_[idx] = position;
    // Later stops move by the same distance and keep their spacing: with 10, 20, 30, setting index
    // 0 to 15 gives 15, 25, 35.
    for (size_t k = idx + 1; k < stops_.size(); ++k)
        stops_[k] += d;
}

std::span<const int> TabList::Stops()
{
    array_.assign(stops_.begin(), stops_.end());
    return array_;
}

TabList::operator const int*()
{
    auto s = Stops();
    return s.empty() ? nullptr : s.data();
}
