#include "rec/TimeList.h"

#include "Tamro32/dlg/DDX.h"

namespace kordev {

void FillTimeList(tamro::PageControls& c, int id, int frequency, uint32_t TimeBaseEntry::*flag, uint32_t code)
{
    c.ResetContent(id);
    for (const TimeBaseEntry& row : TimeBaseTable(frequency))
        if (row.*flag == 1)
            c.AddItem(id, TimeBaseText(&row), row.Code);
    tamro::DataExchange dx(c, false);
    DDX_CBData(dx, id, code);
}

void ExchangeTimeList(tamro::DataExchange& dx, int id, uint32_t& code)
{
    uint32_t selected = code;
    DDX_CBData(dx, id, selected);
    if (!dx.IsSaving() || selected != 0xFFFFFFFFu)
        code = selected;
}

} // namespace kordev
