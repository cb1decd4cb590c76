#pragma once
// The installed font that stands in for a dialog template's font. Windows
// faces map to fonts with the same metrics (Debian's fonts-liberation):
// Liberation Sans for Arial and the sans-serif dialog faces, Liberation Mono
// for Courier New, Liberation Serif for Times New Roman; anything else, or a
// family that is not installed, falls back to DejaVu Sans (fonts-dejavu).
#include <QFont>
#include <QSize>

#include <string>
#include <string_view>

namespace ui {

// The family for the template's face (compared without case).
std::string DialogFontFamily(std::string_view templateFace);

// The dialog font: that family at `points` sized as Windows sizes it at
// 96 dpi (a pixel size), so that the base units do not depend on the screen.
QFont DialogFont(std::string_view templateFace, int points);

// The dialog base units of a font as Windows computes them: the average width
// of the 52 letters, rounded, and the character height with ascent and
// descent each rounded up. Four dialog units across are the width, eight
// down the height.
QSize DialogBaseUnits(const QFont& font);

} // namespace ui
