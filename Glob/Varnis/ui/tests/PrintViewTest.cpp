// The print view: words wrapped at 80 characters, header and footer on
// every page, on a fake draw context and into a PDF read back by pdftotext.
#include "UiFixture.h"

#include "VarnisUi/PQPrintView.h"

#include "platform/ui/PainterDrawContext.h"

#include "testsupport/CommandOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using varnisuitest::UiTest;

// One row of the wrap table: the text handed to BreakLine and the exact lines expected back. The
// name only labels a failure.
struct BreakCase {
    const char* name;
    std::string line;
    std::vector<std::string> printed;
};

TEST(PrintViewBreak, WordsWrapAt80Characters)
{
    const std::string seven = "abcdefg";
    std::string tenWords;
    // Ten words of seven characters and nine blanks give 10 * 7 + 9 = 79 characters, one below the
    // limit. An eleventh word would need 79 + 1 + 7 = 87, so it must move to the next line.
    for (int i = 0; i < 10; ++i)
        tenWords += (i ? " " : "") + seven;
    const std::string hundred(100, 'x');
    // A tab or line feed comes out as one blank, while a run of blanks keeps its length. A word
    // longer than 80 is never cut: it stands on a line of its own, and the words around it go to
    // the lines before and after.
    const BreakCase cases[] = {
        {"two short words", "ab cd", {"ab cd"}},
        {"100 characters without separators", hundred, {hundred}},
        {"eleven words of seven", tenWords + " " + seven, {tenWords, seven}},
        {"a tab separates words", "ab\tcd", {"ab cd"}},
        {"a line feed separates words", "ab\ncd", {"ab cd"}},
        {"a run of blanks stays", "ab   cd", {"ab   cd"}},
        {"an empty line", "", {""}},
        {"a word of 80 fills a line", std::string(80, 'y') + " z", {std::string(80, 'y'), "z"}},
        {"a long word after a short one", "ab " + hundred + " cd", {"ab", hundred, "cd"}},
    };
    for (const BreakCase& c : cases)
        EXPECT_EQ(c.printed, CPQPrintView::BreakLine(c.line)) << c.name;
    // The blank at the break belongs to neither line, so the first line ends with its last word at
    // 79 characters.
    EXPECT_EQ(79u, CPQPrintView::BreakLine(tenWords + " " + seven).front().size());
}

std::vector<std::string> Numbered(int n)
{
    std::vector<std::string> lines;
    for (int i = 1; i <= n; ++i)
        lines.push_back("01.06.2012 00:00:" + std::to_string(i % 60) + "\tMeldung " + std::to_string(i));
    return lines;
}

TEST_F(UiTest, PrintViewPutsTitleSubtitleAndPageNumbersOnEveryPage)
{
    // 200 lines are enough for the three pages the test needs.
    const std::vector<std::string> lines = Numbered(200);
    CPQPrintView view("Plant\\Meldung", "01.06.2012 10:00:00", lines);
    view.Print();
    ASSERT_EQ(1u, printer.jobs.size());
    const varnisuitest::PrintRecord& job = *printer.jobs[0];
    EXPECT_TRUE(job.started);
    EXPECT_TRUE(job.ended);
    EXPECT_FALSE(job.aborted);
    EXPECT_EQ("Archiv", job.docName);
    ASSERT_GE(job.pages.size(), 3u);
    // The third page is looked at because it shows that the header is repeated and that the page
    // number counts up.
    const auto& page3 = job.pages[2];
    // Header: the title at the left margin (20 mm), the subtitle at the top.
    ASSERT_FALSE(page3.empty());
    // The title has to be the first text drawn on the page, since front() goes by drawing order.
    EXPECT_EQ("Plant\\Meldung", page3.front().text);
    EXPECT_EQ(200, page3.front().at.x);
    EXPECT_EQ(-100, page3.front().at.y);
    // Footer: the application title left, the page number right, lowest on the page.
    int footerY = 0;
    // Coordinates are tenths of a millimetre and y gets more negative down the page, so the
    // smallest y is the lowest text.
    for (const auto& t : page3)
        footerY = std::min(footerY, t.at.y);
    std::vector<ui::FakeDrawContext::TextOp> footer;
    // Both footer texts must have exactly the same y. A difference of one unit would leave only
    // one of them in the list.
    for (const auto& t : page3)
        if (t.at.y == footerY)
            footer.push_back(t);
    ASSERT_EQ(2u, footer.size());
    // Sorting by x makes the check independent of the order in which the two footer texts are
    // drawn.
    std::sort(footer.begin(), footer.end(), [](auto& a, auto& b) { return a.at.x < b.at.x; });
    EXPECT_EQ("Archiv", footer[0].text);
    EXPECT_EQ(200, footer[0].at.x);
    EXPECT_EQ("3", footer[1].text);
    EXPECT_GT(footer[1].at.x, 1000);
    // The page's body lies between header and footer, in the fixed-pitch font.
    for (const auto& t : page3) {
        EXPECT_LE(t.at.y, -100);
        // 100 - 2970 = -2870, which is 10 mm above the lower edge of a page 297 mm high. The loop
        // runs over header and footer too, so no text may lie outside these bounds.
        EXPECT_GE(t.at.y, 100 - 2970);
    }
}

// Report texts and names print as they stand: "&P" in a message is not a
// page number and "&&" is not one "&".
TEST_F(UiTest, PrintViewPrintsAmpersandsAsTheyStand)
{
    const std::vector<std::string> lines = {"R&P && Co"};
    CPQPrintView view("A&P\\Meldung", "x&&y", lines);
    view.Print();
    ASSERT_EQ(1u, printer.jobs.size());
    ASSERT_EQ(1u, printer.jobs[0]->pages.size());
    std::string all;
    // The bar after each text marks its end, so a search for "x&&y|" fails if anything was added
    // to the text or an ampersand was dropped.
    for (const auto& t : printer.jobs[0]->pages[0])
        all += t.text + "|";
    EXPECT_NE(std::string::npos, all.find("A&P\\Meldung|")) << all;
    EXPECT_NE(std::string::npos, all.find("x&&y|")) << all;
    EXPECT_NE(std::string::npos, all.find("R&P && Co|")) << all;
}

TEST_F(UiTest, PrintViewWithoutLinesStartsAndEndsTheDocumentWithoutPages)
{
    const std::vector<std::string> none;
    CPQPrintView view("T", "S", none);
    view.Print();
    ASSERT_EQ(1u, printer.jobs.size());
    EXPECT_TRUE(printer.jobs[0]->started);
    EXPECT_TRUE(printer.jobs[0]->ended);
    EXPECT_TRUE(printer.jobs[0]->pages.empty());

    // The same view is printed again, so the count stays at the one job from the first call.
    printer.cancel = true;
    view.Print();
    EXPECT_EQ(1u, printer.jobs.size()); // a cancelled choice prints nothing
}

// A print job into a PDF file.
class PdfDocument : public varnisui::IPrintDocument {
public:
    explicit PdfDocument(const std::string& path) : job_(path) {}
    ui::DrawContext& Dc() override { return job_.Dc(); }
    // The document name is not used. The job is created with the path in the constructor, and this
    // only reports whether that worked.
    bool StartDoc(const std::string&) override { return job_.IsOpen(); }
    // The first call succeeds without NewPage, and each later call asks for one: three pages mean
    // two NewPage calls. Calling it for the first page as well would put an extra page break
    // before the text.
    bool StartPage() override { return pages_++ == 0 || job_.NewPage(); }
    // Nothing to do here, because the break is made by the next StartPage.
    bool EndPage() override { return true; }
    bool EndDoc() override { return job_.End(); }
    void AbortDoc() override { job_.End(); }

private:
    ui::PdfPrintJob job_;
    int pages_ = 0;
};

class PdfChoice : public varnisui::IPrinterChoice {
public:
    explicit PdfChoice(std::string path) : path_(std::move(path)) {}
    // Each choice gives the caller a new document of its own, written to the same path.
    std::unique_ptr<varnisui::IPrintDocument> Choose() override { return std::make_unique<PdfDocument>(path_); }

private:
    std::string path_;
};

TEST_F(UiTest, PrintViewIntoPdfReadsBackWithTitleAndPageNumbers)
{
    if (std::system("command -v pdftotext >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pdftotext (Debian package poppler-utils) is not installed";
    const std::string pdf = m_Dir / "report.pdf";
    PdfChoice choice(pdf);
    // Puts the PDF in place of the printer for this test. It is declared after the choice it
    // refers to, so it is destroyed first.
    varnisui::ScopedPrinterChoice scoped(choice);
    const std::vector<std::string> lines = Numbered(200);
    CPQPrintView view("Plant\\Meldung", "01.06.2012 10:00:00", lines);
    view.Print();
    // The dash sends the text to standard output, and -layout keeps texts of one printed line
    // together, so the page number follows the footer's title.
    const std::string text = testsupport::CommandOutput("pdftotext -layout '" + pdf + "' -");
    std::vector<std::string> pages;
    size_t at = 0;
    // pdftotext ends every page with a form feed. "a\fb\f" gives the pages "a" and "b", and
    // anything after the last form feed is left out.
    for (size_t ff; (ff = text.find('\f', at)) != std::string::npos; at = ff + 1)
        pages.push_back(text.substr(at, ff - at));
    ASSERT_GE(pages.size(), 3u) << text;
    for (size_t p = 0; p < 3; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        EXPECT_NE(std::string::npos, pages[p].find("Plant\\Meldung"));
        EXPECT_NE(std::string::npos, pages[p].find("01.06.2012 10:00:00"));
        // The search for the page number starts at the last "Archiv" on the page, because digits
        // such as 1 also occur in the date and in the messages.
        const size_t footer = pages[p].rfind("Archiv");
        ASSERT_NE(std::string::npos, footer);
        EXPECT_NE(std::string::npos, pages[p].find(std::to_string(p + 1), footer));
    }
    // The last message must be there too, so no lines are lost at the end of the report.
    EXPECT_NE(std::string::npos, text.find("Meldung 200"));
}

} // namespace
