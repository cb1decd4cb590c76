/*
 * Fills the time-base list boxes and moves the selected code between list and data; the flag
 * overload wraps its member in a filter for the general one.
 */
#include "rec/TimeList.h"

#include "Tamro32/dlg/DDX.h"

namespace kordev {

void FillTimeList(tamro::PageControls& c, int id, int frequency, const TimeBaseFilter& offered, uint32_t code)
{
    const TimeBaseEntry* held = FindTimeBaseByCode(frequency, code);
    c.ResetContent(id);
    for (const TimeBaseEntry& row : TimeBaseTable(frequency))
        if (&row == held || offered(row))
            c.AddItem(id, TimeBaseText(&row), row.Code);
    tamro::DataExchange dx(c, false);
    DDX_CBData(dx, id, code);
}

void FillTimeList(tamro::PageControls& c, int id, int frequency, uint32_t TimeBaseEntry::*flag, uint32_t code)
{
    FillTimeList(c, id, frequency, [flag](const TimeBaseEntry& row) { return row.*flag == 1; }, code);
}

void ExchangeTimeList(tamro::DataExchange& dx, int id, uint32_t& code)
{
    // Works on a copy, so that the 0xFFFFFFFF of an empty selection does not reach `code`.
    uint32_t selected = code;
    DDX_CBData(dx, id, selected);
    if (!dx.IsSaving() || selected != 0xFFFFFFFFu)
        code = selected;
}

} // namespace kordev
