#pragma once
// Tab stops of print lines: "extending" stops that only grow (a column as
// wide as its widest cell plus the offset) and "constant" ones.
#include <span>
#include <vector>

class TabList {
public:
    explicit TabList(int offset = 1) : offset_(offset) {}
    TabList(const TabList& other) : stops_(other.stops_), offset_(other.offset_) {}
    TabList(int count, const int* stops, int offset);

    // Appends the other list's stops; keeps this list's offset.
    TabList& operator=(const TabList& other);

    // Stop i, or -1 when there is none.
    int GetTab(int i) const;
    int GetNrOfTabs() const { return static_cast<int>(stops_.size()); }
    int GetOffset() const { return offset_; }
    // A negative index is ignored.
    void SetConstantTab(int i, unsigned position);
    void SetExtendingTab(int i, unsigned position);

    // The stops as ints for the draw context's tabbed-text functions.
    std::span<const int> Stops();
    // The same as a pointer; null for an empty list. Valid until the next
    // conversion, assignment or destruction.
    operator const int*();

private:
    void Grow(int i);
    std::vector<unsigned> stops_;
    std::vector<int> array_;
    int offset_;
};
