/*
 * Carries local times between date-time values and pickers field by field, down to the second, and
 * orders and formats such values.
 */
#include "range/PickerValues.h"

#include "Varnis/PQLocalTimeStamp.h"

#include "platform/ui/DateTimeCtrl.h"

#include <tuple>

namespace varnisui {

COleDateTime CurrentLocal()
{
    return CPQLocalTimeStamp::GetCurrentLocalTime().ToOleDateTime();
}

COleDateTime StartOfToday()
{
    // The clock is read once, so year, month and day belong to the same date even around midnight.
    const COleDateTime now = CurrentLocal();
    return COleDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), 0, 0, 0);
}

void ReadPicker(const ui::DateTimeCtrl* picker, COleDateTime& value)
{
    if (!picker)
        return;
    const ui::SystemTime t = picker->GetTime();
    value = COleDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void WritePicker(ui::DateTimeCtrl* picker, const COleDateTime& value)
{
    if (!picker)
        return;
    picker->SetTime(ui::SystemTime{value.GetYear(), value.GetMonth(), value.GetDay(), value.GetHour(),
                                   value.GetMinute(), value.GetSecond()});
}

} // namespace varnisui

namespace varnisui {

bool Before(const COleDateTime& a, const COleDateTime& b)
{
    // The fields are compared from year down to second: 31 January 23:59:59 comes before 1
    // February 00:00:00 because the month decides. Values within the same second are equal, so
    // neither is before the other.
    auto key = [](const COleDateTime& t) {
        return std::make_tuple(t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond());
    };
    return key(a) < key(b);
}

std::string FormatLocal(const COleDateTime& value)
{
    return CPQLocalTimeStamp(value, CPQTimeZoneInformation()).Format(81u);
}

} // namespace varnisui
