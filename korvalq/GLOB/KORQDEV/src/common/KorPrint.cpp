/*
 * Turns a text into one line with default attributes for the printer.
 */
#include "common/KorPrint.h"

#include "Util/Line.h"
#include "Util/LinePrinter.h"

namespace kordev {

void PrintLine(LinePrinter* printer, const std::string& text)
{
    Line line(text.c_str(), LineAttribute{});
    printer->AddLine(line);
}

} // namespace kordev
