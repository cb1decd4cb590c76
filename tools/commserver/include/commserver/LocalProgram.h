#pragma once
// The local program behind a loopback TCP link, as the kernel tells it
// (Linux /proc): the peer's socket by its addresses in /proc/net/tcp and
// tcp6, then the process holding that socket among the processes of the
// socket's owner. Nothing the client says is taken.
#include <cstddef>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace commserver {

// The id of a process holding the other end of the connected TCP socket
// `fd`, or nullopt (not found, not readable, or more than `budget` open
// files looked at). The processes in `likely` are looked at first.
std::optional<pid_t> LocalProgramOf(int fd, const std::vector<pid_t>& likely, size_t budget);

} // namespace commserver
