// The Qt print dialog as the printer choice: a QPrinter painted through a
// QPainter, page after page.
#include "VarnisUi/PrintTarget.h"

#include "platform/ui/PainterDrawContext.h"

#include <QAbstractPrintDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <atomic>

namespace varnisui {

namespace {

// One print job, which owns its printer and the painter that draws on it. The draw context works
// through both, so each way of ending the job drops it before the painter ends.
class QtPrintDocument : public IPrintDocument {
public:
    explicit QtPrintDocument(std::unique_ptr<QPrinter> printer) : printer_(std::move(printer)) {}
    // A job that was neither finished nor aborted is aborted here, so dropping the document early
    // does not send a partial print.
    ~QtPrintDocument() override
    {
        if (painter_.isActive())
            AbortDoc();
    }

    ui::DrawContext& Dc() override { return *dc_; }
    bool StartDoc(const std::string& name) override
    {
        printer_->setDocName(QString::fromStdString(name));
        if (!painter_.begin(printer_.get()))
            return false;
        dc_ = std::make_unique<ui::PainterDrawContext>(painter_, *printer_);
        return true;
    }
    // QPainter starts the first page itself.
    bool StartPage() override { return pages_++ == 0 || printer_->newPage(); }
    // Has no page work to do: the next newPage() or the end of the painter closes the page. It
    // reports whether painting can go on.
    bool EndPage() override { return painter_.isActive(); }
    bool EndDoc() override
    {
        dc_.reset();
        return painter_.end();
    }
    void AbortDoc() override
    {
        // Cancels before the painter ends, because ending it would complete the job normally.
        printer_->abort();
        dc_.reset();
        if (painter_.isActive())
            painter_.end();
    }

private:
    // Members are destroyed in reverse order, so the context goes before the painter and the
    // painter before the printer; keep this order.
    std::unique_ptr<QPrinter> printer_;
    QPainter painter_;
    std::unique_ptr<ui::PainterDrawContext> dc_;
    // StartPage calls so far; at 0 no newPage() is issued, which would leave a blank first sheet.
    int pages_ = 0;
};

class QtPrinterChoice : public IPrinterChoice {
public:
    // The dialog writes the user's settings into the printer, which then passes to the document.
    // Null means the user cancelled, and Print then returns without a job.
    std::unique_ptr<IPrintDocument> Choose() override
    {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        QPrintDialog dialog(printer.get());
        // No selection, no page numbers, no printing to a file.
        dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
        dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
        dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
        if (dialog.exec() != QDialog::Accepted)
            return nullptr;
        return std::make_unique<QtPrintDocument>(std::move(printer));
    }
};

QtPrinterChoice g_qtChoice;
std::atomic<IPrinterChoice*> g_choice{nullptr};

} // namespace

// Returns the previous choice so that a caller can put it back; null selects the Qt dialog again.
// Ownership stays with the caller, so the object must live while it is installed.
IPrinterChoice* SetPrinterChoice(IPrinterChoice* choice)
{
    return g_choice.exchange(choice);
}

IPrinterChoice& GetPrinterChoice()
{
    IPrinterChoice* c = g_choice.load();
    return c ? *c : g_qtChoice;
}

} // namespace varnisui
