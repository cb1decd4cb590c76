/*
 * Draws a tree of simple shapes whose boxes are fractions of the area around them, so one drawing
 * fits any output size. A composite resolves its own box within the rectangle it receives and
 * hands the result to its children, which do the same, so fractions multiply on the way down.
 * Fonts are looked up the other way, from an object through its parents. The last part loads
 * bitmap bytes from resources and keeps graphics objects behind handles whose copies share one
 * object.
 */
#include "Util/DrawObjects.h"

#include "platform/res/ResourceChain.h"

#include <cmath>

namespace {

constexpr double kOne = static_cast<double>(TvGBoundingBox::Fixed{1} << TvGBoundingBox::kFractionBits);

std::unique_ptr<TvGBoundingBox> MakeBox(float x1, float y1, float x2, float y2)
{
    return std::make_unique<TvGBoundingBox>(x1, y1, x2, y2);
}

} // namespace

TvGBoundingBox::Fixed TvGBoundingBox::ToFixed(float f)
{
    // Truncates towards zero, dropping what is finer than one unit of the fraction.
    return static_cast<Fixed>(std::trunc(static_cast<double>(f) * kOne));
}

float TvGBoundingBox::ToFloat(Fixed v)
{
    return static_cast<float>(static_cast<double>(v) / kOne);
}

TvGBoundingBox::TvGBoundingBox(float x1, float y1, float x2, float y2)
    : p1_{ToFixed(x1), ToFixed(y1)}, p2_{ToFixed(x2), ToFixed(y2)}
{
}

float TvGBoundingBox::X() const { return ToFloat(p1_.x); }
float TvGBoundingBox::Y() const { return ToFloat(p1_.y); }
float TvGBoundingBox::Width() const { return ToFloat(p2_.x - p1_.x); }
float TvGBoundingBox::Height() const { return ToFloat(p2_.y - p1_.y); }

// Scales by the size of outer, then shifts by its corner: x from 0.25 to 0.75 within 100 to 300
// gives 200 * 0.25 + 100 = 150 and 200 * 0.75 + 100 = 250.
ui::Rect TvGBoundingBox::MakeAsInnerOf(const ui::Rect& outer) const
{
    const float W = static_cast<float>(outer.Width());
    const float H = static_cast<float>(outer.Height());
    const float x1 = X(), y1 = Y(), w = Width(), h = Height();
    auto t = [](float v) { return static_cast<int>(std::trunc(v)); };
    return {t(W * x1 + static_cast<float>(outer.left)), t(H * y1 + static_cast<float>(outer.top)),
            t(W * (x1 + w) + static_cast<float>(outer.left)),
            t(H * (y1 + h) + static_cast<float>(outer.top))};
}

// Without a box the object covers the whole rectangle it is drawn in.
TvGObject::TvGObject(std::unique_ptr<TvGBoundingBox> box)
    : box_(box ? std::move(box) : MakeBox(0, 0, 1, 1))
{
}

TvGObject* TvGObject::GetComp(unsigned id)
{
    return id_ == id ? this : nullptr;
}

void TvGObject::Draw(ui::DrawContext&, const ui::Rect&) {}

const ui::LogFont* TvGObject::GetFont() const
{
    // The object's own font wins, then that of the nearest parent; null means that none is set on
    // the way up.
    for (const TvGObject* o = this; o; o = o->parent_)
        if (o->font_)
            return o->font_;
    return nullptr;
}

TvGLine::TvGLine(float x1, float y1, float x2, float y2) : TvGObject(MakeBox(x1, y1, x2, y2)) {}

void TvGLine::Draw(ui::DrawContext& dc, const ui::Rect& rect)
{
    ui::Rect r = Box().MakeAsInnerOf(rect);
    dc.MoveTo(r.left, r.top);
    dc.LineTo(r.right, r.bottom);
}

TvGRectangle::TvGRectangle(float x1, float y1, float x2, float y2) : TvGObject(MakeBox(x1, y1, x2, y2))
{
}

void TvGRectangle::Draw(ui::DrawContext& dc, const ui::Rect& rect)
{
    ui::Rect r = Box().MakeAsInnerOf(rect);
    dc.MoveTo(r.left, r.top);
    dc.LineTo(r.right, r.top);
    dc.LineTo(r.right, r.bottom);
    dc.LineTo(r.left, r.bottom);
    dc.LineTo(r.left, r.top);
}

TvGText::TvGText(std::string text) : text_(std::move(text)), format_(kDefaultFormat) {}

TvGText::TvGText(float x1, float y1, float x2, float y2, std::string text, unsigned format)
    : TvGObject(MakeBox(x1, y1, x2, y2)), text_(std::move(text)), format_(format)
{
}

void TvGText::Draw(ui::DrawContext& dc, const ui::Rect& rect)
{
    ui::Rect r = Box().MakeAsInnerOf(rect);
    // The caller's background mode is put back at the end, so later drawing is not affected.
    bool transparent = dc.IsBkModeTransparent();
    dc.SetBkModeTransparent(true);
    if (const ui::LogFont* f = GetFont()) {
        ui::FontSelection sel(dc, *f);
        dc.DrawText(text_, r, format_);
    } else {
        dc.DrawText(text_, r, format_);
    }
    dc.SetBkModeTransparent(transparent);
}

void TvCompositeGObject::Add(std::unique_ptr<TvGObject> child)
{
    // Done before the move, which leaves child empty; child must not be null.
    child->SetParent(this);
    children_.push_back(std::move(child));
}

TvGObject* TvCompositeGObject::GetComp(unsigned id)
{
    if (GetID() == id)
        return this;
    // Searches depth first in the order of adding, so with duplicate ids the first match is
    // returned.
    for (auto& c : children_)
        if (TvGObject* found = c->GetComp(id))
            return found;
    return nullptr;
}

void TvCompositeGObject::Draw(ui::DrawContext& dc, const ui::Rect& rect)
{
    for (auto& c : children_)
        c->Draw(dc, Box().MakeAsInnerOf(rect));
}

bool BitmapObject::LoadBitmap(unsigned resourceId)
{
    auto bmp = res::ResourceChain::Instance().FindBitmap(resourceId);
    // When the resource is not found, image keeps its former bytes.
    if (!bmp)
        return false;
    image = std::move(bmp->bytes);
    return true;
}

TvGDIObject& TvGDIObject::operator=(const TvGDIObject& other)
{
    imp_ = other.imp_;
    return *this;
}

GdiObject* TvGDIObject::Create()
{
    // The new object goes into an imp of its own, so handles copied earlier keep the one they
    // shared.
    std::shared_ptr<TvGDIObjectImp> imp = MakeTvGDIObjectImp();
    imp->object_ = imp->MakeGDIObject();
    imp_ = std::move(imp);
    return imp_->object_.get();
}
