#pragma once
// The line printer: divides print lines into pages by their heights, with a
// header and a footer on every page, replaces "&P" with the page number,
// computes the tab stops of each tab group and prints a page on a draw
// context. The layout reads the direction of the y axis from the sign of
// the page rectangle's height.
#include "Util/Line.h"
#include "platform/ui/DrawContext.h"

#include <memory>
#include <string>
#include <vector>

// Collects the expanded texts of the lines handed to it.
class LinePrinterBase {
public:
    virtual ~LinePrinterBase() = default;
    virtual bool AddLine(Line& line);
    const std::vector<std::string>& GetArrayOfStrings() const { return strings_; }
    std::string Dump() const;

private:
    std::vector<std::string> strings_;
};

// A header or footer: left part, tab, centre part (centred on the output
// width), tab, right part (flush with its right end). Owns its tab list.
class BorderLine : public Line {
public:
    BorderLine() = default;
    explicit BorderLine(const char* text) : Line(text, Normal) {}
    BorderLine(const BorderLine& other);
    explicit BorderLine(const Line& line);
    BorderLine& operator=(const BorderLine& other);
    ~BorderLine() override = default;

    std::unique_ptr<Line> Clone() const override { return std::make_unique<BorderLine>(*this); }
    // Takes ownership of `tabs`.
    void SetTabs(TabList* tabs) override;
    using Line::CalcTabs;
    // The constant stops of the centre and right parts for that width.
    TabList CalcTabs(ui::DrawContext* dc, int width);

private:
    void CopyOwnTabs();
    std::unique_ptr<TabList> ownTabs_;
};

using LineList = std::vector<std::unique_ptr<Line>>;

class Page {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    Page(int number, const ui::Rect& rect, const BorderLine& header, const BorderLine& footer,
         size_t start = npos, size_t end = npos);

    void SetNr(int n) { number_ = n; }
    int GetNr() const { return number_; }
    const ui::Rect& GetRect() const { return rect_; }
    bool SetHeader(const BorderLine& header);
    bool SetFooter(const BorderLine& footer);
    BorderLine* GetHeader() const { return header_.get(); }
    BorderLine* GetFooter() const { return footer_.get(); }
    // Lines are named by their index in the printer's list.
    void SetStartLine(size_t i) { start_ = i; }
    void SetEndLine(size_t i) { end_ = i; }
    size_t GetStartLine() const { return start_; }
    size_t GetEndLine() const { return end_; }
    int GetNrOfLines() const { return nrOfLines_; }

    bool IsFormatted(const LineList& lines) const;
    bool GatherLines(ui::DrawContext* dc, const LineList& lines, size_t start);
    void SetEscValues(EscCmdSet* set) const;
    bool Expand(LineList& lines);
    TabList* CalcTabs(ui::DrawContext* dc, const ui::Rect& outputRect, LineList& lines,
                      TabList* current, std::vector<std::unique_ptr<TabList>>& tabLists,
                      int offset);
    bool Print(ui::DrawContext* dc, LineList& lines);

private:
    bool HasLines(const LineList& lines) const;
    int number_;
    ui::Rect rect_;
    std::unique_ptr<BorderLine> header_;
    std::unique_ptr<BorderLine> footer_;
    size_t start_, end_;
    int nrOfLines_ = 0;
};

class LinePrinter : public LinePrinterBase {
public:
    // The output rectangle starts as the whole printable area. The caller
    // sets the mapping mode before.
    explicit LinePrinter(ui::DrawContext* dc);
    LinePrinter(const LinePrinter&) = delete;
    LinePrinter& operator=(const LinePrinter&) = delete;

    bool SetOutputRect(const ui::Rect& rect);
    const ui::Rect& GetOutputRect() const { return outputRect_; }
    int SetTabOffset(int offset);
    bool SetHeader(const Line& line);
    bool SetFooter(const Line& line);
    // Keeps a copy of the line.
    bool AddLine(Line& line) override;

    // Divides the lines into pages; the number of the last page, 0 without
    // lines. The division is kept while no line is added.
    int GetNrOfPages();
    // Prints page `number`; false when there is no such page.
    bool PrintPage(int number);

    void CalcTabs(int offset);
    Page* GetPage(int number);
    int DivideInPages();
    bool Expand();

    const LineList& Lines() const { return lines_; }
    size_t NrOfPageObjects() const { return pages_.size(); }

private:
    ui::Rect PageRect() const;
    void Invalidate() { tabsReady_ = false; }

    ui::DrawContext* dc_;
    LineList lines_;
    std::vector<std::unique_ptr<Page>> pages_;
    std::vector<std::unique_ptr<TabList>> tabLists_;
    std::unique_ptr<BorderLine> header_;
    std::unique_ptr<BorderLine> footer_;
    ui::Rect outputRect_;
    int tabOffset_ = 1;
    bool divided_ = false;  // the pages cover every line
    bool tabsReady_ = false; // page numbers and tab stops are up to date
};
