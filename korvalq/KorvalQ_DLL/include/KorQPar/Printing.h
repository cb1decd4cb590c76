#pragma once
// Printing the device's configuration: the device's print lines broken into
// pages by the line printer, with the title and the time above and the
// program and the page number below, in 0.1 mm units with y up.
#include "platform/ui/DrawContext.h"

#include <memory>
#include <string>

class LinePrinter;
class QPrinter;
class TvCfgComp;

namespace korqpar {

struct PrintSetup {
    std::string title;    // the document's
    std::string time;     // "%d.%m.%y %H:%M"
    std::string appTitle; // string 57344
    std::string version;  // "V 2.10"
    std::string page;     // string 32970
    ui::LogFont font;
};

// The current local time as the header shows it.
std::string PrintTime();

// One print job on a draw context: begin (the lines and pages), each page.
class DocumentPrint {
public:
    DocumentPrint(ui::DrawContext& dc, const PrintSetup& setup, TvCfgComp* device);
    ~DocumentPrint();
    DocumentPrint(const DocumentPrint&) = delete;
    DocumentPrint& operator=(const DocumentPrint&) = delete;

    // The last page's number.
    int Pages() const { return m_pages; }
    // Sets the page's context (background, mapping, font), then prints it.
    bool PrintPage(int number);

private:
    void PrepareDc();
    ui::DrawContext& m_dc;
    ui::LogFont m_font;
    ui::LogFont m_previousFont;
    std::unique_ptr<LinePrinter> m_printer;
    int m_pages = 0;
};

// Every page on a printer (a PDF file when the printer writes one); false
// when the printer cannot be started or a page fails.
bool PrintToPrinter(QPrinter& printer, const PrintSetup& setup, TvCfgComp* device);

} // namespace korqpar
