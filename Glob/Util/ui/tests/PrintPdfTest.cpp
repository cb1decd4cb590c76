// A report printed through the line printer into a PDF file in 0.1 mm units
// with the y axis up, read back with pdftotext (poppler-utils).
#include "Util/LinePrinter.h"
#include "platform/ui/PainterDrawContext.h"
#include "platform/ui/QtTestApp.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>

namespace {

// Returns what the command writes to standard output, or an empty string when it cannot be
// started. The exit status is dropped; a failed command shows up through the checks on its text.
std::string RunCommand(const std::string& cmd)
{
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

// The shell's exit status is 0 only when it finds the program.
bool HavePdfToText()
{
    return std::system("command -v pdftotext >/dev/null 2>&1") == 0;
}

// A separator at the end adds no empty part: "a\fb\f" gives "a" and "b". Empty parts in between
// are kept, and an empty text gives none.
std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep))
        parts.push_back(cur);
    return parts;
}

} // namespace

TEST(PrintPdf, ThreePageReportInTenthsOfAMillimetreYUp)
{
    if (!HavePdfToText())
        GTEST_SKIP() << "pdftotext (Debian package poppler-utils) is not installed";
    uitest::App();
    testsupport::TempDir dir;
    const std::string pdf = dir / "report.pdf";
    {
        // The enclosing block destroys the job before pdftotext opens the file.
        ui::PdfPrintJob job(pdf);
        ASSERT_TRUE(job.IsOpen());
        ui::DrawContext& dc = job.Dc();
        dc.SetMapMode(ui::MapMode::LoMetric);
        dc.SetBkModeTransparent(true);
        dc.SelectFont(ui::LogFont{40, 400, false, false, "Arial"});
        // Millimetres times 10 give the 0.1 mm units of LoMetric: 210 by 297 mm become 2100 by
        // 2970.
        const int width = dc.HorzSizeMM() * 10, height = dc.VertSizeMM() * 10;
        ASSERT_EQ(width, 2100);
        ASSERT_EQ(height, 2970);

        LinePrinter printer(&dc);
        // With the y axis up the page runs into negative numbers, here from -100 down to 100 -
        // 2970 = -2870, and from 200 to 1700 across.
        printer.SetOutputRect(ui::Rect{200, -100, width - 400, 100 - height});
        printer.SetTabOffset(50);
        Line header("Parameter KQ1\t\t01.02.24 10:00", Normal);
        header.SetVOffset(100);
        printer.SetHeader(header);
        Line footer("KorvalQ V 1.02 \t\tSeite &P", Normal);
        footer.SetVOffset(100);
        printer.SetFooter(footer);

        const int h = dc.GetTextExtent("X").cy;
        // The lines that fit between header and footer, which take h + 100 each. A line height of
        // 45, for instance, gives (2770 - 290) / 45 = 55.
        const int perPage = (height - 200 - 2 * (h + 100)) / h;
        // Two full pages and five more lines, so a third page is needed and only partly filled.
        for (int i = 1; i <= 2 * perPage + 5; ++i) {
            std::string text = "Kanal " + std::to_string(i) + "\tWert " + std::to_string(i * 7) +
                               "\tEinheit";
            Line l(text.c_str(), Normal);
            printer.AddLine(l);
        }
        ASSERT_EQ(printer.GetNrOfPages(), 3);
        for (int p = 1; p <= 3; ++p) {
            if (p > 1) {
                // The job starts with its first page open, so a new one is asked for only from the
                // second on.
                ASSERT_TRUE(job.NewPage());
            }
            ASSERT_TRUE(printer.PrintPage(p));
        }
        ASSERT_TRUE(job.End());
    }

    // Every word lies on its page.
    std::string bbox = RunCommand("pdftotext -bbox '" + pdf + "' -");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(bbox, m, std::regex(R"re(<page width="([0-9.]+)" height="([0-9.]+)")re")));
    // The size of the first page serves as the limit for the words of all pages.
    const double pw = std::stod(m[1]), ph = std::stod(m[2]);
    // Groups 1 to 4 are the edges of the word's box, group 5 is its text.
    std::regex word(R"re(xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)<)re");
    int words = 0;
    std::map<std::string, std::vector<double>> columns; // xMin of the column words
    for (auto it = std::sregex_iterator(bbox.begin(), bbox.end(), word); it != std::sregex_iterator(); ++it) {
        ++words;
        const auto& w = *it;
        // Both words stand after a tab in each report line, so their left edges show where the tab
        // stops fell.
        if (w[5] == "Wert" || w[5] == "Einheit")
            columns[w[5]].push_back(std::stod(w[1]));
        EXPECT_GE(std::stod(w[1]), 0.0) << w[5];
        EXPECT_GE(std::stod(w[2]), 0.0) << w[5];
        EXPECT_LE(std::stod(w[3]), pw) << w[5];
        EXPECT_LE(std::stod(w[4]), ph) << w[5];
    }
    EXPECT_GT(words, 100);
    // The columns start at one x on every line of every page.
    for (const auto& [name, xs] : columns) {
        // Each report line adds one entry per column; the check keeps the comparison below from
        // passing on a few lines or none.
        ASSERT_GT(xs.size(), 100u) << name;
        for (double x : xs)
            EXPECT_NEAR(x, xs.front(), 0.01) << name;
    }
    EXPECT_LT(columns["Wert"].front(), columns["Einheit"].front());

    // The layout mode keeps columns apart with spaces, so positions within a text line can be
    // compared.
    std::string text = RunCommand("pdftotext -layout '" + pdf + "' -");
    // pdftotext ends each page with a form feed.
    auto pages = Split(text, '\f');
    ASSERT_GE(pages.size(), 3u);
    for (int p = 1; p <= 3; ++p) {
        // npos means that no report line has been seen yet. The first one on the page sets both
        // columns and the later ones must match it.
        size_t valueColumn = std::string::npos, unitColumn = std::string::npos;
        const std::string& page = pages[static_cast<size_t>(p - 1)];
        SCOPED_TRACE("page " + std::to_string(p));
        EXPECT_NE(page.find("Seite " + std::to_string(p)), std::string::npos);
        EXPECT_NE(page.find("Parameter KQ1"), std::string::npos);
        // The header comes first, the footer last.
        EXPECT_LT(page.find("Parameter"), page.find("Kanal"));
        // rfind takes the last report line, so the footer must follow all of them.
        EXPECT_GT(page.find("Seite"), page.rfind("Einheit"));
        for (const auto& line : Split(page, '\n')) {
            if (line.find("Kanal") == std::string::npos)
                continue;
            size_t v = line.find("Wert"), u = line.find("Einheit");
            if (valueColumn == std::string::npos) {
                valueColumn = v;
                unitColumn = u;
            }
            EXPECT_EQ(v, valueColumn) << line;
            EXPECT_EQ(u, unitColumn) << line;
        }
        // Fails when the page held no report line, in which case the loop compared nothing.
        EXPECT_NE(valueColumn, std::string::npos);
    }
}
