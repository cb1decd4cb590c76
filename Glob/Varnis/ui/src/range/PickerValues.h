#pragma once
// Local date-time values in the archive's date-time pickers.
#include "Varnis/OleDateTime.h"

#include <string>

namespace ui {
class DateTimeCtrl;
}

namespace varnisui {

// The current local time in the zone "localtime", whole seconds.
COleDateTime CurrentLocal();
// Today at 00:00:00 local time.
COleDateTime StartOfToday();
// Nothing for a missing picker.
void ReadPicker(const ui::DateTimeCtrl* picker, COleDateTime& value);
void WritePicker(ui::DateTimeCtrl* picker, const COleDateTime& value);

} // namespace varnisui

namespace varnisui {

// Calendar order of two local date-time values.
bool Before(const COleDateTime& a, const COleDateTime& b);
// The value as a local time in the zone "localtime", formatted with the
// string table's date-time pattern (81).
std::string FormatLocal(const COleDateTime& value);

} // namespace varnisui
