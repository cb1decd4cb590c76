/*
 * Holds one printable line and measures and prints it through a draw context; bitmaps and drawings
 * are lines of a fixed size. A text line passes through stages: InquireEscCmds collects its
 * escapes, the caller fills in their values, and Expand writes the result to expanded_, which
 * measuring, tab calculation and printing use. Expansion therefore has to come before tabs are
 * calculated. The tab list is reached through a plain pointer, so several lines can share the same
 * columns and the list must outlive their use of it.
 */
#include "Util/Line.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

// Shared by all lines; a change affects texts that are expanded afterwards.
char Line::escChar = '&';

std::string EscCmd::SetValue(const std::string& value)
{
    std::string previous = std::move(value_);
    value_ = value;
    return previous;
}

EscCmd* EscCmdSet::GetRef(const EscCmd& cmd)
{
    auto it = std::find(cmds_.begin(), cmds_.end(), cmd);
    // The pointer leads into cmds_, so do not hold it across a later Add or Clear.
    return it == cmds_.end() ? nullptr : &*it;
}

const EscCmd* EscCmdSet::GetRef(const EscCmd& cmd) const
{
    auto it = std::find(cmds_.begin(), cmds_.end(), cmd);
    return it == cmds_.end() ? nullptr : &*it;
}

void EscCmdSet::Add(const EscCmd& cmd)
{
    // Duplicates are dropped: a text with two page codes has one entry, whose value serves both
    // places.
    if (!IsIn(cmd))
        cmds_.push_back(cmd);
}

// Changes the left operand and returns it, unlike the usual + that makes a new value.
EscCmdSet& EscCmdSet::operator+(const EscCmd& cmd)
{
    Add(cmd);
    return *this;
}

EscCmdSet& EscCmdSet::operator+(const EscCmdSet& set)
{
    // Adding a set to itself would bring nothing new, and the loop would walk the list it adds to.
    if (&set != this)
        for (const auto& c : set.cmds_)
            Add(c);
    return *this;
}

// A null text counts as empty. expanded_ starts as the raw text, so a line can be measured before
// it is expanded.
Line::Line(const char* text, LineAttribute attribute)
    : attribute_(attribute), text_(text ? text : ""), expanded_(text_)
{
}

// The collected escapes are not copied; the copy gathers its own in InquireEscCmds. The tab list
// is shared, as just the pointer is copied.
Line::Line(const Line& other)
    : attribute_(other.attribute_), text_(other.text_), expanded_(other.expanded_),
      tabs_(other.tabs_), vOffset_(other.vOffset_), formatted_(other.formatted_),
      font_(other.font_), fontSet_(other.fontSet_)
{
}

Line& Line::operator=(const Line& other)
{
    if (this != &other) {
        attribute_ = other.attribute_;
        // These belong to the old text and would give wrong values for the new one.
        escCmds_.reset();
        text_ = other.text_;
        expanded_ = other.expanded_;
        tabs_ = other.tabs_;
        vOffset_ = other.vOffset_;
        formatted_ = other.formatted_;
        font_ = other.font_;
        fontSet_ = other.fontSet_;
    }
    return *this;
}

std::unique_ptr<Line> Line::Clone() const
{
    return std::make_unique<Line>(*this);
}

// The returned set stays owned by the line and is emptied by the next call, so values have to be
// set between this call and Expand.
EscCmdSet* Line::InquireEscCmds()
{
    if (escCmds_)
        escCmds_->Clear();
    else
        escCmds_ = std::make_unique<EscCmdSet>();
    // Only "&P" and "&&" are escapes; a pair is consumed as a whole.
    for (size_t i = 0; i + 1 < text_.size(); ++i) {
        if (text_[i] != escChar)
            continue;
        char next = text_[i + 1];
        if (next == kPageCode || next == escChar) {
            escCmds_->Add(EscCmd(next));
            // Without this step "&&P" would also be read as a page code from its second sign.
            ++i;
        }
    }
    return escCmds_.get();
}

// With the page value 3, "A&&B &P" becomes "A&B 3". A single sign before another character is
// copied as it stands, and a page code without a collected value yields nothing.
const std::string& Line::Expand()
{
    expanded_.clear();
    for (size_t i = 0; i < text_.size(); ++i) {
        char c = text_[i];
        char next = i + 1 < text_.size() ? text_[i + 1] : '\0';
        if (c == escChar && next == escChar) {
            expanded_ += escChar;
            ++i;
        } else if (c == escChar && next == kPageCode) {
            if (escCmds_)
                if (const EscCmd* cmd = escCmds_->GetRef(EscCmd(kPageCode)))
                    expanded_ += cmd->GetValue();
            ++i;
        } else {
            expanded_ += c;
        }
    }
    return expanded_;
}

// n counts from 1 and the result from 0: in "a\tb\tc" the second tab is at 3. Returns -1 when
// there are fewer than n.
int Line::NthCharPos(const std::string& s, int n, char c) const
{
    if (n < 1)
        return -1;
    size_t pos = std::string::npos;
    for (int k = 0; k < n; ++k) {
        pos = s.find(c, pos == std::string::npos ? 0 : pos + 1);
        if (pos == std::string::npos)
            return -1;
    }
    return static_cast<int>(pos);
}

int Line::GetNrOfTabs() const
{
    return static_cast<int>(std::count(expanded_.begin(), expanded_.end(), '\t'));
}

void Line::SetFont(const ui::LogFont* font)
{
    // Null keeps the font set before.
    if (!font)
        return;
    font_ = *font;
    fontSet_ = true;
}

ui::Size Line::PlainExtent(ui::DrawContext* dc)
{
    if (!fontSet_)
        return dc->GetTextExtent(expanded_);
    ui::FontSelection sel(*dc, font_);
    return dc->GetTextExtent(expanded_);
}

ui::Size Line::Size(ui::DrawContext* dc)
{
    if (!dc)
        return {};
    if (!tabs_)
        return PlainExtent(dc);
    return GetTabbedTextExtent(dc, GetNrOfTabs(), *tabs_);
}

ui::Size Line::GetTabbedTextExtent(ui::DrawContext* dc, int n, TabList& tabs)
{
    // Being optional, the selection can depend on fontSet_ and still last until the function
    // returns; inside the if it would end before the measuring.
    std::optional<ui::FontSelection> sel;
    if (fontSet_)
        sel.emplace(*dc, font_);
    int p = NthCharPos(expanded_, n, '\t');
    if (p >= 1) {
        std::string_view prefix(expanded_.data(), static_cast<size_t>(p));
        // Text before the first tab contains no tab. Before tab n stand n - 1 tabs, which need the
        // first n - 1 stops.
        if (n == 1)
            return dc->GetTextExtent(prefix);
        auto stops = tabs.Stops();
        return dc->GetTabbedTextExtent(prefix, stops.first(std::min<size_t>(stops.size(),
                                                                            static_cast<size_t>(n - 1))));
    }
    if (expanded_.find('\t') != std::string::npos)
        return dc->GetTabbedTextExtent(expanded_, tabs.Stops());
    return dc->GetTextExtent(expanded_);
}

// Goes from left to right because the width before tab n depends on stops already set for the tabs
// in front of it. A first column 60 wide with an offset of 20 asks for stop 0 at 80. A text that
// starts with a tab sets no stops.
void Line::CalcTabs(ui::DrawContext* dc)
{
    if (!tabs_ || !dc)
        return;
    for (int n = 1; NthCharPos(expanded_, n, '\t') >= 1; ++n) {
        int w = GetTabbedTextExtent(dc, n, *tabs_).cx;
        tabs_->SetExtendingTab(n - 1, static_cast<unsigned>(std::max(0, w + tabs_->GetOffset())));
    }
}

ui::Size Line::Print(ui::DrawContext* dc, int x, int y)
{
    if (!dc)
        return {};
    std::optional<ui::FontSelection> sel;
    if (fontSet_)
        sel.emplace(*dc, font_);
    std::span<const int> stops;
    if (tabs_)
        stops = tabs_->Stops();
    return dc->TabbedTextOut(x, y, expanded_, stops, x);
}

Bitmap::Bitmap(unsigned resourceId, int width, int height, LineAttribute attribute)
    : Line("", attribute), width_(width), height_(height), resourceId_(resourceId)
{
    bitmap_.Create()->LoadBitmap(resourceId);
}

Bitmap::Bitmap(const TvBitmap& bitmap, int width, int height, LineAttribute attribute)
    : Line("", attribute), width_(width), height_(height), bitmap_(bitmap)
{
}

// The sign of width_ and height_ matters to Print, where a negative value turns the target
// rectangle round; layout needs the plain size.
ui::Size Bitmap::Size(ui::DrawContext*)
{
    return {std::abs(width_), std::abs(height_)};
}

ui::Size Bitmap::Print(ui::DrawContext* dc, int x, int y)
{
    const BitmapObject* b = bitmap_.GetBitmap();
    // An empty image is not drawn, but its size is still returned so that the lines below keep
    // their place.
    if (dc && b && !b->IsEmpty())
        dc->StretchBitmap(b->image, ui::Rect{x, y, x + width_, y + height_});
    return Size(dc);
}

Drawing::Drawing(std::unique_ptr<TvGObject> object, int width, int height, LineAttribute attribute)
    : Line("", attribute), width_(width), height_(height), imp_(new DrawingImp(std::move(object)))
{
    imp_->AddRef();
}

// Copies share one imp, and each Drawing holds one reference to it.
Drawing::Drawing(const Drawing& other)
    : Line(other), width_(other.width_), height_(other.height_), imp_(other.imp_)
{
    imp_->AddRef();
}

Drawing& Drawing::operator=(const Drawing& other)
{
    if (this != &other) {
        Line::operator=(other);
        // The new reference is taken before the old one is given up, so the shared imp is held
        // throughout.
        other.imp_->AddRef();
        Drop();
        imp_ = other.imp_;
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

Drawing::~Drawing()
{
    Drop();
}

void Drawing::Drop()
{
    imp_->Release();
    // The last Drawing to let go deletes the shared imp.
    if (imp_->GetRef() == 0)
        delete imp_;
}

ui::Size Drawing::Size(ui::DrawContext*)
{
    return {std::abs(width_), std::abs(height_)};
}

ui::Size Drawing::Print(ui::DrawContext* dc, int x, int y)
{
    if (dc) {
        ui::Rect r{x, y, x + width_, y + height_};
        // Clears the area first, as the objects draw just their lines and text; without an object
        // a white rectangle remains.
        dc->FillSolidRect(r, ui::kWhite);
        if (TvGObject* o = imp_->GetObject())
            o->Draw(*dc, r);
    }
    return Size(dc);
}
