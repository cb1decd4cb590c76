#pragma once
// The termios side of the serial settings, for the termios line, the fake
// line's checks and their tests.
#include "platform/sys/SerialLine.h"

#include <termios.h>

namespace sys {

// The speed constant of `baud`; B0 when termios has none for it.
speed_t BaudToSpeed(uint32_t baud);
// `base` made raw and set to `settings`: speed, data bits, parity (with
// input checking), stop bits, XON/XOFF or RTS/CTS, receiver on, modem
// control lines honoured; a received break reads as a 0 byte. EINVAL for a
// speed, data-bit or stop-bit count that termios cannot express.
int MakeTermios(const SerialSettings& settings, termios& base);

} // namespace sys
