#pragma once
// Where the archive's print view prints: the user chooses a printer, and a
// document is printed on it page by page through a draw context. The Qt
// print dialog is the choice until another is set (tests print on a fake
// draw context or into a PDF file).
#include "platform/ui/DrawContext.h"

#include <memory>
#include <string>

namespace varnisui {

// One print job on the chosen printer.
class IPrintDocument {
public:
    virtual ~IPrintDocument() = default;
    virtual ui::DrawContext& Dc() = 0;
    // False when the document or page could not be started or ended.
    virtual bool StartDoc(const std::string& name) = 0;
    virtual bool StartPage() = 0;
    virtual bool EndPage() = 0;
    virtual bool EndDoc() = 0;
    virtual void AbortDoc() = 0;
};

class IPrinterChoice {
public:
    virtual ~IPrinterChoice() = default;
    // Asks the user for a printer; null when the user cancelled.
    virtual std::unique_ptr<IPrintDocument> Choose() = 0;
};

// Sets the choice (null: the Qt print dialog again); gives the previous one.
IPrinterChoice* SetPrinterChoice(IPrinterChoice* choice);
IPrinterChoice& GetPrinterChoice();

// Replaces the choice for its lifetime.
class ScopedPrinterChoice {
public:
    explicit ScopedPrinterChoice(IPrinterChoice& c) : previous_(SetPrinterChoice(&c)) {}
    ~ScopedPrinterChoice() { SetPrinterChoice(previous_); }
    ScopedPrinterChoice(const ScopedPrinterChoice&) = delete;
    ScopedPrinterChoice& operator=(const ScopedPrinterChoice&) = delete;

private:
    IPrinterChoice* previous_;
};

} // namespace varnisui
