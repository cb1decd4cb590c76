#pragma once
// Print lines: text with tab characters between columns, escapes ("&P" the
// page number, "&&" one "&"; any other "&" prints as it stands), an
// attribute, a vertical offset and an optional font; and the bitmap and
// drawing lines. Positions and sizes are logical units of the draw context.
#include "Util/DrawObjects.h"
#include "Util/TabList.h"
#include "platform/ui/DrawContext.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum LineAttribute : uint32_t {
    Normal = 0,
    NewPage = 16,     // the line starts a new page
    NewTabList = 256, // the line starts a new tab group
    Centered = 512,   // centred by its width without a draw context
};

class EscCmd {
public:
    EscCmd() = default;
    explicit EscCmd(char code) : code_(code) {}
    // Stores the value and gives the previous one.
    std::string SetValue(const std::string& value);
    std::string GetValue() const { return value_; }
    char GetCode() const { return code_; }
    bool operator==(const EscCmd& other) const { return code_ == other.code_; }

private:
    char code_ = 0;
    std::string value_;
};

// At most one command per code, in the order added.
class EscCmdSet {
public:
    bool IsIn(const EscCmd& cmd) const { return GetRef(cmd) != nullptr; }
    EscCmd* GetRef(const EscCmd& cmd);
    const EscCmd* GetRef(const EscCmd& cmd) const;
    // Adds a copy unless the code is held; the held command keeps its value.
    void Add(const EscCmd& cmd);
    void Clear() { cmds_.clear(); }
    EscCmdSet& operator+(const EscCmd& cmd);
    EscCmdSet& operator+(const EscCmdSet& set);
    size_t Count() const { return cmds_.size(); }

private:
    std::vector<EscCmd> cmds_;
};

class Page;

class Line {
public:
    // The escape character ('&').
    static char escChar;
    // The code of the page-number escape.
    static constexpr char kPageCode = 'P';

    Line() = default;
    Line(const char* text, LineAttribute attribute);
    Line(const Line& other);
    Line& operator=(const Line& other);
    virtual ~Line() = default;

    virtual std::unique_ptr<Line> Clone() const;
    // Without a draw context 0 x 0; with a tab list up to the last tab.
    virtual ui::Size Size(ui::DrawContext* dc);
    virtual void SetTabs(TabList* tabs) { tabs_ = tabs; }
    // Widens the stops of the line's tab list to fit this line's cells.
    virtual void CalcTabs(ui::DrawContext* dc);
    virtual void SetVOffset(int offset) { vOffset_ = offset; }
    virtual int GetVOffset() const { return vOffset_; }
    // Draws the line with its left edge at x and its top at y.
    virtual ui::Size Print(ui::DrawContext* dc, int x, int y);

    // The text with its escapes replaced.
    const std::string& GetString() const { return expanded_; }
    const std::string& GetText() const { return text_; }
    bool IsAttribute(uint32_t attribute) const { return (attribute_ & attribute) != 0; }
    // The commands found in the text, found anew.
    EscCmdSet* InquireEscCmds();
    void SetFont(const ui::LogFont* font);
    bool IsFontAlreadySet() const { return fontSet_; }
    TabList* GetTabs() const { return tabs_; }

protected:
    void SetAttribute(uint32_t attribute) { attribute_ = static_cast<LineAttribute>(attribute); }
    const std::string& Expand();
    int NthCharPos(const std::string& s, int n, char c) const;
    // Number of tab characters in the expanded text.
    int GetNrOfTabs() const;
    ui::Size GetTabbedTextExtent(ui::DrawContext* dc, int n, TabList& tabs);
    bool IsFormatted() const { return formatted_; }
    void SetFormatted(bool formatted) { formatted_ = formatted; }

private:
    friend class Page;
    ui::Size PlainExtent(ui::DrawContext* dc);

    LineAttribute attribute_ = Normal;
    std::unique_ptr<EscCmdSet> escCmds_;
    std::string text_;
    std::string expanded_;
    TabList* tabs_ = nullptr;
    int vOffset_ = 0;
    bool formatted_ = false;
    ui::LogFont font_;
    bool fontSet_ = false;
};

// A bitmap stretched to a size (signed: with the y axis up a negative height
// reaches downward).
class Bitmap : public Line {
public:
    // From the bitmap resource `resourceId`; a missing one draws nothing.
    Bitmap(unsigned resourceId, int width, int height, LineAttribute attribute);
    // Shares the given bitmap.
    Bitmap(const TvBitmap& bitmap, int width, int height, LineAttribute attribute);
    Bitmap(const Bitmap&) = default;
    Bitmap& operator=(const Bitmap&) = default;

    std::unique_ptr<Line> Clone() const override { return std::make_unique<Bitmap>(*this); }
    ui::Size Size(ui::DrawContext*) override;
    void SetTabs(TabList*) override {}
    void CalcTabs(ui::DrawContext*) override {}
    ui::Size Print(ui::DrawContext* dc, int x, int y) override;
    unsigned ResourceId() const { return resourceId_; }

private:
    int width_, height_;
    unsigned resourceId_ = 0;
    TvBitmap bitmap_;
};

// The counted holder of a drawing's object tree.
class DrawingImp {
public:
    int GetRef() const { return refs_; }
    void AddRef() { ++refs_; }
    void Release() { --refs_; }
    TvGObject* GetObject() const { return object_.get(); }

protected:
    explicit DrawingImp(std::unique_ptr<TvGObject> object) : object_(std::move(object)) {}

private:
    friend class Drawing;
    int refs_ = 0;
    std::unique_ptr<TvGObject> object_;
};

// A vector drawing scaled into a size; copies share the object tree.
class Drawing : public Line {
public:
    Drawing(std::unique_ptr<TvGObject> object, int width, int height, LineAttribute attribute);
    Drawing(const Drawing& other);
    Drawing& operator=(const Drawing& other);
    ~Drawing() override;

    std::unique_ptr<Line> Clone() const override { return std::make_unique<Drawing>(*this); }
    ui::Size Size(ui::DrawContext*) override;
    void SetTabs(TabList*) override {}
    void CalcTabs(ui::DrawContext*) override {}
    ui::Size Print(ui::DrawContext* dc, int x, int y) override;
    const DrawingImp* Imp() const { return imp_; }

private:
    void Drop();
    int width_, height_;
    DrawingImp* imp_;
};
