#pragma once
// The program's line: a new pty (no device, no TCP port), a serial device or
// a TCP port on the loopback interface.
#include "lineserve/LineServer.h"

#include <cstdint>
#include <string>

namespace sibsim {

// Blocks SIGINT and SIGTERM (the server's thread inherits the mask), starts
// `server` on the line chosen (`tcp` < 0: no TCP), prints what it serves and
// waits for one of those signals, then stops the server. 0, or 1 when the
// line could not be started.
int ServeUntilSignal(lineserve::LineServer& server, const std::string& device, uint32_t baud, long tcp);

} // namespace sibsim
