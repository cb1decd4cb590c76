/*
 * Builds the texts that link configurations show in the status window and on paper, from string
 * table formats filled with a value and cut at kCfgTextLimit. It also decides which names may
 * enter a port configuration string.
 */
#include "config/LinkText.h"

#include "KorQDev/KorQDev.h"
#include "common/KorPrint.h"

#include "Tamro32/status/StatusWnd.h"
#include "Util/ErrText.h"

#include <algorithm>

namespace kordev {

namespace {

// "Der Name "%s" kann keine Schnittstelle sein: ..."
constexpr unsigned kRefusedNameId = 19016;

} // namespace

bool RefusedInPortString(const std::string& name)
{
    return std::any_of(name.begin(), name.end(), [](char ch) {
        // Where char is signed, a byte such as 0xFC would be -4 and count as a control character;
        // the cast keeps names with umlauts allowed.
        const auto c = static_cast<unsigned char>(ch);
        return c == '"' || c == ',' || c == '=' || c < 0x20 || c == 0x7F;
    });
}

std::string RefusedNameText(const std::string& name)
{
    return FormatText(LoadString(kRefusedNameId), kCfgTextLimit, name.c_str());
}

void StatusLine(unsigned id, const std::string& description)
{
    StatusWnd::Instance()->Append(FormatText(LoadString(id), kCfgTextLimit, description.c_str()));
}

void StatusFailure(unsigned id, const std::string& description, uint32_t code)
{
    StatusLine(id, description);
    StatusWnd::Instance()->Append(GetErrText(code));
}

void PrintValueLine(LinePrinter* printer, unsigned id, const std::string& value)
{
    PrintLine(printer, FormatText(LoadString(id), kCfgTextLimit, value.c_str()));
}

// Two strings are loaded for the kind line: the kind's name is the value put into the format
// kPrintKindId.
void PrintHead(LinePrinter* printer, unsigned kindId)
{
    PrintLine(printer, LoadString(kPrintTitleId));
    PrintValueLine(printer, kPrintKindId, LoadString(kindId));
}

} // namespace kordev
