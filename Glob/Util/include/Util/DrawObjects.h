#pragma once
// Vector drawing objects placed by fractions of their parent's rectangle,
// and counted handles of shared graphics objects (bitmaps).
#include "platform/ui/DrawContext.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A box as fractions of the parent rectangle; 0 is the parent's left (top)
// edge, 1 its right (bottom) edge. Fixed point with 31 fraction bits in 64
// bits, so 1.0 and values beyond it are held exactly.
class TvGBoundingBox {
public:
    TvGBoundingBox(float x1, float y1, float x2, float y2);

    float X() const;
    float Y() const;
    float Width() const;
    float Height() const;
    // The box placed in `outer`.
    ui::Rect MakeAsInnerOf(const ui::Rect& outer) const;

    static constexpr int kFractionBits = 31;
    using Fixed = int64_t;
    static Fixed ToFixed(float f);
    static float ToFloat(Fixed v);

protected:
    struct FixedPoint {
        Fixed x, y;
    };
    TvGBoundingBox(FixedPoint p1, FixedPoint p2) : p1_(p1), p2_(p2) {}
    FixedPoint P1() const { return p1_; }
    FixedPoint P2() const { return p2_; }

private:
    FixedPoint p1_, p2_;
};

class TvGObject {
public:
    virtual ~TvGObject() = default;
    TvGObject(const TvGObject&) = delete;
    TvGObject& operator=(const TvGObject&) = delete;

    unsigned GetID() const { return id_; }
    void SetID(unsigned id) { id_ = id; }
    void SetParent(TvGObject* parent) { parent_ = parent; }
    TvGObject* GetParent() const { return parent_; }
    const TvGBoundingBox& Box() const { return *box_; }

    virtual bool IsComposite() const { return false; }
    virtual TvGObject* GetComp(unsigned id);
    // Draws the object inside `rect`.
    virtual void Draw(ui::DrawContext& dc, const ui::Rect& rect);

    // Borrowed; must outlive the drawing.
    void SetFont(const ui::LogFont* font) { font_ = font; }
    // The object's font, else the nearest ancestor's, else null.
    const ui::LogFont* GetFont() const;

protected:
    explicit TvGObject(std::unique_ptr<TvGBoundingBox> box = nullptr);
    void BaseDraw(ui::DrawContext& dc, const ui::Rect& rect) { Draw(dc, rect); }

private:
    unsigned id_ = 0;
    TvGObject* parent_ = nullptr;
    std::unique_ptr<TvGBoundingBox> box_;
    const ui::LogFont* font_ = nullptr;
};

class TvGLine : public TvGObject {
public:
    TvGLine(float x1, float y1, float x2, float y2);
    void Draw(ui::DrawContext& dc, const ui::Rect& rect) override;
};

class TvGHLine : public TvGLine {
public:
    explicit TvGHLine(float y) : TvGLine(0, y, 1, y) {}
};

class TvGVLine : public TvGLine {
public:
    explicit TvGVLine(float x) : TvGLine(x, 0, x, 1) {}
};

class TvGRectangle : public TvGObject {
public:
    TvGRectangle() = default;
    TvGRectangle(float x1, float y1, float x2, float y2);
    void Draw(ui::DrawContext& dc, const ui::Rect& rect) override;
};

class TvGText : public TvGObject {
public:
    static constexpr unsigned kDefaultFormat = ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE;
    explicit TvGText(std::string text);
    TvGText(float x1, float y1, float x2, float y2, std::string text, unsigned format);
    void Draw(ui::DrawContext& dc, const ui::Rect& rect) override;

private:
    std::string text_;
    unsigned format_;
};

class TvCompositeGObject : public TvGObject {
public:
    explicit TvCompositeGObject(std::unique_ptr<TvGBoundingBox> box = nullptr)
        : TvGObject(std::move(box))
    {
    }
    // Takes ownership of the child.
    void Add(std::unique_ptr<TvGObject> child);
    bool IsComposite() const override { return true; }
    TvGObject* GetComp(unsigned id) override;
    void Draw(ui::DrawContext& dc, const ui::Rect& rect) override;

private:
    std::vector<std::unique_ptr<TvGObject>> children_;
};

// Graphics objects that handles share.
class GdiObject {
public:
    virtual ~GdiObject() = default;
};

// An image, kept encoded (BMP, PNG ...); empty when nothing was loaded.
class BitmapObject : public GdiObject {
public:
    // From a bitmap resource of the look-up chain; false when there is none.
    bool LoadBitmap(unsigned resourceId);
    bool IsEmpty() const { return image.empty(); }
    std::vector<uint8_t> image;
};

class TvGDIObjectImp {
public:
    virtual ~TvGDIObjectImp() = default;
    virtual std::unique_ptr<GdiObject> MakeGDIObject() = 0;

private:
    std::unique_ptr<GdiObject> object_;
    friend class TvGDIObject;
};

class TvBitmapImp : public TvGDIObjectImp {
public:
    std::unique_ptr<GdiObject> MakeGDIObject() override { return std::make_unique<BitmapObject>(); }
};

// A counted handle: copies share one implementation and its object, which
// goes with the last handle.
class TvGDIObject {
public:
    TvGDIObject() = default;
    TvGDIObject(const TvGDIObject& other) = default;
    virtual ~TvGDIObject() = default;
    virtual TvGDIObject& operator=(const TvGDIObject& other);

    // Makes a fresh implementation and gives its (empty) object.
    GdiObject* Create();
    GdiObject* GetObject() const { return imp_ ? imp_->object_.get() : nullptr; }
    long UseCount() const { return imp_.use_count(); }

protected:
    virtual std::unique_ptr<TvGDIObjectImp> MakeTvGDIObjectImp() = 0;

private:
    std::shared_ptr<TvGDIObjectImp> imp_;
};

class TvBitmap : public TvGDIObject {
public:
    TvBitmap() = default;
    TvBitmap(const TvBitmap&) = default;
    TvBitmap& operator=(const TvBitmap& other)
    {
        TvGDIObject::operator=(other);
        return *this;
    }
    BitmapObject* Create() { return static_cast<BitmapObject*>(TvGDIObject::Create()); }
    BitmapObject* GetBitmap() const { return static_cast<BitmapObject*>(GetObject()); }

protected:
    std::unique_ptr<TvGDIObjectImp> MakeTvGDIObjectImp() override
    {
        return std::make_unique<TvBitmapImp>();
    }
};
