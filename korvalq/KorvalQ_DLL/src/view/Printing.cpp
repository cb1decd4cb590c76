/*
 * Lays a device's lines out on pages with a header and a footer and prints them through Qt. The
 * DocumentPrint constructor feeds the lines to the line printer and takes the page count;
 * PrintPage then draws one page by its number, counted from 1. PrintToPrinter drives this over a
 * QPrinter.
 */
#include "KorQPar/Printing.h"

#include "Tamro32/comp/TvCfgComp.h"
#include "Util/LinePrinter.h"

#include "platform/ui/PainterDrawContext.h"

#include <QPainter>
#include <QPrinter>

#include <ctime>

namespace korqpar {

std::string PrintTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d.%m.%y %H:%M", &local);
    return buf;
}

DocumentPrint::DocumentPrint(ui::DrawContext& dc, const PrintSetup& setup, TvCfgComp* device)
    : m_dc(dc), m_font(setup.font)
{
    m_previousFont = m_dc.CurrentFont();
    PrepareDc();
    m_printer = std::make_unique<LinePrinter>(&m_dc);
    // LoMetric counts tenths of a millimetre with y growing upwards, hence the factor 10 and the
    // negative heights. A page of 210 by 297 mm gives the rectangle 200, -100, 1700, -2870.
    const int width = m_dc.HorzSizeMM() * 10, height = m_dc.VertSizeMM() * 10;
    m_printer->SetOutputRect(ui::Rect{200, -100, width - 400, 100 - height});
    m_printer->SetTabOffset(50);

    const std::string headerText = setup.title + "\t\t" + setup.time;
    BorderLine header(headerText.c_str());
    header.SetVOffset(100);
    m_printer->SetHeader(header);
    const std::string footerText = setup.appTitle + " " + setup.version + " \t\t" + setup.page + " &P";
    BorderLine footer(footerText.c_str());
    footer.SetVOffset(100);
    m_printer->SetFooter(footer);

    if (device)
        device->GetPrintLines(m_printer.get());
    m_pages = m_printer->GetNrOfPages();
}

DocumentPrint::~DocumentPrint()
{
    // Goes first, while the context it points to still has the print font selected.
    m_printer.reset();
    m_dc.SelectFont(m_previousFont);
}

void DocumentPrint::PrepareDc()
{
    m_dc.SetBkModeTransparent(true);
    m_dc.SetMapMode(ui::MapMode::LoMetric);
    m_dc.SelectFont(m_font);
}

bool DocumentPrint::PrintPage(int number)
{
    PrepareDc();
    return m_printer->PrintPage(number);
}

bool PrintToPrinter(QPrinter& printer, const PrintSetup& setup, TvCfgComp* device)
{
    // A PDF file and a CUPS printer both print through Qt's PDF engine.
    ui::KeepPdfPageBuffers();
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    ui::PainterDrawContext dc(painter, printer);
    DocumentPrint job(dc, setup, device);
    bool ok = true;
    for (int page = 1; page <= job.Pages(); ++page) {
        if (page > 1 && !dc.NewPage())
            return false;
        // The call stands before && so that the remaining pages are still printed after one has
        // failed.
        ok = job.PrintPage(page) && ok;
    }
    return painter.end() && ok;
}

} // namespace korqpar
