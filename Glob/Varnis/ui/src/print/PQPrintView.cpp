/*
 * Prints report texts as pages with a header and a footer. Print gets a document from the printer
 * choice and runs OnBeginPrinting, then OnPrint for each page, then OnEndPrinting. OnBeginPrinting
 * wraps and escapes the reports, hands them to a line printer and takes the page count from it,
 * which bounds the page loop. The line printer exists only between the begin and end calls.
 */
#include "VarnisUi/PQPrintView.h"

#include "VarnisUi/PrintTarget.h"
#include "common/UiText.h"

#include "Util/LinePrinter.h"

namespace {

// The line printer takes "&P" and "&&" as escapes; report texts, names and
// titles print as they stand.
std::string Literal(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        out += ch;
        if (ch == Line::escChar)
            out += ch;
    }
    return out;
}

std::vector<std::string> SplitWords(const std::string& line)
{
    // Starts with one empty word, so the result is never empty and BreakLine may call front().
    // Each separator opens a new word: "a  b" with two spaces gives "a", "" and "b".
    std::vector<std::string> words(1);
    for (char ch : line) {
        if (ch == '\t' || ch == '\n' || ch == ' ')
            words.emplace_back();
        else
            words.back() += ch;
    }
    return words;
}

// Margins in 0.1 mm: 20 mm left, 10 mm top, 40 mm right, 10 mm bottom.
ui::Rect OutputRect(const ui::DrawContext& dc)
{
    // In LoMetric units of 0.1 mm y grows upwards, so positions down the page are negative. A page
    // of 210 x 297 mm gives left 200, top -100, right 1700 and bottom -2870.
    return ui::Rect{200, -100, dc.HorzSizeMM() * 10 - 400, 100 - dc.VertSizeMM() * 10};
}

const ui::LogFont kPrintFont{36, 400, false, false, "Courier New"};
constexpr int kTabOffset = 50, kBorderGap = 100;

} // namespace

CPQPrintView::CPQPrintView() : m_pLines(&m_ownLines) {}

// The reports are not copied: the caller's vector must stay alive and in place as long as the view
// uses it.
CPQPrintView::CPQPrintView(std::string title, std::string subtitle, const std::vector<std::string>& lines)
    : m_strTitle(std::move(title)), m_strSubTitle(std::move(subtitle)), m_pLines(&lines)
{
}

CPQPrintView::~CPQPrintView() = default;

// Fills lines greedily, word by word. With width 10, "abc defg hi" first joins to "abc defg" (3 +
// 1 + 4 = 8); adding "hi" would make 11, so "hi" starts the next line. An empty input gives one
// empty line, which keeps blank lines in the report.
std::vector<std::string> CPQPrintView::BreakLine(const std::string& line, size_t width)
{
    std::vector<std::string> out;
    const std::vector<std::string> words = SplitWords(line);
    std::string current = words.front();
    for (size_t i = 1;; ++i) {
        const bool more = i < words.size();
        if (current.size() > width) {
            out.push_back(current); // a word longer than a line stays whole
            if (!more)
                break;
            current = words[i];
            continue;
        }
        if (!more) {
            out.push_back(current);
            break;
        }
        // The comparison is strict, so a joined line has at most width - 1 characters.
        if (current.size() + 1 + words[i].size() < width) {
            // No space is put before the first text, so leading separators vanish, while repeated
            // ones inside a line survive as spaces.
            if (!current.empty())
                current += ' ';
            current += words[i];
        } else {
            out.push_back(current);
            current = words[i];
        }
    }
    return out;
}

void CPQPrintView::Print()
{
    std::unique_ptr<varnisui::IPrintDocument> doc = varnisui::GetPrinterChoice().Choose();
    if (!doc)
        return;
    ui::DrawContext& dc = doc->Dc();
    const bool started = doc->StartDoc(varnisui::Text(varnisui::kTextAppTitle));
    CPrintInfo info;
    info.drawRect = ui::Rect{0, 0, dc.HorzRes(), dc.VertRes()};
    OnBeginPrinting(dc, info);
    bool pagesOk = started;
    for (int page = info.minPage; page <= info.maxPage && pagesOk; ++page) {
        pagesOk = doc->StartPage();
        if (!pagesOk)
            break;
        info.curPage = page;
        OnPrint(dc, info);
        pagesOk = doc->EndPage();
    }
    OnEndPrinting(dc, info);
    // One page that fails to start or end aborts the whole job instead of finishing it.
    if (started && pagesOk)
        doc->EndDoc();
    else
        doc->AbortDoc();
}

void CPQPrintView::OnBeginPrinting(ui::DrawContext& dc, CPrintInfo& info)
{
    dc.SetBkModeTransparent(true);
    dc.SetMapMode(ui::MapMode::LoMetric);
    m_oldFont = dc.SelectFont(kPrintFont);
    m_pLinePrinter = std::make_unique<LinePrinter>(&dc);
    m_pLinePrinter->SetOutputRect(OutputRect(dc));
    m_pLinePrinter->SetTabOffset(kTabOffset);

    BorderLine header(Literal(m_strTitle + "\t\t" + m_strSubTitle).c_str());
    header.SetVOffset(kBorderGap);
    m_pLinePrinter->SetHeader(header);
    // Only the title is escaped; "&P" is added afterwards so that the line printer still sees it
    // as an escape.
    BorderLine footer((Literal(varnisui::Text(varnisui::kTextAppTitle)) + "\t\t&P").c_str());
    footer.SetVOffset(kBorderGap);
    m_pLinePrinter->SetFooter(footer);

    // Wrapping comes before escaping, so the width counts printed characters: "A&B" counts as 3,
    // although "A&&B" is handed over.
    for (const std::string& report : *m_pLines)
        for (const std::string& printed : BreakLine(report)) {
            Line line(Literal(printed).c_str(), Normal);
            m_pLinePrinter->AddLine(line);
        }
    // Valid only once the header, footer and all lines are in place.
    info.maxPage = m_pLinePrinter->GetNrOfPages();
}

void CPQPrintView::OnPrint(ui::DrawContext&, CPrintInfo& info)
{
    if (m_pLinePrinter)
        m_pLinePrinter->PrintPage(info.curPage);
}

void CPQPrintView::OnEndPrinting(ui::DrawContext& dc, CPrintInfo&)
{
    m_pLinePrinter.reset();
    dc.SelectFont(m_oldFont); // the font in place before the job
}
