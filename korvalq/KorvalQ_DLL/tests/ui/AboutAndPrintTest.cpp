// The about box's version texts, and the printed configuration read back
// from a PDF file with pdftotext (poppler-utils).
#include "common/AppFixture.h"

#include "KorQPar/AboutDlg.h"
#include "KorQPar/KorvalQView.h"
#include "KorQPar/Printing.h"

#include "testsupport/CommandOutput.h"

#include <QImage>
#include <QPrinter>

#include <regex>

using korqpartest::AppTest;
using korqpartest::Sample;

namespace {

TEST_F(AppTest, AboutBoxShowsTheVersionAndTheFooterItsShortForm)
{
    ASSERT_TRUE(Start());
    korqpar::VersionInfo v;
    v.major = 1;
    v.minor = 5;
    v.build = 7;
    v.product = "KORVAL Q PAR";
    korqpar::CAboutDlg about(v);
    ASSERT_TRUE(about.Create());
    // Minor and build are padded to two digits and the major number is not: 1, 5, 7 gives "V
    // 1.05.07".
    EXPECT_EQ(about.GetDlgItemText(1019), "V 1.05.07");
    EXPECT_EQ(about.GetDlgItemText(1015), "KORVAL Q PAR");
    // Only the numbers and the product were filled in above, so this field has nothing to show.
    EXPECT_EQ(about.GetDlgItemText(1018), "");
    EXPECT_EQ(korqpar::ShortVersionText(v), "V 1.05");
}

TEST_F(AppTest, AboutBoxOfTheProgramAndWithoutVersion)
{
    ASSERT_TRUE(Start());
    korqpar::CAboutDlg program;
    ASSERT_TRUE(program.Create());
    EXPECT_EQ(program.GetDlgItemText(1019), "V 2.10.03");
    EXPECT_EQ(program.GetDlgItemText(1018), "Valdrin");
    // An explicit nullopt is not the same as leaving the argument out: the default shows the
    // program's own version, nullopt leaves the text empty.
    korqpar::CAboutDlg none(std::nullopt);
    ASSERT_TRUE(none.Create());
    EXPECT_EQ(none.GetDlgItemText(1019), "");
    EXPECT_EQ(korqpar::ShortVersionText(std::nullopt), "");
}

TEST(VersionResource, ParsesAndRefuses)
{
    // The fourth number is accepted but does not appear in the text; the 3 becomes "03".
    auto v = korqpar::ParseVersionResource("FileVersion=2.10.3.0\nProductName=X\n");
    ASSERT_TRUE(v);
    EXPECT_EQ(korqpar::VersionText(v), "V 2.10.03");
    EXPECT_EQ(v->product, "X");
    EXPECT_FALSE(korqpar::ParseVersionResource("FileVersion=2.x\n"));
    // 70000 is a well-formed number but does not fit in 16 bits.
    EXPECT_FALSE(korqpar::ParseVersionResource("FileVersion=70000.1.1\n"));
    // A product name alone is not enough for a result.
    EXPECT_FALSE(korqpar::ParseVersionResource("ProductName=X\n"));
}

TEST_F(AppTest, PdfPrintHasHeaderAndFooter)
{
    if (std::system("command -v pdftotext >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pdftotext (Debian package poppler-utils) is not installed";
    ASSERT_TRUE(Start(Sample("Messplatz.kqd")));
    const std::string pdf = dir_ / "druck.pdf";
    {
        // The inner block destroys the printer before pdftotext opens the file.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        ASSERT_TRUE(Frame().View()->Print(printer));
    }
    const std::string text = testsupport::CommandOutput("pdftotext -layout '" + pdf + "' -");
    // pdftotext puts a form feed after each page, so this keeps page one; without one, find
    // returns npos and substr keeps the whole text.
    const std::string first = text.substr(0, text.find('\f'));
    const size_t title = first.find("Messplatz.kqd");
    ASSERT_NE(title, std::string::npos) << text;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(first, m, std::regex(R"(Messplatz\.kqd +\d\d\.\d\d\.\d\d \d\d:\d\d)"))) << first;
    const size_t footer = first.find("KORVAL Q PAR V 2.10");
    ASSERT_NE(footer, std::string::npos) << first;
    // "V 2.10" is also the start of "V 2.10.03", so the search above would accept the long form
    // too; this rules it out.
    EXPECT_EQ(first.find("V 2.10.03"), std::string::npos);
    EXPECT_GT(footer, title);
    // Searching a temporary string works only because no match object is passed; an smatch would
    // point into the destroyed string.
    EXPECT_TRUE(std::regex_search(first.substr(footer), std::regex(R"(KORVAL Q PAR V 2\.10 +Seite 1)"))) << first;
}

struct Placement {
    QSize client, picture;
    QPoint at;
};

class PicturePlacement : public testing::TestWithParam<Placement> {};

TEST_P(PicturePlacement, CentredWhereSmallerFromTheEdgeWhereNot)
{
    EXPECT_EQ(korqpar::PicturePlacement(GetParam().client, GetParam().picture), GetParam().at);
}

// Each axis is placed by itself: (400 - 280) / 2 = 60 and (300 - 180) / 2 = 60. An odd remainder
// rounds down, 121 / 2 = 60, and a client of 200 under a picture of 280 gives 0, not -40.
INSTANTIATE_TEST_SUITE_P(Sizes, PicturePlacement,
                         testing::Values(Placement{{400, 300}, {280, 180}, {60, 60}},
                                         Placement{{401, 301}, {280, 180}, {60, 60}},
                                         Placement{{200, 300}, {280, 180}, {0, 60}},
                                         Placement{{400, 100}, {280, 180}, {60, 0}},
                                         Placement{{100, 100}, {280, 180}, {0, 0}}));

TEST_F(AppTest, ViewShowsThePictureOnWhite)
{
    ASSERT_TRUE(Start());
    korqpar::KorvalQView* view = Frame().View();
    ASSERT_FALSE(view->Picture().isNull());
    // The extra 100 and 60 leave margins of 50 and 30 around the picture, so pixel (2, 2) is
    // background.
    view->resize(view->Picture().width() + 100, view->Picture().height() + 60);
    const QImage shot = view->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(2, 2)), QColor(Qt::white));
    const QPoint at = korqpar::PicturePlacement(view->size(), view->Picture().size());
    const QPoint probe = at + QPoint(view->Picture().width() / 2, view->Picture().height() / 2);
    // Equal pixels at both centres mean the picture is drawn at the computed place; the probe
    // takes view coordinates as image pixels, which holds at a device pixel ratio of 1.
    EXPECT_EQ(shot.pixel(probe), view->Picture().pixel(view->Picture().width() / 2, view->Picture().height() / 2));
}

} // namespace
