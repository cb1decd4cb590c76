/*
 * Divides a list of lines into pages and prints them page by page. LinePrinter owns copies of the
 * lines, while a Page holds a range of indexes into that list and its own header and footer.
 * PrintPage drives the order: divide into pages, expand the escapes, calculate the tabs, then
 * print. Expansion needs the page numbers from the division, and tabs need the widths of the
 * expanded text. The flags divided_ and tabsReady_ let later calls skip finished steps, and the
 * formatted flags of lines show which pages still hold.
 */
#include "Util/LinePrinter.h"

#include <cstdlib>
#include <string_view>

// --- LinePrinterBase -------------------------------------------------------

bool LinePrinterBase::AddLine(Line& line)
{
    strings_.push_back(line.GetString());
    return true;
}

std::string LinePrinterBase::Dump() const
{
    if (strings_.empty())
        return "LinePrinterBase\n";
    std::string out;
    // The break goes in front, so "a" and "b" give "\na\nb".
    for (const auto& s : strings_)
        out += "\n" + s;
    return out;
}

// --- BorderLine ------------------------------------------------------------

BorderLine::BorderLine(const BorderLine& other) : Line(other)
{
    CopyOwnTabs();
}

BorderLine::BorderLine(const Line& line) : Line(line)
{
    CopyOwnTabs();
}

BorderLine& BorderLine::operator=(const BorderLine& other)
{
    if (this != &other) {
        Line::operator=(other);
        CopyOwnTabs();
    }
    return *this;
}

// Has to run after Line has been copied, since it reads the pointer taken over from the source.
// The new list is built before the old one is freed.
void BorderLine::CopyOwnTabs()
{
    // The copied pointer belongs to the source; hold a list of our own.
    TabList* source = GetTabs();
    ownTabs_ = source ? std::make_unique<TabList>(*source) : nullptr;
    Line::SetTabs(ownTabs_.get());
}

// Takes ownership, so the list must come from new and must not belong to anyone else; null removes
// the present one.
void BorderLine::SetTabs(TabList* tabs)
{
    ownTabs_.reset(tabs);
    Line::SetTabs(tabs);
}

// Lays out "left\tcentre\tright" across width. With one tab the second part is centred; with two,
// the middle part is centred and the last ends at the right edge. For a width of 1000, a centre of
// 200 starts at (1000 - 200) / 2 = 400 and a right part of 150 at 850. Without a tab, or with one
// at the very start, no stops are set.
TabList BorderLine::CalcTabs(ui::DrawContext* dc, int width)
{
    TabList list(1);
    const std::string& s = GetString();
    int p1 = NthCharPos(s, 1, '\t');
    if (p1 < 1 || !dc)
        return list;
    int p2 = NthCharPos(s, 2, '\t');
    auto w = [dc](std::string_view part) { return dc->GetTextExtent(part).cx; };
    std::string_view text(s);
    if (p2 < 0) {
        list.SetConstantTab(0, static_cast<unsigned>((width - w(text.substr(p1 + 1))) / 2));
    } else {
        auto centre = text.substr(p1 + 1, static_cast<size_t>(p2 - p1 - 1));
        list.SetConstantTab(0, static_cast<unsigned>((width - w(centre)) / 2));
        list.SetConstantTab(1, static_cast<unsigned>(width - w(text.substr(p2 + 1))));
    }
    return list;
}

// --- Page ------------------------------------------------------------------

Page::Page(int number, const ui::Rect& rect, const BorderLine& header, const BorderLine& footer,
           size_t start, size_t end)
    : number_(number), rect_(rect), header_(std::make_unique<BorderLine>(header)),
      footer_(std::make_unique<BorderLine>(footer)), start_(start), end_(end)
{
}

bool Page::SetHeader(const BorderLine& header)
{
    // A copy for this page alone, since the page number is written into its expanded text.
    header_ = std::make_unique<BorderLine>(header);
    return true;
}

bool Page::SetFooter(const BorderLine& footer)
{
    footer_ = std::make_unique<BorderLine>(footer);
    return true;
}

bool Page::HasLines(const LineList& lines) const
{
    // Both ends are inclusive and must lie within the list, so an empty list fails.
    return start_ < lines.size() && end_ < lines.size() && start_ <= end_;
}

// A page holds as long as its header, footer and lines are still marked formatted and the count
// from GatherLines matches the range. DivideInPages uses this to find where to start again, and
// Print to refuse an outdated page.
bool Page::IsFormatted(const LineList& lines) const
{
    if ((header_ && !header_->IsFormatted()) || (footer_ && !footer_->IsFormatted()))
        return false;
    if (!HasLines(lines))
        return false;
    for (size_t i = start_; i <= end_; ++i)
        if (!lines[i]->IsFormatted())
            return false;
    return static_cast<int>(end_ - start_ + 1) == nrOfLines_;
}

// Header and footer take their height first, and lines fill what is left. With a body of 100,
// borders of 10 each and lines of 12, six lines reach 20 + 72 = 92; a seventh would make 104 and
// goes to the next page.
bool Page::GatherLines(ui::DrawContext* dc, const LineList& lines, size_t start)
{
    if (start >= lines.size())
        return false;
    start_ = start;
    // The height is negative when y grows upwards, so its size is taken.
    const int body = std::abs(rect_.Height());
    int used = 0;
    for (BorderLine* b : {header_.get(), footer_.get()}) {
        if (b) {
            used += b->Size(dc).cy + b->GetVOffset();
            b->SetFormatted(true);
        }
    }
    int count = 0;
    size_t i = start;
    end_ = start;
    for (;;) {
        Line& line = *lines[i];
        int hv = line.Size(dc).cy + line.GetVOffset();
        if (used + hv > body) {
            // A line taller than an empty page goes alone on its page and is
            // printed clipped; it is counted like any other line, so the
            // page stays laid out.
            if (count == 0) {
                line.SetFormatted(true);
                count = 1;
                end_ = i;
            }
            break;
        }
        used += hv;
        line.SetFormatted(true);
        ++count;
        end_ = i;
        // Tested from the second line on, so a page may begin with a NewPage line without leaving
        // an empty page before it.
        if (++i >= lines.size() || lines[i]->IsAttribute(NewPage))
            break;
    }
    nrOfLines_ = count;
    return true;
}

void Page::SetEscValues(EscCmdSet* set) const
{
    if (!set)
        return;
    // Texts without a page code have no such entry and are left alone.
    if (EscCmd* p = set->GetRef(EscCmd(Line::kPageCode)))
        p->SetValue(std::to_string(number_));
}

bool Page::Expand(LineList& lines)
{
    auto expand = [this](Line& l) {
        // A text without an escape that stands expanded already stays as
        // it is: most lines of a long report.
        if (l.text_.find(Line::escChar) == std::string::npos && l.expanded_ == l.text_)
            return;
        // The order matters: the first call empties the values, the second sets the page number,
        // and Expand then reads it.
        SetEscValues(l.InquireEscCmds());
        l.Expand();
    };
    if (header_)
        expand(*header_);
    if (footer_)
        expand(*footer_);
    if (!HasLines(lines))
        return false;
    for (size_t i = start_; i <= end_; ++i)
        expand(*lines[i]);
    return true;
}

// The list in current carries on from page to page, so columns line up across page breaks; the
// return value is meant for the next page. A NewTabList line, or a null current, starts another
// list. The lists belong to tabLists, and the lines merely point to them.
TabList* Page::CalcTabs(ui::DrawContext* dc, const ui::Rect& outputRect, LineList& lines,
                        TabList* current, std::vector<std::unique_ptr<TabList>>& tabLists,
                        int offset)
{
    for (BorderLine* b : {header_.get(), footer_.get()}) {
        if (b) {
            auto list = std::make_unique<TabList>(offset);
            *list = b->CalcTabs(dc, std::abs(outputRect.Width()));
            // The border line takes over the list, hence release.
            b->SetTabs(list.release());
        }
    }
    if (!HasLines(lines))
        return nullptr;
    for (size_t i = start_; i <= end_; ++i) {
        Line& line = *lines[i];
        if (line.IsAttribute(NewTabList) || !current) {
            tabLists.push_back(std::make_unique<TabList>(offset));
            current = tabLists.back().get();
        }
        line.SetTabs(current);
        // May move stops that earlier lines of the same list share, so printing has to wait until
        // the whole list is done.
        line.CalcTabs(dc);
    }
    return current;
}

bool Page::Print(ui::DrawContext* dc, LineList& lines)
{
    if (!dc || !IsFormatted(lines))
        return false;
    // With y growing upwards the page height is negative: a page from 0 to -1000 gives dir = -1,
    // and heights are subtracted on the way down.
    const int dir = rect_.Height() >= 0 ? 1 : -1;
    const int left = rect_.left;
    int y = rect_.top;
    // Cuts off a line that is taller than the page; ResetClip below must follow before returning.
    dc->SetClipRect(rect_);
    if (header_) {
        y += dir * header_->Print(dc, left, y).cy;
        y += dir * header_->GetVOffset();
    }
    for (size_t i = start_; i <= end_; ++i) {
        Line& line = *lines[i];
        int x = left;
        if (line.IsAttribute(Centered))
            x = left + (rect_.Width() - line.Size(nullptr).cx) / 2;
        y += dir * line.Print(dc, x, y).cy;
        y += dir * line.GetVOffset();
    }
    if (footer_) {
        // Measured from the bottom edge, so the footer stays in place however full the page is.
        y = rect_.bottom - dir * footer_->Size(dc).cy;
        footer_->Print(dc, left, y);
    }
    dc->ResetClip();
    return true;
}

// --- LinePrinter -----------------------------------------------------------

LinePrinter::LinePrinter(ui::DrawContext* dc) : dc_(dc)
{
    // By default the whole device area is used, converted to logical units.
    if (dc_)
        outputRect_ = dc_->DPtoLP(ui::Rect{0, 0, dc_->HorzRes(), dc_->VertRes()});
}

bool LinePrinter::SetOutputRect(const ui::Rect& rect)
{
    outputRect_ = rect;
    Invalidate();
    return true;
}

int LinePrinter::SetTabOffset(int offset)
{
    int previous = tabOffset_;
    tabOffset_ = offset;
    Invalidate();
    return previous;
}

bool LinePrinter::SetHeader(const Line& line)
{
    // A copy is kept, so the caller's line may change or go away afterwards.
    header_ = std::make_unique<BorderLine>(line);
    Invalidate();
    return true;
}

bool LinePrinter::SetFooter(const Line& line)
{
    footer_ = std::make_unique<BorderLine>(line);
    Invalidate();
    return true;
}

bool LinePrinter::AddLine(Line& line)
{
    lines_.push_back(line.Clone());
    // Makes the next division look at the list again instead of returning the old page count.
    divided_ = false;
    Invalidate();
    return true;
}

int LinePrinter::GetNrOfPages()
{
    return DivideInPages();
}

// Compares in device units, where a normalized rectangle can be cut with the printable area
// whatever the mapping mode, and converts back. If nothing is left, the full printable area is
// used. Needs a draw context.
ui::Rect LinePrinter::PageRect() const
{
    const ui::Rect printable{0, 0, dc_->HorzRes(), dc_->VertRes()};
    ui::Rect r = ui::Intersect(dc_->LPtoDP(outputRect_).Normalized(), printable);
    if (r.IsEmpty())
        r = printable;
    return dc_->DPtoLP(r);
}

// Returns the number of the last page, or 0 without a draw context or lines. Pages that still hold
// are kept, and work starts behind them.
int LinePrinter::DivideInPages()
{
    if (!dc_)
        return 0;
    if (divided_)
        return pages_.empty() ? 0 : pages_.back()->GetNr();

    int number = 0;
    size_t start = 0;
    auto stale = pages_.begin();
    while (stale != pages_.end() && (*stale)->IsFormatted(lines_))
        ++stale;
    if (stale != pages_.end()) {
        // Lay out again from the first page that no longer holds.
        number = (*stale)->GetNr() - 1;
        // If page 3 is the first stale one, number is 2 and the loop below counts on to 3. Both
        // values are read before the erase, which makes stale invalid.
        start = (*stale)->GetStartLine();
        pages_.erase(stale, pages_.end());
    } else if (pages_.empty()) {
        if (lines_.empty())
            return 0;
    } else {
        const Page& last = *pages_.back();
        // The kept pages already reach the end of the list, so nothing is left to lay out;
        // otherwise division continues behind the last page.
        if (last.GetEndLine() + 1 >= lines_.size()) {
            divided_ = true;
            return last.GetNr();
        }
        number = last.GetNr();
        start = last.GetEndLine() + 1;
    }
    Invalidate();
    const BorderLine empty;
    // GatherLines takes at least one line, even one that is too tall, so start moves forward and
    // the loop ends.
    for (;;) {
        auto page = std::make_unique<Page>(++number, PageRect(), header_ ? *header_ : empty,
                                           footer_ ? *footer_ : empty);
        page->GatherLines(dc_, lines_, start);
        size_t next = page->GetEndLine() + 1;
        pages_.push_back(std::move(page));
        if (next >= lines_.size())
            break;
        start = next;
    }
    divided_ = true;
    return number;
}

bool LinePrinter::Expand()
{
    DivideInPages();
    for (auto& p : pages_)
        if (!p->Expand(lines_))
            return false;
    return true;
}

// Builds the tab lists anew for the whole document. Lines still point to the cleared lists until
// the loop over the pages gives them new ones.
void LinePrinter::CalcTabs(int offset)
{
    Expand();
    tabLists_.clear();
    tabLists_.push_back(std::make_unique<TabList>(offset));
    TabList* current = tabLists_.back().get();
    for (auto& p : pages_)
        current = p->CalcTabs(dc_, outputRect_, lines_, current, tabLists_, offset);
}

Page* LinePrinter::GetPage(int number)
{
    // The pointer belongs to pages_ and ends with the page when a later division erases it.
    for (auto& p : pages_)
        if (p->GetNr() == number)
            return p.get();
    return nullptr;
}

bool LinePrinter::PrintPage(int number)
{
    if (!dc_)
        return false;
    DivideInPages();
    // Done for all pages even when one is printed, because columns can continue over page breaks
    // and take their width from lines on other pages.
    if (!tabsReady_) {
        CalcTabs(tabOffset_);
        tabsReady_ = true;
    }
    Page* page = GetPage(number);
    // An unknown page number gives false, as does a page that is no longer formatted.
    return page && page->Print(dc_, lines_);
}
