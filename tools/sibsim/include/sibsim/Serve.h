#pragma once
// The program's line: a new pty (no device, no TCP port), a serial device or
// a TCP port on the loopback interface.
#include "lineserve/LineServer.h"
#include "lineserve/LinkOptions.h"

#include <cstdint>
#include <string>

namespace sibsim {

// Reads the line option at argv[i] as every sibsim mode does: numbers as
// far as they go, no --link. The caller checks the TCP port's range.
lineserve::LinkArg ReadLine(int argc, char** argv, int& i, lineserve::LinkOptions& line);

// Blocks SIGINT and SIGTERM (the server's thread inherits the mask), starts
// `server` on the line chosen (TCP first, then the device, else a pty),
// prints what it serves and waits for one of those signals, then stops the
// server. 0, or 1 when the line could not be started.
int ServeUntilSignal(lineserve::LineServer& server, const lineserve::LinkOptions& line);

} // namespace sibsim
