/*
 * Translates style expressions such as "WS_CHILD | BS_AUTOCHECKBOX" into a 32-bit value.
 * ParseStyle splits the text at the bars, Value resolves a token through the name table or as a
 * number, and the result is merged into the base value from left to right. An unknown token makes
 * the whole expression fail.
 */
#include "platform/res/Resources.h"

#include <cstdlib>
#include <string>

namespace res {

namespace {

struct Named {
    const char* name;
    uint32_t value;
};

// Names must match exactly, including case. Some values are small numbers rather than single bits:
// BS_DEFPUSHBUTTON (1) together with BS_CHECKBOX (2) gives 3, which is BS_AUTOCHECKBOX, so such
// names cannot be told apart once combined.
constexpr Named kStyles[] = {
    {"WS_POPUP", 0x80000000}, {"WS_CHILD", 0x40000000}, {"WS_VISIBLE", 0x10000000},
    {"WS_DISABLED", 0x08000000}, {"WS_CAPTION", 0x00C00000}, {"WS_BORDER", 0x00800000},
    {"WS_DLGFRAME", 0x00400000}, {"WS_VSCROLL", 0x00200000}, {"WS_HSCROLL", 0x00100000},
    {"WS_SYSMENU", 0x00080000}, {"WS_THICKFRAME", 0x00040000}, {"WS_GROUP", 0x00020000},
    {"WS_TABSTOP", 0x00010000},
    {"DS_SETFONT", 0x40}, {"DS_MODALFRAME", 0x80}, {"DS_CENTER", 0x800},
    {"BS_PUSHBUTTON", 0}, {"BS_DEFPUSHBUTTON", 1}, {"BS_CHECKBOX", 2}, {"BS_AUTOCHECKBOX", 3},
    {"BS_RADIOBUTTON", 4}, {"BS_3STATE", 5}, {"BS_AUTO3STATE", 6}, {"BS_GROUPBOX", 7},
    {"BS_AUTORADIOBUTTON", 9}, {"BS_LEFTTEXT", 0x20},
    {"ES_LEFT", 0}, {"ES_CENTER", 1}, {"ES_RIGHT", 2}, {"ES_MULTILINE", 4},
    {"ES_UPPERCASE", 8}, {"ES_PASSWORD", 0x20}, {"ES_AUTOVSCROLL", 0x40},
    {"ES_AUTOHSCROLL", 0x80}, {"ES_READONLY", 0x800}, {"ES_WANTRETURN", 0x1000},
    {"ES_NUMBER", 0x2000},
    {"SS_LEFT", 0}, {"SS_CENTER", 1}, {"SS_RIGHT", 2}, {"SS_LEFTNOWORDWRAP", 0xC},
    {"SS_NOPREFIX", 0x80}, {"SS_SUNKEN", 0x1000},
    {"LBS_NOTIFY", 1}, {"LBS_SORT", 2}, {"LBS_NOINTEGRALHEIGHT", 0x100},
    {"CBS_SIMPLE", 1}, {"CBS_DROPDOWN", 2}, {"CBS_DROPDOWNLIST", 3}, {"CBS_AUTOHSCROLL", 0x40},
    {"CBS_SORT", 0x100},
    {"PBS_SMOOTH", 1},
    // date-time pickers, up-down controls, statics
    {"DTS_SHORTDATEFORMAT", 0}, {"DTS_UPDOWN", 1}, {"DTS_SHOWNONE", 2},
    {"DTS_LONGDATEFORMAT", 4}, {"DTS_TIMEFORMAT", 9}, {"DTS_RIGHTALIGN", 0x20},
    {"UDS_WRAP", 1}, {"UDS_SETBUDDYINT", 2}, {"UDS_ALIGNRIGHT", 4}, {"UDS_ALIGNLEFT", 8},
    {"UDS_AUTOBUDDY", 0x10}, {"UDS_ARROWKEYS", 0x20}, {"UDS_NOTHOUSANDS", 0x80},
    {"SS_ICON", 3}, {"SS_BLACKRECT", 4}, {"SS_GRAYRECT", 5}, {"SS_WHITERECT", 6},
    {"SS_BLACKFRAME", 7}, {"SS_GRAYFRAME", 8}, {"SS_WHITEFRAME", 9}, {"SS_BITMAP", 0xE},
    {"SS_ETCHEDHORZ", 0x10}, {"SS_ETCHEDVERT", 0x11}, {"SS_ETCHEDFRAME", 0x12},
    {"SS_CENTERIMAGE", 0x200},
    // tree and list controls
    {"TVS_HASBUTTONS", 0x1}, {"TVS_HASLINES", 0x2}, {"TVS_LINESATROOT", 0x4},
    {"TVS_EDITLABELS", 0x8}, {"TVS_DISABLEDRAGDROP", 0x10}, {"TVS_SHOWSELALWAYS", 0x20},
    {"LVS_ICON", 0}, {"LVS_REPORT", 1}, {"LVS_SMALLICON", 2}, {"LVS_LIST", 3},
    {"LVS_SINGLESEL", 4}, {"LVS_SHOWSELALWAYS", 8}, {"LVS_NOCOLUMNHEADER", 0x4000},
    {"LVS_NOSORTHEADER", 0x8000},
};

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::optional<uint32_t> Value(std::string_view token)
{
    for (const auto& n : kStyles)
        if (token == n.name)
            return n.value;
    // strtoul would accept leading blanks, a sign or an empty text, so a number has to start with
    // a digit; "-1" is refused here.
    if (token.empty() || token.front() < '0' || token.front() > '9')
        return std::nullopt;
    std::string s(token);
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    // unsigned long can be wider than 32 bits, so the range is checked before the cast.
    if (*end != '\0' || v > 0xFFFFFFFFul)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

} // namespace

std::optional<uint32_t> ParseStyle(std::string_view text, uint32_t base)
{
    uint32_t value = base;
    // Ends when nothing but blanks is left, so "WS_CHILD|" is accepted, whereas
    // "WS_CHILD||WS_GROUP" has an empty token and fails.
    while (!Trim(text).empty()) {
        size_t bar = text.find('|');
        std::string_view token = Trim(text.substr(0, bar));
        // The last token needs its own case: npos + 1 is 0, and substr(0) would hand back the same
        // text forever.
        text = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
        bool negate = token.starts_with("NOT ");
        if (negate)
            token = Trim(token.substr(4));
        auto v = Value(token);
        if (!v)
            return std::nullopt;
        // With base 0x50000000, "NOT WS_VISIBLE" clears 0x10000000 and leaves 0x40000000. Order
        // matters: a later token can set the bit again.
        value = negate ? (value & ~*v) : (value | *v);
    }
    return value;
}

} // namespace res
