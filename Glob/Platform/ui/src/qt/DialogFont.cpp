/*
 * Turns the face name and point size of a dialog template into a Qt font, and measures a font for
 * the dialog's base units. DialogFont asks DialogFontFamily for a substitute family, replaces that
 * with the fallback when it is not installed, and sets the size in pixels. DialogBaseUnits works
 * on any finished font and keeps no state.
 */
#include "platform/ui/DialogFont.h"

#include <QFontDatabase>
#include <QFontMetricsF>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace ui {

namespace {

constexpr const char* kFallback = "DejaVu Sans";

struct FaceMap {
    const char* face; // lower case
    const char* family;
};

constexpr FaceMap kFaces[] = {
    {"ms sans serif", "Liberation Sans"},   {"ms shell dlg", "Liberation Sans"},
    {"ms shell dlg 2", "Liberation Sans"},  {"microsoft sans serif", "Liberation Sans"},
    {"tahoma", "Liberation Sans"},          {"arial", "Liberation Sans"},
    {"helvetica", "Liberation Sans"},       {"arial narrow", "Liberation Sans Narrow"},
    {"courier new", "Liberation Mono"},     {"courier", "Liberation Mono"},
    {"lucida console", "Liberation Mono"},  {"fixedsys", "Liberation Mono"},
    {"times new roman", "Liberation Serif"}, {"ms serif", "Liberation Serif"},
    {"verdana", "DejaVu Sans"}, // DejaVu Sans has Verdana's metrics
};

std::string Lower(std::string_view s)
{
    std::string out(s);
    // Taken as unsigned char because tolower is undefined for negative values, which a plain char
    // can hold.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

QFont::StyleHint HintFor(const std::string& family)
{
    if (family == "Liberation Mono")
        return QFont::TypeWriter;
    if (family == "Liberation Serif")
        return QFont::Serif;
    return QFont::SansSerif;
}

} // namespace

std::string DialogFontFamily(std::string_view templateFace)
{
    const std::string face = Lower(templateFace);
    // The whole name must match, so a face that is not in the table gets the fallback even if it
    // begins like a listed one.
    for (const auto& f : kFaces)
        if (face == f.face)
            return f.family;
    return kFallback;
}

QFont DialogFont(std::string_view templateFace, int points)
{
    std::string family = DialogFontFamily(templateFace);
    if (!QFontDatabase::hasFamily(QString::fromStdString(family)))
        family = kFallback;
    QFont font(QString::fromStdString(family));
    font.setStyleHint(HintFor(family));
    // Windows: -MulDiv(points, 96, 72) pixels.
    font.setPixelSize(std::max(1, (points * 96 + 36) / 72));
    return font;
}

QSize DialogBaseUnits(const QFont& font)
{
    QFontMetricsF fm(font);
    double letters = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Average width of the 52 letters, rounded half up: 338 pixels give 13 per 26 letters, then
    // (13 + 1) / 2 = 7.
    int width = (static_cast<int>(letters) / 26 + 1) / 2;
    int height = static_cast<int>(std::ceil(fm.ascent()) + std::ceil(fm.descent()));
    return QSize(std::max(1, width), std::max(1, height));
}

} // namespace ui
