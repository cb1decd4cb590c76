#pragma once
// The averaging-time list of the recording pages.
#include "KorQDev/common/TimeBase.h"

#include "Tamro32/cfg/PageControls.h"
#include "Tamro32/dlg/DataExchange.h"

#include <cstdint>

namespace kordev {

// Fills the list in table order with the rows of the frequency code's table
// whose flag is 1 (the code as item data) and selects the code's entry
// (none when the list does not offer it).
void FillTimeList(tamro::PageControls& c, int id, int frequency, uint32_t TimeBaseEntry::*flag, uint32_t code);

// The list's code; saving without a selection keeps `code` as it is.
void ExchangeTimeList(tamro::DataExchange& dx, int id, uint32_t& code);

} // namespace kordev
