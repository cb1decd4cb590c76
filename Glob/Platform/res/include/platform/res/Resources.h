#pragma once
// One module's resources: string table, dialog templates, raw data, bitmaps.
#include "platform/res/ResourceBlob.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace res {

// Window style bits as the templates name them.
namespace style {
inline constexpr uint32_t WS_POPUP = 0x80000000, WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000,
                          WS_DISABLED = 0x08000000, WS_CAPTION = 0x00C00000,
                          WS_BORDER = 0x00800000, WS_VSCROLL = 0x00200000,
                          WS_HSCROLL = 0x00100000, WS_SYSMENU = 0x00080000,
                          WS_GROUP = 0x00020000, WS_TABSTOP = 0x00010000;
inline constexpr uint32_t BS_PUSHBUTTON = 0, BS_DEFPUSHBUTTON = 1, BS_CHECKBOX = 2,
                          BS_AUTOCHECKBOX = 3, BS_RADIOBUTTON = 4, BS_3STATE = 5,
                          BS_AUTO3STATE = 6, BS_GROUPBOX = 7, BS_AUTORADIOBUTTON = 9,
                          BS_TYPEMASK = 0x0F;
inline constexpr uint32_t ES_MULTILINE = 0x4, ES_PASSWORD = 0x20, ES_READONLY = 0x800,
                          ES_WANTRETURN = 0x1000, ES_NUMBER = 0x2000;
inline constexpr uint32_t SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_NOPREFIX = 0x80;
inline constexpr uint32_t LBS_SORT = 0x2, CBS_DROPDOWN = 0x2, CBS_DROPDOWNLIST = 0x3,
                          CBS_TYPEMASK = 0x3, CBS_SORT = 0x100, PBS_SMOOTH = 0x1;
// date-time pickers, up-down controls, statics
inline constexpr uint32_t DTS_SHORTDATEFORMAT = 0x0, DTS_UPDOWN = 0x1, DTS_SHOWNONE = 0x2,
                          DTS_LONGDATEFORMAT = 0x4, DTS_TIMEFORMAT = 0x9, DTS_RIGHTALIGN = 0x20;
inline constexpr uint32_t UDS_WRAP = 0x1, UDS_SETBUDDYINT = 0x2, UDS_ALIGNRIGHT = 0x4,
                          UDS_ALIGNLEFT = 0x8, UDS_AUTOBUDDY = 0x10, UDS_ARROWKEYS = 0x20,
                          UDS_NOTHOUSANDS = 0x80;
inline constexpr uint32_t SS_ICON = 0x3, SS_BLACKRECT = 0x4, SS_GRAYRECT = 0x5, SS_WHITERECT = 0x6,
                          SS_BLACKFRAME = 0x7, SS_GRAYFRAME = 0x8, SS_WHITEFRAME = 0x9,
                          SS_BITMAP = 0xE, SS_ETCHEDHORZ = 0x10, SS_ETCHEDVERT = 0x11,
                          SS_ETCHEDFRAME = 0x12, SS_TYPEMASK = 0x1F, SS_CENTERIMAGE = 0x200,
                          SS_SUNKEN = 0x1000, CBS_SIMPLE = 0x1;
// tree and list controls
inline constexpr uint32_t TVS_HASBUTTONS = 0x1, TVS_HASLINES = 0x2, TVS_LINESATROOT = 0x4,
                          TVS_EDITLABELS = 0x8, TVS_DISABLEDRAGDROP = 0x10,
                          TVS_SHOWSELALWAYS = 0x20;
inline constexpr uint32_t LVS_ICON = 0x0, LVS_REPORT = 0x1, LVS_SMALLICON = 0x2, LVS_LIST = 0x3,
                          LVS_TYPEMASK = 0x3, LVS_SINGLESEL = 0x4, LVS_SHOWSELALWAYS = 0x8,
                          LVS_NOCOLUMNHEADER = 0x4000, LVS_NOSORTHEADER = 0x8000;
// Column alignment of a list control (not a window style).
inline constexpr int LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2, LVCFMT_JUSTIFYMASK = 3;
} // namespace style

// Parses "WS_CHILD | BS_AUTOCHECKBOX | 0x20 | NOT WS_VISIBLE" against a base
// value; nullopt for an unknown name.
std::optional<uint32_t> ParseStyle(std::string_view text, uint32_t base = 0);

// A control; position and size in dialog units.
struct ControlTemplate {
    int id = 0;
    std::string cls; // "BUTTON", "EDIT", "STATIC", "LISTBOX", "COMBOBOX", "msctls_progress32"
    std::string text;
    uint32_t style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
};

struct DialogTemplate {
    unsigned id = 0;
    std::string caption;
    std::string fontName;
    int fontSize = 8; // points
    uint32_t style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::vector<ControlTemplate> controls;
};

// Bitmap resources hold the encoded image file (BMP, PNG ...).
struct BitmapResource {
    unsigned id = 0;
    std::vector<uint8_t> bytes;
};

class ResourceModule {
public:
    // Nullptr, with the reason in `error`, when the text is not a valid
    // resource source or names a file the blob does not hold.
    static std::shared_ptr<const ResourceModule> Parse(const ResourceBlob& blob, std::string* error);
    static std::shared_ptr<const ResourceModule> Parse(std::string_view text, std::string* error);

    const std::string* FindString(unsigned id) const;
    const DialogTemplate* FindDialog(unsigned id) const;
    const std::vector<uint8_t>* FindData(std::string_view type, unsigned id) const;
    const BitmapResource* FindBitmap(unsigned id) const;
    // The ids of the dialog templates, ascending.
    std::vector<unsigned> DialogIds() const;

private:
    std::map<unsigned, std::string> strings_;
    std::map<unsigned, DialogTemplate> dialogs_;
    std::map<std::pair<std::string, unsigned>, std::vector<uint8_t>, std::less<>> data_;
    std::map<unsigned, BitmapResource> bitmaps_;
    friend class ResourceParser;
};

} // namespace res
