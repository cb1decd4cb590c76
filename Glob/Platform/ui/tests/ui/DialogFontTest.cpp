// The template's font and what stands in for it.
#include "platform/ui/Dialog.h"
#include "platform/ui/DialogFont.h"

#include "platform/ui/QtTestApp.h"

#include <QFontInfo>

#include <gtest/gtest.h>

TEST(DialogFont, WindowsFacesMapToFontsWithTheirMetrics)
{
    struct Case {
        const char* face;
        const char* family;
    } cases[] = {
        {"MS Sans Serif", "Liberation Sans"},
        {"MS Shell Dlg", "Liberation Sans"},
        {"MS Shell Dlg 2", "Liberation Sans"},
        {"Microsoft Sans Serif", "Liberation Sans"},
        {"Tahoma", "Liberation Sans"},
        {"Arial", "Liberation Sans"},
        {"arial", "Liberation Sans"},
        {"ARIAL NARROW", "Liberation Sans Narrow"},
        {"Courier New", "Liberation Mono"},
        {"Courier", "Liberation Mono"},
        {"Times New Roman", "Liberation Serif"},
        {"Verdana", "DejaVu Sans"},
        {"Wingdings", "DejaVu Sans"},
        {"", "DejaVu Sans"},
        {"Arial ", "DejaVu Sans"}, // faces are compared exactly, but for case
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::DialogFontFamily(c.face), c.family) << '"' << c.face << '"';
}

TEST(DialogFont, TheMappedFontIsInstalledAndSizedAsAt96Dpi)
{
    uitest::App();
    struct Case {
        const char* face;
        int points;
        const char* family; // what the font database really gives
        int pixels;
    } cases[] = {
        {"MS Sans Serif", 8, "Liberation Sans", 11},
        {"Tahoma", 8, "Liberation Sans", 11},
        {"Courier New", 10, "Liberation Mono", 13},
        {"Times New Roman", 12, "Liberation Serif", 16},
        {"Unbekannt", 9, "DejaVu Sans", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.face);
        QFontInfo info(ui::DialogFont(c.face, c.points));
        // Missing here: the packages of scripts/deps.sh (fonts-liberation, fonts-dejavu).
        EXPECT_EQ(info.family().toStdString(), c.family);
        EXPECT_EQ(info.pixelSize(), c.pixels);
    }
}

TEST(DialogFont, BaseUnitsAreThoseOfWindows)
{
    uitest::App();
    // A dialog's base units in Windows at 96 dpi: MS Sans Serif 8 and
    // Tahoma 8 give 6 x 13 pixels, so 4 x 8 dialog units are 6 x 13 pixels.
    for (const char* face : {"MS Sans Serif", "MS Shell Dlg", "Tahoma"}) {
        SCOPED_TRACE(face);
        res::DialogTemplate t;
        t.fontName = face;
        t.fontSize = 8;
        t.cx = 200;
        t.cy = 100;
        ui::Dialog dlg(t);
        EXPECT_EQ(dlg.BaseUnits(), QSize(6, 13));
        EXPECT_EQ(dlg.size(), QSize(300, 163));
        EXPECT_EQ(QFontInfo(dlg.font()).family(), "Liberation Sans");
    }
}
