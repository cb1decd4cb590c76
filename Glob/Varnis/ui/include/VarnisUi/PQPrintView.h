#pragma once
// The archive's text reports on paper: a title and a subtitle in the
// header, the application title and the page number in the footer, and the
// report lines in a fixed-pitch font, wrapped at 80 characters.
#include "platform/ui/DrawContext.h"

#include <memory>
#include <string>
#include <vector>

class LinePrinter;

// What a print job knows of its pages (the framework's print information).
struct CPrintInfo {
    int minPage = 1;
    int maxPage = 0xFFFF;
    int curPage = 1;
    ui::Rect drawRect; // device units
};

class CPQPrintView {
public:
    // Empty title, subtitle and lines.
    CPQPrintView();
    // The lines stay the caller's and must outlive the view.
    CPQPrintView(std::string title, std::string subtitle, const std::vector<std::string>& lines);
    ~CPQPrintView();
    CPQPrintView(const CPQPrintView&) = delete;
    CPQPrintView& operator=(const CPQPrintView&) = delete;

    // Asks for a printer and prints every page; nothing when the user
    // cancels.
    void Print();

    // The steps of a job on the printer's draw context.
    void OnBeginPrinting(ui::DrawContext& dc, CPrintInfo& info);
    void OnPrint(ui::DrawContext& dc, CPrintInfo& info);
    void OnEndPrinting(ui::DrawContext& dc, CPrintInfo& info);

    // A report line as printed lines of at most `width` characters: words
    // split at tabs, line feeds and blanks, joined by one blank; a longer
    // word stands alone uncut.
    static std::vector<std::string> BreakLine(const std::string& line, size_t width = 80);

    const std::string& GetTitle() const { return m_strTitle; }
    const std::string& GetSubTitle() const { return m_strSubTitle; }
    const std::vector<std::string>& GetLines() const { return *m_pLines; }

private:
    std::string m_strTitle;
    std::string m_strSubTitle;
    std::vector<std::string> m_ownLines; // of a view made empty
    const std::vector<std::string>* m_pLines;
    std::unique_ptr<LinePrinter> m_pLinePrinter;
    ui::LogFont m_oldFont;
};
