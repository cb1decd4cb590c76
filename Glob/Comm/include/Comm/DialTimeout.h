#pragma once
// How long a dialled link may take to come up: a dial-up entry's dial or a
// modem's call that has not connected by then is hung up, and the open job
// that waits for it ends with the dial's error.
//
// The value "DialTimeout" (whole seconds, 1 to 86400; default 120) of the
// entry's or the modem's machine settings key:
//   dial-up entry  "SOFTWARE\Valdrin\Zel\DialUp\<entry>"
//   modem          "SOFTWARE\Valdrin\Zel\Modems\<n>" (the modem list, numbered from 1)
// A value that is not such a number is logged and the default is used.
#include <cstdint>
#include <string>

inline constexpr uint32_t kDefaultDialTimeoutSec = 120;
inline constexpr uint32_t kMaxDialTimeoutSec = 86400;

// The dial time-out of a dial-up entry, in ms.
uint32_t GetDialUpTimeoutMs(const std::string& entry);
// The dial time-out of the modem with number `modem` in the modem list, in ms.
uint32_t GetModemDialTimeoutMs(unsigned modem);
