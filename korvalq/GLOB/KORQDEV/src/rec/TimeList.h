#pragma once
// The time-base lists of the pages.
#include "KorQDev/common/TimeBase.h"

#include "Tamro32/cfg/PageControls.h"
#include "Tamro32/dlg/DataExchange.h"

#include <cstdint>
#include <functional>

namespace kordev {

using TimeBaseFilter = std::function<bool(const TimeBaseEntry&)>;

// Fills the list in table order with the rows of the frequency code's table
// that `offered` takes, and with the row of `code` also when it does not
// take it (what a file or the device holds is always shown), the code as
// item data; selects the code's entry (none when no row has the code).
void FillTimeList(tamro::PageControls& c, int id, int frequency, const TimeBaseFilter& offered, uint32_t code);
// The same for the rows whose flag is 1.
void FillTimeList(tamro::PageControls& c, int id, int frequency, uint32_t TimeBaseEntry::*flag, uint32_t code);

// The list's code; saving without a selection keeps `code` as it is.
void ExchangeTimeList(tamro::DataExchange& dx, int id, uint32_t& code);

} // namespace kordev
